// A windowed list: only the rows in and near the scrolled view are in the document; the rest are
// spacers of their measured (or estimated) height. The first and last rows, and the row that
// last held the keyboard focus with its two neighbours, always stay, so Tab and Shift+Tab walk
// through every row in order and a focused row is never taken away.
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";

export interface RowSpan {
  from: number;
  to: number; // exclusive
}

export interface RowWindow {
  // The rendered runs of rows, each with the height of the left-out rows before it.
  spans: (RowSpan & { gap: number })[];
  // The height of the left-out rows after the last run.
  tail: number;
  // Given to every rendered row's element (it carries the key attribute).
  measure: (element: HTMLElement | null) => void;
  // Given to the element that holds the rows.
  holder: (element: HTMLElement | null) => void;
}

const first_estimate = 49;
const no_rows: readonly number[] = [];
// How far beyond the view rows are kept, as a share of the view's height.
const overscan_share = 0.5;

function scroll_parent(element: HTMLElement): HTMLElement | null {
  for (let e = element.parentElement; e !== null; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === "auto" || overflow === "scroll") return e;
  }
  return null;
}

// Merged, sorted spans of the wanted indexes below `count`.
export function merge_spans(parts: RowSpan[], count: number): RowSpan[] {
  const clipped = parts
    .map((p) => ({ from: Math.max(0, p.from), to: Math.min(count, p.to) }))
    .filter((p) => p.from < p.to)
    .sort((a, b) => a.from - b.from);
  const out: RowSpan[] = [];
  for (const p of clipped) {
    const last = out[out.length - 1];
    if (last !== undefined && p.from <= last.to) last.to = Math.max(last.to, p.to);
    else out.push({ ...p });
  }
  return out;
}

// The first index whose row ends below `y` (offsets ascending, offsets[0] = 0).
export function row_at(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// `keys` are the rows' keys in order, each on its row's element as the attribute `key_attribute`;
// the measured heights are forgotten whenever `layout` changes (rows of another shape, e.g. with
// search hits). The rows at the `kept` indexes are rendered wherever they are, so that they can be
// brought into view.
export function use_row_window(
  keys: readonly string[],
  layout: unknown,
  kept: readonly number[] = no_rows,
  key_attribute = "data-row-key",
): RowWindow {
  const [element, holder] = useState<HTMLElement | null>(null);
  const list = useRef<HTMLElement | null>(null);
  list.current = element;
  const heights = useRef(new Map<string, number>());
  // The rows' first heights: a drawn row that changes later (an editor opened or closed) leaves
  // the estimate of the rows not drawn, and so the place of every row after them, alone.
  const measured = useRef({ sum: 0, count: 0 });
  const [version, set_version] = useState(0);
  const [view, set_view] = useState({ top: 0, bottom: 800 });
  const asked_view = useRef(view);
  const [focus_key, set_focus_key] = useState<string | null>(null);
  const scroller = useRef<HTMLElement | null>(null);
  // The row at the top of the view and where it stood, kept in place when heights above it change.
  const anchor = useRef<{ key: string; top: number; scrolled: number } | null>(null);

  const seen_layout = useRef(layout);
  if (seen_layout.current !== layout) {
    seen_layout.current = layout;
    heights.current = new Map();
    measured.current = { sum: 0, count: 0 };
  }

  const estimate = measured.current.count > 0 ? measured.current.sum / measured.current.count : first_estimate;
  const offsets = useMemo(() => {
    const out = new Float64Array(keys.length + 1);
    for (let i = 0; i < keys.length; i += 1) out[i + 1] = out[i]! + (heights.current.get(keys[i]!) ?? estimate);
    return out;
    // The heights live in a ref: `version` and `layout` say when they changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [keys, version, estimate, layout]);

  const viewport = useCallback((): { top: number; bottom: number; edge: number } | null => {
    const element = list.current;
    if (element === null) return null;
    const box = element.getBoundingClientRect();
    const area = scroller.current;
    const edge = area === null ? 0 : area.getBoundingClientRect().top;
    const height = area === null ? window.innerHeight : area.clientHeight;
    return { top: edge - box.top, bottom: edge - box.top + height, edge };
  }, [list]);

  const note_anchor = useCallback(() => {
    const element = list.current;
    const v = viewport();
    if (element === null || v === null || v.top <= 0) {
      anchor.current = null;
      return;
    }
    for (const row of element.querySelectorAll<HTMLElement>(`[${key_attribute}]`)) {
      const box = row.getBoundingClientRect();
      if (box.bottom > v.edge) {
        anchor.current = { key: row.getAttribute(key_attribute)!, top: box.top - v.edge, scrolled: scroller.current?.scrollTop ?? 0 };
        return;
      }
    }
    anchor.current = null;
  }, [list, viewport, key_attribute]);

  // Puts the anchored row back where it stood after the rows above it changed height.
  const keep_anchor = useCallback(() => {
    const held = anchor.current;
    const area = scroller.current;
    const element = list.current;
    // A scroll since the anchor was noted (the focus moved into view, say) is the user's: kept.
    if (held === null || area === null || element === null || area.scrollTop !== held.scrolled) return;
    const row = element.querySelector<HTMLElement>(`[${key_attribute}="${CSS.escape(held.key)}"]`);
    if (row === null) return;
    const moved = row.getBoundingClientRect().top - area.getBoundingClientRect().top - held.top;
    if (Math.abs(moved) >= 0.5) area.scrollTop += moved;
  }, [list, key_attribute]);

  const update_view = useCallback(() => {
    const v = viewport();
    if (v === null) return;
    // Compared with the last view asked for, not through an updater: an unchanged view schedules no
    // render, so the layout effect below that calls this cannot start a chain of renders.
    const old = asked_view.current;
    if (old.top !== v.top || old.bottom !== v.bottom) {
      asked_view.current = { top: v.top, bottom: v.bottom };
      set_view(asked_view.current);
    }
    note_anchor();
  }, [viewport, note_anchor]);

  // Notes the heights of drawn rows; whether any was new or changed.
  const take_heights = useCallback((rows: Iterable<{ element: HTMLElement; height?: number }>): boolean => {
    let changed = false;
    for (const { element, height: given } of rows) {
      const key = element.getAttribute(key_attribute);
      if (key === null || !element.isConnected) continue;
      const height = given ?? element.getBoundingClientRect().height;
      if (height === 0) continue;
      const old = heights.current.get(key);
      if (old === height) continue;
      if (old === undefined) {
        measured.current.sum += height;
        measured.current.count += 1;
      }
      heights.current.set(key, height);
      changed = true;
    }
    return changed;
  }, [key_attribute]);

  const observer = useMemo(
    () =>
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver((entries) => {
            const rows = entries.map((e) => ({ element: e.target as HTMLElement, height: e.borderBoxSize?.[0]?.blockSize }));
            if (!take_heights(rows)) return;
            keep_anchor();
            set_version((n) => n + 1);
          }),
    [keep_anchor, take_heights],
  );

  const observed = useRef(new Set<HTMLElement>());
  const measure = useCallback(
    (element: HTMLElement | null) => {
      if (element === null || observer === null || observed.current.has(element)) return;
      observed.current.add(element);
      observer.observe(element);
    },
    [observer],
  );

  useLayoutEffect(() => {
    if (element === null) return;
    scroller.current = scroll_parent(element);
    const target: HTMLElement | Window = scroller.current ?? window;
    // Scroll events come once a frame; the rows for the new view are drawn before it is painted.
    const on_scroll = () => {
      anchor.current = null;
      flushSync(update_view);
    };
    // Focus that moves into a row (Tab, a click) keeps that row and its neighbours.
    const on_focus = (e: FocusEvent) => {
      const row = e.target instanceof Element ? e.target.closest<HTMLElement>(`[${key_attribute}]`) : null;
      if (row !== null) set_focus_key(row.getAttribute(key_attribute)!);
    };
    target.addEventListener("scroll", on_scroll, { passive: true });
    window.addEventListener("resize", on_scroll);
    element.addEventListener("focusin", on_focus);
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(on_scroll);
    if (scroller.current !== null) resize?.observe(scroller.current);
    update_view();
    return () => {
      target.removeEventListener("scroll", on_scroll);
      window.removeEventListener("resize", on_scroll);
      element.removeEventListener("focusin", on_focus);
      resize?.disconnect();
    };
  }, [element, update_view, key_attribute]);

  useLayoutEffect(
    () => () => {
      observer?.disconnect();
      observed.current.clear();
    },
    [observer],
  );

  // After every render: rows above the view may have been measured anew, and the view may show
  // rows that are not rendered yet.
  // Rows drawn for the first time are measured here, before the frame is painted, so that the
  // spacers agree with the drawn rows at once.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- after every render, on purpose
  useLayoutEffect(() => {
    const fresh: { element: HTMLElement }[] = [];
    for (const element of observed.current) {
      if (element.isConnected) {
        if (!heights.current.has(element.getAttribute(key_attribute) ?? "")) fresh.push({ element });
        continue;
      }
      observer?.unobserve(element);
      observed.current.delete(element);
    }
    if (take_heights(fresh)) set_version((n) => n + 1);
    keep_anchor();
    update_view();
  });

  const count = keys.length;
  const spans = useMemo(() => {
    const reach = (view.bottom - view.top) * overscan_share;
    const parts: RowSpan[] = [
      { from: 0, to: 1 },
      { from: count - 1, to: count },
      { from: row_at(offsets, Math.max(0, view.top - reach)), to: row_at(offsets, Math.max(0, view.bottom + reach)) + 1 },
    ];
    const focused = focus_key === null ? -1 : keys.indexOf(focus_key);
    if (focused >= 0) parts.push({ from: focused - 1, to: focused + 2 });
    for (const k of kept) parts.push({ from: k, to: k + 1 });
    let end = 0;
    return merge_spans(parts, count).map((span) => {
      const gap = offsets[span.from]! - offsets[end]!;
      end = span.to;
      return { ...span, gap };
    });
  }, [count, keys, offsets, view, focus_key, kept]);

  const tail = offsets[count]! - offsets[spans.length === 0 ? 0 : spans[spans.length - 1]!.to]!;
  return { spans, tail, measure, holder };
}
