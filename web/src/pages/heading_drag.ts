// The pointer drag of a heading in the format editor: the drag order while the pointer moves, the
// main area scrolled near its edges, the floating copy started over the slot, and the other
// headings sliding to their new places. Listeners are on the whole window until the drag ends.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { flushSync } from "react-dom";
import { drop_index, move_item } from "./format_rules";

export interface Drag {
  key: number;
  pointer: number;
  order: number[];
  start: number;
  left: number;
  width: number;
  start_y: number;
  // Known once the slot has been drawn.
  offset: number | null;
  y: number;
}

// How near the main area's edge the pointer scrolls it, and by how much per move.
const SCROLL_EDGE = 32;
const SCROLL_STEP = 12;
const SLIDE_MS = 200;

export interface HeadingDrag {
  drag: Drag | null;
  // Starts a drag from a press on a heading's handle; false when the press does not start one.
  start: (e: ReactPointerEvent<HTMLButtonElement>, key: number, index: number, order: number[]) => boolean;
}

// `finish` receives the ended drag (its order is the final one).
export function use_heading_drag(list: RefObject<HTMLOListElement>, reduced: boolean, finish: (drag: Drag) => void): HeadingDrag {
  const [drag, set_drag] = useState<Drag | null>(null);
  const drag_ref = useRef(drag);
  drag_ref.current = drag;
  const finish_ref = useRef(finish);
  finish_ref.current = finish;
  const tops = useRef<Map<number, number> | null>(null);

  const start = (e: ReactPointerEvent<HTMLButtonElement>, key: number, index: number, order: number[]): boolean => {
    if (e.button !== 0 || !e.isPrimary || drag_ref.current !== null) return false;
    e.preventDefault();
    const item = e.currentTarget.closest("li")?.getBoundingClientRect();
    if (item === undefined) return true;
    const started: Drag = {
      key,
      pointer: e.pointerId,
      order,
      start: index,
      left: item.left,
      width: item.width,
      start_y: e.clientY,
      offset: null,
      y: e.clientY,
    };
    drag_ref.current = started;
    set_drag(started);
    return true;
  };

  const dragging = drag !== null;
  useEffect(() => {
    if (!dragging) return;
    const update = (next: Drag) => {
      drag_ref.current = next;
      // Drawn at once, so that the next move measures the items where they now stand.
      flushSync(() => set_drag(next));
    };
    const follow = (e: PointerEvent) => {
      const d = drag_ref.current;
      if (d === null || e.pointerId !== d.pointer) return;
      const y = e.clientY + (d.offset ?? 0);
      const el = list.current;
      const main = el?.closest(".main");
      if (main) {
        const box = main.getBoundingClientRect();
        if (y < box.top + SCROLL_EDGE) main.scrollBy(0, -SCROLL_STEP);
        else if (y > box.bottom - SCROLL_EDGE) main.scrollBy(0, SCROLL_STEP);
      }
      let order = d.order;
      if (el) {
        const items = [...el.children].filter((c): c is HTMLElement => c instanceof HTMLElement);
        const gap = parseFloat(getComputedStyle(el).rowGap);
        const bottoms = items.map((item) => item.offsetTop + item.offsetHeight);
        const target = drop_index(bottoms, Number.isFinite(gap) ? gap / 2 : 0, y - el.getBoundingClientRect().top);
        order = move_item(order, order.indexOf(d.key), target);
      }
      update({ ...d, order, y });
    };
    const end = (d: Drag) => {
      drag_ref.current = null;
      set_drag(null);
      finish_ref.current(d);
    };
    const release = (e: PointerEvent) => {
      const d = drag_ref.current;
      if (d !== null && e.pointerId === d.pointer) end(d);
    };
    const lose = () => {
      const d = drag_ref.current;
      if (d !== null) end(d);
    };
    window.addEventListener("pointermove", follow);
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
    window.addEventListener("blur", lose);
    return () => {
      window.removeEventListener("pointermove", follow);
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
      window.removeEventListener("blur", lose);
    };
  }, [dragging, list]);

  // The floating copy starts exactly over the slot.
  useLayoutEffect(() => {
    if (drag === null || drag.offset !== null) return;
    const slot = list.current?.querySelector(`[data-key="${drag.key}"]`);
    if (!slot) return;
    const box = slot.getBoundingClientRect();
    const offset = box.top + box.height / 2 - drag.start_y;
    const next = { ...drag, offset, y: drag.start_y + offset };
    drag_ref.current = next;
    set_drag(next);
  }, [drag, list]);

  // Items that changed place slide there from where they stood at the previous drawing.
  useLayoutEffect(() => {
    const el = list.current;
    if (drag === null || el === null) {
      tops.current = null;
      return;
    }
    const before = tops.current;
    const now = new Map<number, number>();
    for (const item of el.children) {
      if (item instanceof HTMLElement) now.set(Number(item.dataset.key), item.offsetTop);
    }
    tops.current = now;
    if (before === null || reduced) return;
    for (const item of el.children) {
      if (!(item instanceof HTMLElement)) continue;
      const key = Number(item.dataset.key);
      const old = before.get(key);
      const top = now.get(key);
      if (key === drag.key || old === undefined || top === undefined || Math.abs(old - top) <= 0.5) continue;
      item.animate([{ transform: `translateY(${old - top}px)` }, { transform: "none" }], { duration: SLIDE_MS, easing: "ease" });
    }
  });

  return { drag, start };
}
