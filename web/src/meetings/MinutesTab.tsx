// The minutes of a meeting, their rebuild with another format and the hand editor.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type ReactElement } from "react";
import {
  edit_minutes,
  get_minutes,
  keep_minutes_as_is,
  rebuild_minutes,
  rebuild_minutes_custom,
  rebuild_minutes_purpose,
} from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { detail_levels, purpose_formats } from "../foundation/tables";
import type {
  MeetingRecord,
  MinutesEdit,
  MinutesEditContext,
  MinutesFormat,
  MinutesPage,
  MinutesView,
  PurposeFormat,
} from "../foundation/types";
import { Chevron } from "../foundation/ui/Chevron";
import { ConfirmDialog } from "../foundation/ui/dialogs";
import { field_key, rebuild_line } from "./detail_text";
import { MinutesEditor } from "./MinutesEditor";
import { focus_with_reveal, reveal } from "./reveal";

const POLL_MS = 1000;

type Load = { kind: "loading" } | { kind: "ready"; page: MinutesPage } | { kind: "failed"; cause: string };
type From = "notice" | "button";
interface Pending {
  key: string;
  detail: MinutesFormat;
  from: From;
  focused: HTMLElement | null;
}

function current_key(page: MinutesPage): string | null {
  const m = page.minutes;
  if (m === null) return null;
  if (m.purpose !== null) return `purpose:${m.purpose}`;
  if (m.custom_id !== null && page.custom_formats.some((f) => f.id === m.custom_id)) return `custom:${m.custom_id}`;
  return "basic";
}

export interface MinutesTabProps {
  meeting: MeetingRecord;
  visible: boolean;
  onRebuildEnded: () => void;
  onOpenFormats?: (() => void) | undefined;
  onEditorOpen?: (open: boolean) => void;
}

export function MinutesTab({ meeting, visible, onRebuildEnded, onOpenFormats, onEditorOpen }: MinutesTabProps): ReactElement {
  const [load, set_load] = useState<Load>({ kind: "loading" });
  const [chosen_key, set_chosen_key] = useState("basic");
  const [chosen_detail, set_chosen_detail] = useState<MinutesFormat>("standard");
  const [action_error, set_action_error] = useState<string | null>(null);
  const [busy, set_busy] = useState(false);
  const busy_ref = useRef(false);
  const [editing, set_editing] = useState<{ body: MinutesView; source: MinutesEditContext } | null>(null);
  const [pending, set_pending] = useState<Pending | null>(null);
  const [focus_request, set_focus_request] = useState<"button" | "state" | "body" | null>(null);
  const save_count = useRef(0);
  const reloading = useRef(false);
  const first_minutes = useRef(false);
  const was_running = useRef(false);
  const root = useRef<HTMLDivElement>(null);
  const state_line = useRef<HTMLDivElement>(null);
  const failure_alert = useRef<HTMLDivElement>(null);
  const first_heading = useRef<HTMLHeadingElement>(null);
  const edit_button = useRef<HTMLButtonElement>(null);
  const radio_name = useId();
  const completed = meeting.status === "completed";
  const page = load.kind === "ready" ? load.page : null;
  const running = page?.rebuild?.state === "running";
  const failed = page?.rebuild?.state === "failed";
  const show = useCallback((p: MinutesPage) => set_load({ kind: "ready", page: p }), []);

  useEffect(() => {
    if (!visible || !completed) return;
    let alive = true;
    get_minutes(meeting.id).then(
      (p) => {
        if (alive) show(p);
      },
      (failure) => {
        console.error("議事録を読み込めませんでした", failure);
        if (alive) set_load({ kind: "failed", cause: error_text(failure) });
      },
    );
    return () => {
      alive = false;
    };
  }, [meeting.id, completed, visible, show]);

  useEffect(() => {
    if (!running) return;
    let alive = true;
    const timer = window.setInterval(() => {
      get_minutes(meeting.id).then(
        (p) => {
          if (alive) show(p);
        },
        (failure) => console.error("議事録の進み具合を読み込めませんでした", failure),
      );
    }, POLL_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, [running, meeting.id, show]);

  const key_now = page === null ? null : current_key(page);
  const detail_now = page?.minutes?.format ?? null;
  useEffect(() => {
    if (key_now !== null) set_chosen_key(key_now);
  }, [key_now]);
  useEffect(() => {
    if (detail_now !== null) set_chosen_detail(detail_now);
  }, [detail_now]);

  useEffect(() => () => onEditorOpen?.(false), [onEditorOpen]);

  useLayoutEffect(() => {
    const before = was_running.current;
    was_running.current = running;
    if (!before || running) return;
    onRebuildEnded();
    const made_first = first_minutes.current;
    first_minutes.current = false;
    if (!visible) return;
    const held = document.activeElement;
    const nowhere = held === null || held === document.body;
    if (!nowhere && !(root.current?.contains(held) ?? false)) return;
    if (failed) focus_with_reveal(failure_alert.current);
    else if (made_first || nowhere || held === state_line.current) focus_with_reveal(first_heading.current);
  }, [running, failed, visible, onRebuildEnded]);

  useEffect(() => {
    if (focus_request === null) return;
    set_focus_request(null);
    if (focus_request === "button") {
      const held = document.activeElement;
      if (held instanceof HTMLElement && root.current?.contains(held)) reveal(held);
    } else if (focus_request === "state" && state_line.current?.querySelector("p")) {
      focus_with_reveal(state_line.current);
    } else {
      focus_with_reveal(first_heading.current);
    }
  }, [focus_request]);

  const set_busy_both = (v: boolean) => {
    busy_ref.current = v;
    set_busy(v);
  };

  const send_rebuild = async (key: string, detail: MinutesFormat): Promise<void> => {
    first_minutes.current = page?.minutes == null;
    set_busy_both(true);
    set_action_error(null);
    try {
      let answer: MinutesPage;
      if (key.startsWith("custom:")) answer = await rebuild_minutes_custom(meeting.id, Number(key.slice(7)), detail);
      else if (key.startsWith("purpose:"))
        answer = await rebuild_minutes_purpose(meeting.id, key.slice(8) as PurposeFormat, detail);
      else answer = await rebuild_minutes(meeting.id, detail);
      show(answer);
    } finally {
      set_busy_both(false);
    }
  };

  const ask_rebuild = (key: string, detail: MinutesFormat, from: From) => {
    if (busy_ref.current || running || editing !== null) return;
    if (page?.minutes?.hand_edited === true) {
      const held = document.activeElement;
      set_pending({ key, detail, from, focused: held instanceof HTMLElement ? held : null });
      return;
    }
    send_rebuild(key, detail).then(
      () => set_focus_request(from === "notice" ? "state" : "button"),
      (failure) => {
        console.error("議事録を作り直せませんでした", failure);
        set_action_error(error_text(failure));
      },
    );
  };

  const confirm_closed = (confirmed: boolean) => {
    const p = pending;
    set_pending(null);
    if (p === null) return;
    if (confirmed && p.from === "notice") {
      set_focus_request("state");
      return;
    }
    // After the dialog has gone, or its closing takes the focus back.
    window.requestAnimationFrame(() => {
      if (p.focused !== null && document.contains(p.focused)) p.focused.focus({ preventScroll: true });
      if (confirmed) set_focus_request("button");
    });
  };

  const open_editor = () => {
    if (running || busy_ref.current || page === null) return;
    set_action_error(null);
    if (page.edit === null || page.minutes === null) return;
    set_editing({ body: page.minutes, source: page.edit });
    onEditorOpen?.(true);
  };

  const close_editor = () => {
    set_editing(null);
    onEditorOpen?.(false);
    window.requestAnimationFrame(() => focus_with_reveal(edit_button.current));
  };

  const save_edit = async (edit: MinutesEdit): Promise<void> => {
    if (editing === null) return;
    try {
      const answer = await edit_minutes(meeting.id, edit, editing.source.revision);
      save_count.current += 1;
      show(answer);
      close_editor();
    } catch (failure) {
      console.error("議事録を直して保存できませんでした", failure);
      if (!reloading.current) {
        reloading.current = true;
        const count = save_count.current;
        get_minutes(meeting.id).then(
          (p) => {
            reloading.current = false;
            if (save_count.current === count) show(p);
          },
          (reload_failure) => {
            reloading.current = false;
            console.error("断られたあと、議事録を読み直せませんでした", reload_failure);
          },
        );
      }
      throw error_text(failure);
    }
  };

  const keep = () => {
    if (editing !== null || busy_ref.current) return;
    set_busy_both(true);
    set_action_error(null);
    keep_minutes_as_is(meeting.id).then(
      (p) => {
        show(p);
        set_busy_both(false);
        set_focus_request("body");
      },
      (failure) => {
        console.error("議事録の数え直しに失敗しました", failure);
        set_action_error(error_text(failure));
        set_busy_both(false);
      },
    );
  };

  if (!completed)
    return (
      <div className="minutes">
        <p className="muted">議事録は、整形処理が終わると読めます。文字起こしは「文字起こし」のタブで読めます。</p>
      </div>
    );
  if (load.kind === "loading")
    return (
      <div className="minutes">
        <p className="muted">議事録を読み込んでいます</p>
      </div>
    );
  if (load.kind === "failed")
    return (
      <div className="minutes">
        <div className="alert" role="alert">
          <p>議事録を読み込めませんでした。</p>
          <p className="alert-cause">原因: {load.cause}</p>
        </div>
      </div>
    );

  const p = load.page;
  const m = p.minutes;
  const rebuild = p.rebuild;
  const button_off = running || busy || editing !== null;
  const options = [
    { key: "basic", label: "基本" },
    ...purpose_formats.map((f) => ({ key: `purpose:${f.id}`, label: f.label })),
    ...p.custom_formats.map((f) => ({ key: `custom:${f.id}`, label: f.name })),
  ];

  return (
    <div ref={root} className="minutes">
      <div ref={state_line} className="minutes-state" role="status" tabIndex={-1}>
        {rebuild?.state === "running" && <p>{rebuild_line(rebuild, m !== null)}</p>}
      </div>
      {rebuild?.state === "failed" && (
        <div ref={failure_alert} className="alert" role="alert" tabIndex={-1}>
          <p>議事録を作り直せませんでした。前の議事録は、そのまま読めます。</p>
          <p className="alert-cause">原因: {rebuild.reason}</p>
        </div>
      )}
      {action_error !== null && (
        <div className="alert" role="alert">
          <p>操作できませんでした。</p>
          <p className="alert-cause">原因: {action_error}</p>
        </div>
      )}
      {m !== null && p.edited_count > 0 && !running && (
        <div className="edit-notice">
          <p className="edit-notice-text">文字起こしを {p.edited_count} か所直しました。議事録は直す前の文でできています</p>
          <button
            type="button"
            className="button button-primary"
            aria-disabled={editing !== null || undefined}
            onClick={() => ask_rebuild(key_now ?? "basic", detail_now ?? m.format, "notice")}
          >
            直した文で再作成
          </button>
          <button type="button" className="button button-quiet" aria-disabled={editing !== null || undefined} onClick={keep}>
            このままにする
          </button>
        </div>
      )}
      {editing !== null ? (
        <MinutesEditor body={editing.body} source={editing.source} onSave={save_edit} onCancel={close_editor} />
      ) : m === null ? (
        <p className="muted">
          {p.can_rebuild ? "この会議には、まだ議事録がありません。書式を選んで、作れます。" : "この会議には、まだ議事録がありません。"}
        </p>
      ) : (
        <>
          <div className="minutes-actions">
            {m.hand_edited && <span className="minutes-edited">手で直した</span>}
            {p.can_edit && (
              <button
                ref={edit_button}
                type="button"
                className="button button-secondary"
                aria-disabled={running || busy || undefined}
                onClick={open_editor}
              >
                編集
              </button>
            )}
          </div>
          {m.headings.map((h, i) => {
            const id = h.kind === "named" ? `minutes-named-${i}` : `minutes-${h.kind}`;
            return (
              <section key={field_key(h.kind, i)} className="minutes-section" aria-labelledby={id}>
                <h2 id={id} className="mh" ref={i === 0 ? first_heading : undefined} tabIndex={i === 0 ? -1 : undefined}>
                  {h.title}
                </h2>
                {h.kind === "tasks" ? (
                  m.tasks.length === 0 ? (
                    <p className="muted">なし</p>
                  ) : (
                    <table className="minutes-tasks">
                      <thead>
                        <tr>
                          <th scope="col">内容</th>
                          <th scope="col">担当</th>
                          <th scope="col">期限</th>
                        </tr>
                      </thead>
                      <tbody>
                        {m.tasks.map((t, n) => (
                          <tr key={n}>
                            <td>{t.what}</td>
                            <td className={t.who === null ? "minutes-unknown" : undefined}>{t.who ?? "未定"}</td>
                            <td className={t.due === null ? "minutes-unknown" : undefined}>{t.due ?? "未定"}</td>
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  )
                ) : h.items.length === 0 ? (
                  <p className="muted">なし</p>
                ) : (
                  <ul className="minutes-items">
                    {h.items.map((item, n) => (
                      <li key={n}>{item}</li>
                    ))}
                  </ul>
                )}
              </section>
            );
          })}
          <p className="minutes-note">{p.note}</p>
        </>
      )}
      {p.can_rebuild && (
        <div className="minutes-format">
          <fieldset className="format-group">
            <legend>
              書式 <small className="format-group-note">何を書くか</small>
            </legend>
            <div className="format-options">
              {options.map((o) => (
                <label key={o.key} className="format-option">
                  <input
                    type="radio"
                    name={`${radio_name}-format`}
                    checked={chosen_key === o.key}
                    onChange={() => set_chosen_key(o.key)}
                  />
                  {o.label}
                </label>
              ))}
            </div>
            {onOpenFormats !== undefined && (
              <p className="format-manage">
                <button type="button" className="button-text" onClick={onOpenFormats}>
                  書式の管理
                  <Chevron direction="forward" />
                </button>
              </p>
            )}
          </fieldset>
          <fieldset className="format-group">
            <legend>
              詳しさ <small className="format-group-note">どれだけ書くか</small>
            </legend>
            <div className="format-options">
              {detail_levels.map((d) => (
                <label key={d.id} className="format-option">
                  <input
                    type="radio"
                    name={`${radio_name}-detail`}
                    checked={chosen_detail === d.id}
                    onChange={() => set_chosen_detail(d.id)}
                  />
                  {d.label}
                </label>
              ))}
            </div>
          </fieldset>
          <button
            type="button"
            className="button button-secondary"
            aria-disabled={button_off || undefined}
            onClick={() => ask_rebuild(chosen_key, chosen_detail, "button")}
          >
            {m === null ? "議事録を作成" : "この書式で再作成"}
          </button>
        </div>
      )}
      {pending !== null && (
        <ConfirmDialog
          title="議事録を作り直しますか？"
          confirmLabel="再作成"
          confirmTone="primary"
          failureLead="議事録を作り直せませんでした。"
          onConfirm={() => send_rebuild(pending.key, pending.detail)}
          onClose={confirm_closed}
        >
          <p>手で直した内容は、新しい議事録に置き換わります。</p>
        </ConfirmDialog>
      )}
    </div>
  );
}
