// The minutes of a meeting, their rebuild with another format and the hand editor.
import { useEffect, useLayoutEffect, useRef, useState, type ReactElement } from "react";
import {
  edit_minutes,
  keep_minutes_as_is,
  rebuild_minutes,
  rebuild_minutes_custom,
  rebuild_minutes_purpose,
} from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { format_count } from "../foundation/format";
import { ready_value } from "../foundation/loading";
import { focus_with_reveal, reveal } from "../foundation/reveal";
import { purpose_formats } from "../foundation/tables";
import type {
  MeetingRecord,
  MinutesEdit,
  MinutesEditContext,
  MinutesFormat,
  MinutesPage,
  MinutesView,
  PurposeFormat,
} from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { ConfirmDialog } from "../foundation/ui/dialogs";
import { use_action } from "../foundation/use_action";
import { rebuild_line } from "./detail_text";
import { use_minutes_page } from "./minutes_page";
import { MinutesEditor } from "./MinutesEditor";
import { FormatChooser, MinutesSections } from "./MinutesParts";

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
  const { load, show, reload_after_refusal } = use_minutes_page(meeting.id, meeting.status === "completed", visible);
  const [chosen_key, set_chosen_key] = useState("basic");
  const [chosen_detail, set_chosen_detail] = useState<MinutesFormat>("standard");
  // A rebuild or keep request under way, and the text of the last one refused.
  const action = use_action();
  const [editing, set_editing] = useState<{ body: MinutesView; source: MinutesEditContext } | null>(null);
  const [pending, set_pending] = useState<Pending | null>(null);
  const [focus_request, set_focus_request] = useState<"button" | "state" | "body" | null>(null);
  const first_minutes = useRef(false);
  const was_running = useRef(false);
  const root = useRef<HTMLDivElement>(null);
  const state_line = useRef<HTMLDivElement>(null);
  const failure_alert = useRef<HTMLDivElement>(null);
  const first_heading = useRef<HTMLHeadingElement>(null);
  const edit_button = useRef<HTMLButtonElement>(null);
  const completed = meeting.status === "completed";
  const page = ready_value(load);
  const running = page?.rebuild?.state === "running";
  const failed = page?.rebuild?.state === "failed";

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

  const send_rebuild = async (key: string, detail: MinutesFormat): Promise<void> => {
    first_minutes.current = page?.minutes == null;
    let answer: MinutesPage;
    if (key.startsWith("custom:")) answer = await rebuild_minutes_custom(meeting.id, Number(key.slice(7)), detail);
    else if (key.startsWith("purpose:")) answer = await rebuild_minutes_purpose(meeting.id, key.slice(8) as PurposeFormat, detail);
    else answer = await rebuild_minutes(meeting.id, detail);
    show(answer);
  };

  const ask_rebuild = async (key: string, detail: MinutesFormat, from: From) => {
    if (action.busy || running || editing !== null) return;
    if (page?.minutes?.hand_edited === true) {
      const held = document.activeElement;
      set_pending({ key, detail, from, focused: held instanceof HTMLElement ? held : null });
      return;
    }
    if (await action.run(() => send_rebuild(key, detail), "議事録を作り直せませんでした")) {
      set_focus_request(from === "notice" ? "state" : "button");
    }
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
    if (running || action.busy || page === null) return;
    action.clear_error();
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
      show(await edit_minutes(meeting.id, edit, editing.source.revision));
      close_editor();
    } catch (failure) {
      console.error("議事録を直して保存できませんでした", failure);
      reload_after_refusal();
      throw error_text(failure);
    }
  };

  const keep = async () => {
    if (editing !== null) return;
    if (await action.run(async () => show(await keep_minutes_as_is(meeting.id)), "議事録の数え直しに失敗しました")) {
      set_focus_request("body");
    }
  };

  if (!completed)
    return (
      <div className="minutes">
        <p className="muted">議事録は、整形処理が終わると読めます。文字起こしは「文字起こし」のタブで読めます。</p>
      </div>
    );
  if (load.state === "loading")
    return (
      <div className="minutes">
        <p className="muted">議事録を読み込んでいます</p>
      </div>
    );
  if (load.state === "failed")
    return (
      <div className="minutes">
        <CauseAlert lead="議事録を読み込めませんでした。" cause={load.cause} />
      </div>
    );

  const p = load.value;
  const m = p.minutes;
  const rebuild = p.rebuild;
  const button_off = running || action.busy || editing !== null;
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
        <CauseAlert boxRef={failure_alert} focusable lead="議事録を作り直せませんでした。前の議事録は、そのまま読めます。" cause={rebuild.reason} />
      )}
      {action.error !== null && <CauseAlert lead="操作できませんでした。" cause={action.error} />}
      {m !== null && p.edited_count > 0 && !running && (
        <div className="edit-notice">
          <p className="edit-notice-text">文字起こしを {format_count(p.edited_count)} か所直しました。議事録は直す前の文でできています</p>
          <button
            type="button"
            className="button button-primary"
            aria-disabled={editing !== null || undefined}
            onClick={() => void ask_rebuild(key_now ?? "basic", detail_now ?? m.format, "notice")}
          >
            直した文で再作成
          </button>
          <button type="button" className="button button-quiet" aria-disabled={editing !== null || undefined} onClick={() => void keep()}>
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
                aria-disabled={running || action.busy || undefined}
                onClick={open_editor}
              >
                編集
              </button>
            )}
          </div>
          <MinutesSections minutes={m} firstHeading={first_heading} />
          <p className="minutes-note">{p.note}</p>
        </>
      )}
      {p.can_rebuild && (
        <FormatChooser
          options={options}
          chosenKey={chosen_key}
          chosenDetail={chosen_detail}
          onKey={set_chosen_key}
          onDetail={set_chosen_detail}
          onOpenFormats={onOpenFormats}
          first={m === null}
          disabled={button_off}
          onRebuild={() => void ask_rebuild(chosen_key, chosen_detail, "button")}
        />
      )}
      {pending !== null && (
        <ConfirmDialog
          title="議事録を作り直しますか？"
          confirmLabel="再作成"
          confirmTone="primary"
          failureLead="議事録を作り直せませんでした。"
          unsettledNote="作り直しは、もう始まっているかもしれません。閉じてから、議事録を確かめてください。"
          onConfirm={() => action.run_or_throw(() => send_rebuild(pending.key, pending.detail))}
          onClose={confirm_closed}
        >
          <p>手で直した内容は、新しい議事録に置き換わります。</p>
        </ConfirmDialog>
      )}
    </div>
  );
}
