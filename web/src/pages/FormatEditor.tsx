// The form that creates or changes one custom format: its name and up to ten headings, reordered
// by pointer drag on the handle, by keyboard (lift with Space, arrows, Esc), Alt+arrows or menu.
import {
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
  type FormEvent,
  type KeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactElement,
} from "react";
import { save_custom_format } from "../foundation/commands";
import type { CustomFormat } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { use_reduced_motion } from "../foundation/ui/media";
import { use_action } from "../foundation/use_action";
import { use_alive } from "../foundation/use_alive";
import {
  announce_label,
  check_custom_format,
  control_label,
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
import { FormatHeadingItem, type HeadingHandlers } from "./FormatHeadingItem";
import { use_heading_drag } from "./heading_drag";

export interface FormatEditorProps {
  initial: WorkingFormat;
  others: readonly CustomFormat[];
  onCancel: () => void;
  onSaved: (saved: CustomFormat, created: boolean) => void;
}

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
  // Stays saving after a success: the page closes the editor.
  const save = use_action({ hold: true });
  const [announcement, set_announcement] = useState("");
  const [lifted, set_lifted] = useState<{ key: number; from: number } | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const reduced = use_reduced_motion();
  const form = useRef<HTMLFormElement>(null);
  const list = useRef<HTMLOListElement>(null);
  const alive = use_alive();
  const focus_next = useRef<string | Element | null>("#format-name");
  const work_ref = useRef(work);
  work_ref.current = work;
  const lifted_ref = useRef(lifted);
  lifted_ref.current = lifted;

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

  const { drag, start: start_pointer } = use_heading_drag(list, reduced, (d) => {
    const final = d.order.indexOf(d.key);
    const current = work_ref.current.headings;
    const h = current.find((x) => x.key === d.key);
    const ordered = d.order.map((k) => current.find((x) => x.key === k)).filter((x) => x !== undefined);
    // A heading added from the keyboard while the pointer dragged is kept, at the end.
    set_work({ ...work_ref.current, headings: [...ordered, ...current.filter((x) => !d.order.includes(x.key))] });
    set_problem(null);
    if (h !== undefined && final !== d.start) set_announcement(`「${announce_label(h)}」を ${final + 1} 番目へ動かしました。`);
    focus_after(in_item(d.key, ".format-handle"));
  });

  const start_drag = (e: ReactPointerEvent<HTMLButtonElement>, key: number, index: number) => {
    if (start_pointer(e, key, index, headings.map((h) => h.key))) set_lifted(null);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (save.busy) return;
    save.clear_error();
    const found = check_custom_format(work, others);
    set_problem(found);
    if (found !== null) {
      focus_after(field_target(found.field));
      return;
    }
    const answer: { saved?: CustomFormat } = {};
    const done = await save.run(async () => {
      answer.saved = await save_custom_format(format_input(work));
    }, "書式を保存できませんでした");
    if (done && answer.saved !== undefined) onSaved(answer.saved, work.id === null);
  };

  const handlers: HeadingHandlers = {
    item_keys,
    handle_keys,
    handle_blur,
    start_drag,
    change,
    move: (from, to, key) => move(from, to, menu_button(key)),
    remove,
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
          {shown.map((h, index) => (
            <FormatHeadingItem
              key={h.key}
              heading={h}
              index={index}
              last={shown.length - 1}
              slot={drag?.key === h.key}
              lifted={lifted?.key === h.key}
              problem={problem !== null && typeof problem.field === "object" && problem.field.key === h.key ? problem.reason : null}
              on={handlers}
            />
          ))}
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
      {save.error !== null && <CauseAlert lead="書式を保存できませんでした。" cause={save.error} />}
      <div className="format-actions">
        <button type="submit" className="button button-primary" aria-disabled={save.busy ? true : undefined}>
          {save.busy ? "保存中…" : "保存"}
        </button>
        <button
          type="button"
          className="button button-secondary"
          aria-disabled={save.busy ? true : undefined}
          onClick={() => {
            if (!save.busy) onCancel();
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
