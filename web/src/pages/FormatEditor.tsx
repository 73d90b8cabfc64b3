// The form that creates or changes one custom format: its name and up to ten headings, reordered
// by pointer drag on the handle, by keyboard (lift with Space, arrows, Esc), Alt+arrows or menu.
import {
  useEffect,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
  type FormEvent,
  type KeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactElement,
} from "react";
import { flushSync } from "react-dom";
import { save_custom_format } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import type { CustomFormat } from "../foundation/types";
import { use_alive } from "../foundation/ui/dialogs";
import { DropdownMenu } from "../foundation/ui/DropdownMenu";
import { use_reduced_motion } from "../foundation/ui/media";
import {
  announce_label,
  check_custom_format,
  control_label,
  drop_index,
  format_input,
  HEADING_LIMIT,
  move_item,
  new_heading,
  standard_headings,
  type HeadingKind,
  type Problem,
  type ProblemField,
  type WorkingFormat,
  type WorkingHeading,
} from "./format_rules";

export interface FormatEditorProps {
  initial: WorkingFormat;
  others: readonly CustomFormat[];
  onCancel: () => void;
  onSaved: (saved: CustomFormat, created: boolean) => void;
}

interface Drag {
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

const in_item = (key: number, rest: string) => `[data-key="${key}"] ${rest}`;
const menu_button = (key: number) => in_item(key, ".format-heading-menu .meeting-menu-button");
const ADD_NAMED = "#format-add-named";

function field_target(field: ProblemField): string {
  if (field === "name") return "#format-name";
  if (field === "headings") return ADD_NAMED;
  return in_item(field.key, field.input === "name" ? ".format-heading-name input" : ".format-heading-instruction input");
}

export function FormatEditor({ initial, others, onCancel, onSaved }: FormatEditorProps): ReactElement {
  const [work, set_work] = useState(initial);
  const [problem, set_problem] = useState<Problem | null>(null);
  const [failure, set_failure] = useState<string | null>(null);
  const [saving, set_saving] = useState(false);
  const [announcement, set_announcement] = useState("");
  const [lifted, set_lifted] = useState<{ key: number; from: number } | null>(null);
  const [drag, set_drag] = useState<Drag | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const reduced = use_reduced_motion();
  const form = useRef<HTMLFormElement>(null);
  const list = useRef<HTMLOListElement>(null);
  const saving_ref = useRef(false);
  const alive = use_alive();
  const focus_next = useRef<string | Element | null>("#format-name");
  const work_ref = useRef(work);
  work_ref.current = work;
  const lifted_ref = useRef(lifted);
  lifted_ref.current = lifted;
  const drag_ref = useRef(drag);
  drag_ref.current = drag;
  const tops = useRef<Map<number, number> | null>(null);

  const focus_after = (target: string | Element | null) => {
    focus_next.current = target;
    redraw();
  };

  useLayoutEffect(() => {
    const target = focus_next.current;
    if (target === null) return;
    focus_next.current = null;
    const el = typeof target === "string" ? form.current?.querySelector(target) : target;
    if (el instanceof HTMLElement && el.isConnected) {
      el.focus();
      // A handle moved with the keyboard keeps its focus, so nothing scrolls by itself: its heading
      // is brought into view here.
      (el.closest(".format-heading") ?? el).scrollIntoView({ block: "nearest" });
    }
  });

  const headings = work.headings;
  const count = headings.length;
  const full = count >= HEADING_LIMIT;

  const change = (key: number, part: "name" | "instruction", text: string) =>
    set_work((w) => ({ ...w, headings: w.headings.map((h) => (h.key === key ? { ...h, [part]: text } : h)) }));

  const move = (from: number, to: number, focus: string | Element | null) => {
    const h = headings[from];
    const next = move_item(headings, from, to);
    if (h === undefined || next === headings) return;
    set_work({ ...work, headings: next });
    set_problem(null);
    set_announcement(`「${announce_label(h)}」を ${to + 1} 番目へ動かしました。`);
    focus_after(focus);
  };

  const remove = (index: number) => {
    const h = headings[index];
    if (h === undefined) return;
    const next = headings.filter((_, i) => i !== index);
    set_work({ ...work, headings: next });
    set_problem(null);
    if (lifted?.key === h.key) set_lifted(null);
    set_announcement(`「${announce_label(h)}」を外しました。`);
    const standing = next[index];
    focus_after(standing !== undefined ? menu_button(standing.key) : ADD_NAMED);
  };

  const add = (kind: HeadingKind) => {
    if (full) return;
    const h = new_heading(kind);
    set_work({ ...work, headings: [...headings, h] });
    set_problem(null);
    const n = count + 1;
    const title = standard_headings.find((s) => s.kind === kind)?.title;
    set_announcement(title === undefined ? `名前を付けた見出しを ${n} 番目に追加しました。` : `「${title}」を ${n} 番目に追加しました。`);
    focus_after(in_item(h.key, kind === "named" ? ".format-heading-name input" : ".format-heading-instruction input"));
  };

  const place = (key: number) => {
    const index = work_ref.current.headings.findIndex((h) => h.key === key);
    const h = work_ref.current.headings[index];
    set_lifted(null);
    if (h !== undefined) set_announcement(`「${announce_label(h)}」を ${index + 1} 番目に置きました。`);
  };

  const handle_keys = (e: KeyboardEvent<HTMLButtonElement>, h: WorkingHeading, index: number) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const up = lifted?.key === h.key ? lifted : null;
    if (e.key === " " || e.key === "Enter") {
      e.preventDefault();
      if (up !== null) place(h.key);
      else {
        set_lifted({ key: h.key, from: index });
        set_announcement(`「${announce_label(h)}」を持ち上げました。↑ と ↓ で動かし、Space で置きます。Esc で元に戻します。`);
      }
    } else if (up !== null && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
      e.preventDefault();
      move(index, index + (e.key === "ArrowUp" ? -1 : 1), e.currentTarget);
    } else if (up !== null && e.key === "Escape") {
      e.preventDefault();
      set_work({ ...work, headings: move_item(headings, index, up.from) });
      set_lifted(null);
      set_announcement(`「${announce_label(h)}」を元の場所に戻しました。`);
      focus_after(e.currentTarget);
    }
  };

  // A reorder moves the focused handle in the document, which blurs it for a moment; only a
  // blur that leaves the focus elsewhere once the reorder is drawn places the heading.
  const handle_blur = (handle: HTMLButtonElement, key: number) => {
    queueMicrotask(() => {
      if (alive.current && lifted_ref.current?.key === key && document.activeElement !== handle) place(key);
    });
  };

  const item_keys = (e: KeyboardEvent<HTMLLIElement>, index: number) => {
    if (!e.altKey || e.ctrlKey || e.metaKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
    if (e.target instanceof Element && e.target.closest('[role="menu"]') !== null) return;
    e.preventDefault();
    e.stopPropagation();
    move(index, index + (e.key === "ArrowUp" ? -1 : 1), document.activeElement);
  };

  const start_drag = (e: ReactPointerEvent<HTMLButtonElement>, key: number, index: number) => {
    if (e.button !== 0 || !e.isPrimary || drag_ref.current !== null) return;
    e.preventDefault();
    set_lifted(null);
    const item = e.currentTarget.closest("li")?.getBoundingClientRect();
    if (item === undefined) return;
    const started: Drag = {
      key,
      pointer: e.pointerId,
      order: headings.map((h) => h.key),
      start: index,
      left: item.left,
      width: item.width,
      start_y: e.clientY,
      offset: null,
      y: e.clientY,
    };
    drag_ref.current = started;
    set_drag(started);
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
    const finish = (d: Drag) => {
      drag_ref.current = null;
      const final = d.order.indexOf(d.key);
      const current = work_ref.current.headings;
      const h = current.find((x) => x.key === d.key);
      set_drag(null);
      const ordered = d.order.map((k) => current.find((x) => x.key === k)).filter((x) => x !== undefined);
      // A heading added from the keyboard while the pointer dragged is kept, at the end.
      set_work({ ...work_ref.current, headings: [...ordered, ...current.filter((x) => !d.order.includes(x.key))] });
      set_problem(null);
      if (h !== undefined && final !== d.start) set_announcement(`「${announce_label(h)}」を ${final + 1} 番目へ動かしました。`);
      focus_after(in_item(d.key, ".format-handle"));
    };
    const release = (e: PointerEvent) => {
      const d = drag_ref.current;
      if (d !== null && e.pointerId === d.pointer) finish(d);
    };
    const lose = () => {
      const d = drag_ref.current;
      if (d !== null) finish(d);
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
  }, [dragging]);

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
  }, [drag]);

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

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (saving_ref.current) return;
    set_failure(null);
    const found = check_custom_format(work, others);
    set_problem(found);
    if (found !== null) {
      focus_after(field_target(found.field));
      return;
    }
    saving_ref.current = true;
    set_saving(true);
    try {
      const saved = await save_custom_format(format_input(work));
      if (alive.current) onSaved(saved, work.id === null);
    } catch (rejection) {
      console.error("書式を保存できませんでした", rejection);
      if (!alive.current) return;
      set_failure(error_text(rejection));
      saving_ref.current = false;
      set_saving(false);
    }
  };

  const shown =
    drag === null ? headings : drag.order.map((k) => headings.find((h) => h.key === k)).filter((h) => h !== undefined);
  const dragged = drag === null ? undefined : headings.find((h) => h.key === drag.key);
  const name_problem = problem?.field === "name";
  const missing = standard_headings.filter((s) => !headings.some((h) => h.kind === s.kind));
  const add_props = {
    type: "button" as const,
    className: "button button-secondary",
    "aria-disabled": full ? true : undefined,
    "aria-describedby": full ? "format-limit-note" : undefined,
  };

  return (
    <form ref={form} className="format-editor" noValidate aria-labelledby="format-editor-title" onSubmit={(e) => void submit(e)}>
      <h2 id="format-editor-title">{initial.id === null ? "書式の作成" : "書式の編集"}</h2>
      <div className="field">
        <label htmlFor="format-name">書式の名前</label>
        <input
          id="format-name"
          type="text"
          autoComplete="off"
          placeholder="例: 週次定例"
          value={work.name}
          aria-invalid={name_problem ? true : undefined}
          aria-describedby={name_problem ? "format-name-problem" : undefined}
          onChange={(e) => set_work({ ...work, name: e.target.value })}
        />
        {name_problem && (
          <p className="alert-line" role="alert" id="format-name-problem">
            {problem?.reason}
          </p>
        )}
      </div>
      <fieldset className="format-headings">
        <legend>{`見出し（${count} / ${HEADING_LIMIT}）`}</legend>
        <p className="muted">
          左端の持ち手をドラッグするか、「⋯」のメニューで並べ替えます。指示は、その見出しの書き方を短く伝えます（例: 箇条書きで 3 つまで）。
        </p>
        <p className="format-announce" role="status">
          {announcement}
        </p>
        <ol ref={list} className={drag === null ? "format-heading-list" : "format-heading-list is-dragging"}>
          {shown.map((h, index) => {
            const label = control_label(h);
            const slot = drag?.key === h.key;
            const own_problem = problem !== null && typeof problem.field === "object" && problem.field.key === h.key;
            const problem_id = `format-problem-${h.key}`;
            const classes = slot ? "format-heading is-slot" : lifted?.key === h.key ? "format-heading is-lifted" : "format-heading";
            const last = shown.length - 1;
            return (
              <li key={h.key} data-key={h.key} className={classes} onKeyDownCapture={(e) => item_keys(e, index)}>
                <div className="format-heading-top">
                  <button
                    type="button"
                    className="format-handle"
                    tabIndex={slot ? -1 : undefined}
                    aria-label={`「${label}」の並べ替え（Space で持ち上げ、↑ ↓ で動かす）`}
                    aria-pressed={lifted?.key === h.key}
                    onKeyDown={(e) => handle_keys(e, h, index)}
                    onBlur={(e) => handle_blur(e.currentTarget, h.key)}
                    onPointerDown={(e) => start_drag(e, h.key, index)}
                  />
                  <span className="format-order-number" aria-hidden="true">
                    {index + 1}
                  </span>
                  {h.kind === "named" ? (
                    <label className="field format-heading-name">
                      <span className="format-heading-name-label">見出しの名前</span>
                      <input
                        type="text"
                        autoComplete="off"
                        placeholder="例: リスク"
                        value={h.name}
                        aria-invalid={own_problem ? true : undefined}
                        aria-describedby={own_problem ? problem_id : undefined}
                        onChange={(e) => change(h.key, "name", e.target.value)}
                      />
                    </label>
                  ) : (
                    <strong className="format-heading-title">{label}</strong>
                  )}
                  <div className="format-heading-menu">
                    <DropdownMenu
                      label={`「${label}」の操作`}
                      items={[
                        { label: "上へ", disabled: index === 0, onSelect: () => move(index, index - 1, menu_button(h.key)) },
                        { label: "下へ", disabled: index === last, onSelect: () => move(index, index + 1, menu_button(h.key)) },
                        { label: "一番上へ", disabled: index === 0, onSelect: () => move(index, 0, menu_button(h.key)) },
                        { label: "一番下へ", disabled: index === last, onSelect: () => move(index, last, menu_button(h.key)) },
                        { label: "削除", danger: true, onSelect: () => remove(index) },
                      ]}
                    />
                  </div>
                </div>
                <label className="field format-heading-instruction">
                  <span>AI への指示（任意）</span>
                  <input
                    type="text"
                    autoComplete="off"
                    placeholder="例: 箇条書きで 3 つまで"
                    value={h.instruction}
                    aria-label={`「${label}」の AI への指示（任意）`}
                    aria-invalid={own_problem ? true : undefined}
                    aria-describedby={own_problem ? problem_id : undefined}
                    onChange={(e) => change(h.key, "instruction", e.target.value)}
                  />
                </label>
                {own_problem && (
                  <p className="alert-line" role="alert" id={problem_id}>
                    {problem?.reason}
                  </p>
                )}
              </li>
            );
          })}
        </ol>
        <div className="format-add">
          {missing.map((s) => (
            <button key={s.kind} {...add_props} onClick={() => add(s.kind)}>
              {`「${s.title}」の追加`}
            </button>
          ))}
          <button {...add_props} id="format-add-named" onClick={() => add("named")}>
            見出しの追加
          </button>
        </div>
        {full && (
          <p className="muted" id="format-limit-note">
            見出しは 10 個までです。追加するには、どれかを削除してください。
          </p>
        )}
        {problem?.field === "headings" && (
          <p className="alert-line" role="alert">
            {problem.reason}
          </p>
        )}
      </fieldset>
      {failure !== null && (
        <div role="alert" className="alert">
          <p>書式を保存できませんでした。</p>
          <p className="alert-cause">原因: {failure}</p>
        </div>
      )}
      <div className="format-actions">
        <button type="submit" className="button button-primary" aria-disabled={saving ? true : undefined}>
          {saving ? "保存中…" : "保存"}
        </button>
        <button
          type="button"
          className="button button-secondary"
          aria-disabled={saving ? true : undefined}
          onClick={() => {
            if (!saving_ref.current) onCancel();
          }}
        >
          キャンセル
        </button>
      </div>
      {drag !== null && drag.offset !== null && dragged !== undefined && (
        <div className="format-ghost" aria-hidden="true" style={{ left: drag.left, width: drag.width, top: drag.y }}>
          <span className="format-handle" />
          <span className="format-order-number">{drag.order.indexOf(drag.key) + 1}</span>
          <span className="format-ghost-title">{control_label(dragged)}</span>
        </div>
      )}
    </form>
  );
}
