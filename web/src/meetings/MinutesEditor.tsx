// The hand editor of the minutes: one text area per heading, rows for the ToDo items.
import { useEffect, useRef, useState, type ReactElement } from "react";
import { use_focus_requests } from "../foundation/focus_targets";
import type { MinutesEdit, MinutesEditContext, MinutesView, SpeakerChoice } from "../foundation/types";
import { reveal } from "../foundation/reveal";
import { use_action } from "../foundation/use_action";
import { area_rows, build_minutes_edit, field_key, owner_choice, type EditRow, type OwnerChoice } from "./detail_text";

export function OwnerPicker({
  speakers,
  choice,
  small,
  onChange,
}: {
  speakers: readonly SpeakerChoice[];
  choice: OwnerChoice;
  small: boolean;
  onChange: (choice: OwnerChoice) => void;
}): ReactElement {
  const label = (text: string) => (small ? <small>{text}</small> : text);
  return (
    <>
      <label className="field">
        <span>{label("担当")}</span>
        <select className="select-input" value={choice.owner} onChange={(e) => onChange({ ...choice, owner: e.target.value })}>
          <option value="">未定</option>
          {speakers.map((s) => (
            <option key={s.speaker} value={`speaker:${s.speaker}`}>
              {s.label}
            </option>
          ))}
          <option value="text">名前の入力</option>
        </select>
      </label>
      {choice.owner === "text" && (
        <label className="field">
          <span>{label("担当の名前")}</span>
          <input type="text" value={choice.ownerText} onChange={(e) => onChange({ ...choice, ownerText: e.target.value })} />
        </label>
      )}
    </>
  );
}

function rejection_text(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  return "原因を読み取れませんでした";
}

export interface MinutesEditorProps {
  body: MinutesView;
  source: MinutesEditContext;
  onSave: (edit: MinutesEdit) => Promise<unknown>;
  onCancel: () => void;
}

export function MinutesEditor({ body, source, onSave, onCancel }: MinutesEditorProps): ReactElement {
  const [fields, set_fields] = useState<Record<string, string>>(() => {
    const start: Record<string, string> = {
      agenda: body.agenda.join("\n"),
      decisions: body.decisions.join("\n"),
      next: body.next.join("\n"),
    };
    body.headings.forEach((h, i) => {
      if (h.kind === "named") start[field_key("named", i)] = h.items.join("\n");
    });
    return start;
  });
  const next_key = useRef(source.tasks.length);
  const [rows, set_rows] = useState<EditRow[]>(() =>
    source.tasks.map((t, i) => ({ key: i, origin: i, what: t.what, due: t.due ?? "", ...owner_choice(t.who) })),
  );
  const save_action = use_action({ cause: rejection_text });
  const { busy: saving, error } = save_action;
  const focus = use_focus_requests();
  const form = useRef<HTMLFormElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const alert_box = useRef<HTMLDivElement>(null);

  useEffect(() => heading.current?.focus(), []);

  const change_row = (key: number, change: Partial<EditRow>) =>
    set_rows((list) => list.map((r) => (r.key === key ? { ...r, ...change } : r)));
  const add_row = () => {
    const key = next_key.current++;
    set_rows((list) => [...list, { key, origin: null, what: "", due: "", owner: "", ownerText: "" }]);
    focus.request(`row:${key}`);
  };
  const remove_row = (key: number) => {
    const at = rows.findIndex((r) => r.key === key);
    const following = rows[at + 1];
    set_rows((list) => list.filter((r) => r.key !== key));
    focus.request(following === undefined ? "add" : `row:${following.key}`);
  };

  const save = () => {
    void save_action.run(async () => {
      try {
        await onSave(build_minutes_edit(body, fields, rows));
      } catch (rejection) {
        window.requestAnimationFrame(() => alert_box.current?.focus());
        throw rejection;
      }
    });
  };

  return (
    <form
      ref={form}
      className="minutes-editor"
      onSubmit={(e) => e.preventDefault()}
      // A field reached with Tab may lie under the sticky bars, where the browser counts it as shown.
      onFocus={(e) => {
        const field: EventTarget = e.target;
        if (field instanceof HTMLElement && field !== heading.current) reveal(field);
      }}
    >
      <div className="minutes-edit-head">
        <h2 id="minutes-edit-title" className="mh" ref={heading} tabIndex={-1}>
          編集
        </h2>
        <div className="minutes-edit-actions">
          <button type="button" className="button button-primary" aria-disabled={saving || undefined} onClick={save}>
            {saving ? "保存中…" : "保存"}
          </button>
          <button
            type="button"
            className="button button-quiet"
            aria-disabled={saving || undefined}
            onClick={() => {
              if (!saving) onCancel();
            }}
          >
            キャンセル
          </button>
        </div>
      </div>
      <p className="muted minutes-edit-hint">見出しの入力欄は、1 行に 1 項目です。空の行は保存しません。</p>
      <div ref={alert_box} role="alert" tabIndex={-1}>
        {error !== null && (
          <div className="alert">
            <p>保存できませんでした。入力した内容は残っています。</p>
            <p className="alert-cause">原因: {error}</p>
          </div>
        )}
      </div>
      {body.headings.map((h, i) => {
        if (h.kind === "tasks")
          return (
            <section key={i} className="minutes-section" aria-labelledby="minutes-edit-tasks">
              <p id="minutes-edit-tasks" className="mh">
                {h.title}
              </p>
              <ul className="edit-tasks">
                {rows.map((r, n) => (
                  // The item stays a list item; the row inside it is the labelled group.
                  <li key={r.key}>
                    <div className="edit-task" data-row={r.key} role="group" aria-label={`ToDo ${n + 1}`}>
                      <label className="field edit-task-what">
                        <small>内容</small>
                        <input type="text" ref={focus.target(`row:${r.key}`)} value={r.what} onChange={(e) => change_row(r.key, { what: e.target.value })} />
                      </label>
                      <div className="edit-task-who">
                        <OwnerPicker speakers={source.speakers} choice={r} small onChange={(c) => change_row(r.key, c)} />
                      </div>
                      <label className="field edit-task-due">
                        <small>期限</small>
                        <input type="text" value={r.due} onChange={(e) => change_row(r.key, { due: e.target.value })} />
                      </label>
                      <button
                        type="button"
                        className="button button-secondary edit-task-remove"
                        aria-label={`ToDo ${n + 1} の削除`}
                        onClick={() => remove_row(r.key)}
                      >
                        削除
                      </button>
                    </div>
                  </li>
                ))}
              </ul>
              <button ref={focus.target("add")} type="button" className="button button-secondary" onClick={add_row}>
                行の追加
              </button>
            </section>
          );
        const key = field_key(h.kind, i);
        const text = fields[key] ?? "";
        return (
          <section key={i} className="minutes-section" aria-labelledby={`minutes-edit-${key}-title`}>
            <p id={`minutes-edit-${key}-title`} className="mh">
              {h.title}
            </p>
            <div className="field">
              <textarea
                id={`minutes-edit-${key}`}
                aria-labelledby={`minutes-edit-${key}-title`}
                rows={area_rows(text)}
                value={text}
                onChange={(e) => set_fields((f) => ({ ...f, [key]: e.target.value }))}
              />
            </div>
          </section>
        );
      })}
    </form>
  );
}
