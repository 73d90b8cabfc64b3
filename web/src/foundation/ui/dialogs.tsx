// The form dialog shell, the confirmation dialog, the name dialog and the meeting's rename button
// with its dialog. The dialogs are modal from the moment they appear; the browser never closes
// them by itself (Escape goes through the same path as "キャンセル", which works at any time).
import { useEffect, useLayoutEffect, useRef, useState, type ReactElement, type ReactNode, type RefObject } from "react";
import { meeting_name, rename_meeting } from "../commands";
import type { MeetingName, MeetingRecord } from "../types";
import { FIRST_READ_PATIENCE_MS } from "../load";
import { focus_with_reveal } from "../reveal";
import { use_action } from "../use_action";
import { CauseAlert } from "./CauseAlert";

// A selection left inside a dialog that goes (the field's selected text) falls where the dialog
// stood, and WebKitGTK then scrolls the main area to reveal it after a key press (Escape, Enter).
function drop_selection(dialog: HTMLDialogElement): void {
  const selection = window.getSelection();
  if (selection !== null && selection.anchorNode !== null && dialog.contains(selection.anchorNode)) selection.removeAllRanges();
}

// Modal from the start; a layout effect, so that its end runs before the dialog leaves the page.
function use_modal(ref: RefObject<HTMLDialogElement>): void {
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (dialog !== null && !dialog.open) dialog.showModal();
    return () => {
      if (dialog === null) return;
      drop_selection(dialog);
      if (dialog.open) dialog.close();
    };
  }, [ref]);
}

// The dialog's first field takes the focus with its whole text selected when the dialog opens.
export function use_selected_field(field: RefObject<HTMLInputElement>): void {
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, [field]);
}

// A failure shown in a dialog or page is scrolled into view once laid out.
export function use_shown_failure(box: RefObject<HTMLElement>, failure: string | null, block: ScrollLogicalPosition = "nearest"): void {
  useEffect(() => {
    if (failure !== null) box.current?.scrollIntoView({ block });
  }, [box, failure, block]);
}

// The modal shell that every form dialog of the page shares; Escape goes to onCancel.
export interface FormDialogProps {
  // Classes beside "name-dialog".
  className: string;
  labelledBy: string;
  describedBy?: string;
  onCancel: () => void;
  onSubmit?: () => void;
  children: ReactNode;
}

export function FormDialog({ className, labelledBy, describedBy, onCancel, onSubmit, children }: FormDialogProps): ReactElement {
  const dialog = useRef<HTMLDialogElement>(null);
  use_modal(dialog);
  return (
    <dialog
      ref={dialog}
      className={`name-dialog ${className}`}
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      onCancel={(e) => {
        e.preventDefault();
        onCancel();
      }}
    >
      <form
        className="name-form"
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit?.();
        }}
      >
        {children}
      </form>
    </dialog>
  );
}

// The buttons under a form dialog: "保存" submits the form, "キャンセル" calls onCancel. With `busy`
// given, both carry the disabled state while it holds (they stay focusable).
export interface SaveActionsProps {
  tone?: "primary" | "secondary";
  busy?: boolean;
  // "保存中…" while busy.
  showSaving?: boolean;
  onCancel: () => void;
}

export function SaveActions({ tone = "secondary", busy, showSaving = false, onCancel }: SaveActionsProps): ReactElement {
  const disabled = busy === true ? true : undefined;
  return (
    <div className="name-actions">
      <button type="submit" className={`button button-${tone}`} aria-disabled={disabled}>
        {showSaving && busy === true ? "保存中…" : "保存"}
      </button>
      <button type="button" className="button button-quiet" aria-disabled={disabled} onClick={onCancel}>
        キャンセル
      </button>
    </div>
  );
}

export interface ConfirmDialogProps {
  title: string;
  children: ReactNode;
  confirmLabel: string;
  onConfirm: () => Promise<unknown>;
  // True once the action has succeeded; false when the dialog was left without that (cancelled,
  // failed, or left while the answer was awaited).
  onClose: (confirmed: boolean) => void;
  // Left while the answer was awaited: the action may or may not have been done. Told at once, and
  // once more when the answer comes, so that the view can read again what it shows.
  onUnsettled?: () => void;
  // What the user may find once the answer has not come in time, and where to look.
  unsettledNote?: string;
  failureLead: string;
  confirmTone?: string;
}

const default_unsettled_note = "もう済んでいるかもしれません。閉じてから、画面で確かめてください。";

// The action's answer is awaited as long as a first read's: after that the dialog says it has not
// come, and it can always be left meanwhile (the answer is still taken when it comes).
export function ConfirmDialog({
  title,
  children,
  confirmLabel,
  onConfirm,
  onClose,
  onUnsettled,
  unsettledNote = default_unsettled_note,
  failureLead,
  confirmTone = "danger",
}: ConfirmDialogProps): ReactElement {
  const cancel_button = useRef<HTMLButtonElement>(null);
  const alert_box = useRef<HTMLDivElement>(null);
  // Stays busy after a success: the caller removes the dialog.
  const action = use_action({ hold: true });
  const failure = action.error;
  const [overdue, set_overdue] = useState(false);
  // Set once onClose has been called: nothing of this dialog is told twice.
  const closed = useRef(false);
  const unsettled = useRef(onUnsettled);
  unsettled.current = onUnsettled;
  useEffect(() => {
    cancel_button.current?.focus();
  }, []);
  useEffect(() => {
    if (!action.busy) {
      set_overdue(false);
      return;
    }
    const timer = setTimeout(() => set_overdue(true), FIRST_READ_PATIENCE_MS);
    return () => clearTimeout(timer);
  }, [action.busy]);
  use_shown_failure(alert_box, failure, "end");
  use_shown_failure(alert_box, overdue ? "overdue" : null, "end");

  const close = (confirmed: boolean) => {
    if (closed.current) return;
    closed.current = true;
    onClose(confirmed);
  };
  const cancel = () => {
    if (closed.current) return;
    const waiting = action.busy;
    close(false);
    if (waiting) unsettled.current?.();
  };
  const confirm = async () => {
    if (closed.current) return;
    let sent = false;
    const done = await action.run(async () => {
      sent = true;
      await onConfirm();
    }, "確かめた操作を実行できませんでした");
    if (!sent) return;
    if (closed.current) unsettled.current?.();
    else if (done) close(true);
  };

  const waiting = action.busy && failure === null;
  return (
    <FormDialog className="confirm-dialog" labelledBy="confirm-dialog-title" describedBy="confirm-dialog-body" onCancel={cancel}>
      <div className="confirm-scroll">
        <h2 id="confirm-dialog-title">{title}</h2>
        <div className="confirm-body" id="confirm-dialog-body">
          {children}
        </div>
        <div role="alert">
          {failure !== null && <CauseAlert bare boxRef={alert_box} lead={failureLead} cause={failure} />}
          {waiting && overdue && (
            <div className="alert alert-warn confirm-overdue" ref={alert_box}>
              <p>時間がたっても、結果が返ってきません。</p>
              <p className="alert-cause">{unsettledNote}</p>
            </div>
          )}
        </div>
      </div>
      <div className="name-actions">
        <button type="button" ref={cancel_button} className="button button-secondary" onClick={cancel}>
          キャンセル
        </button>
        <button
          type="button"
          className={`button button-${confirmTone}`}
          data-confirm="yes"
          aria-disabled={action.busy ? true : undefined}
          onClick={() => void confirm()}
        >
          {confirmLabel}
        </button>
      </div>
    </FormDialog>
  );
}

// A dialog that asks for one name: the meeting's, or a speaker's. "キャンセル" and Escape close it
// at once, also while a save runs.
export interface NameDialogProps {
  // The dialog's ids are "{id}-title" and "{id}-help".
  id: string;
  className: string;
  title: string;
  help: string;
  label: string;
  initial: string;
  maxLength: number;
  placeholder: string;
  note: string;
  failureLead: string;
  // The help, field, note and failure scroll as one block above the buttons.
  scrolls?: boolean;
  onSave: (text: string) => Promise<unknown>;
  onClose: () => void;
}

export function NameDialog(props: NameDialogProps): ReactElement {
  const { id, title, help, label, initial, maxLength, placeholder, note, failureLead, onSave, onClose } = props;
  const input = useRef<HTMLInputElement>(null);
  const save = use_action({ keep_error: true });
  const [text, set_text] = useState(initial);
  use_selected_field(input);

  const submit = async () => {
    if (await save.run(() => onSave(text))) onClose();
  };
  const body = (
    <>
      <p id={`${id}-help`} className="muted">
        {help}
      </p>
      <label className="field">
        <span>{label}</span>
        <input
          ref={input}
          type="text"
          maxLength={maxLength}
          autoComplete="off"
          value={text}
          placeholder={placeholder}
          onChange={(e) => {
            set_text(e.target.value);
            save.clear_error();
          }}
        />
      </label>
      <p className="muted name-note">{note}</p>
      {save.error !== null && <CauseAlert lead={failureLead} cause={save.error} />}
    </>
  );

  return (
    <FormDialog
      className={props.className}
      labelledBy={`${id}-title`}
      describedBy={`${id}-help`}
      onCancel={onClose}
      onSubmit={() => void submit()}
    >
      <h2 id={`${id}-title`}>{title}</h2>
      {props.scrolls === true ? <div className="name-body">{body}</div> : body}
      <SaveActions onCancel={onClose} />
    </FormDialog>
  );
}

export interface RenameDialogProps {
  name: MeetingName;
  onSave: (text: string) => Promise<unknown>;
  onClose: () => void;
}

export function RenameDialog({ name, onSave, onClose }: RenameDialogProps): ReactElement {
  return (
    <NameDialog
      id="meeting-name-dialog"
      className="meeting-name-dialog"
      scrolls
      title="会議の名前の変更"
      help="会議の一覧とこの画面に出る名前が、新しい名前に変わります。書き出すファイルの名前も、設定の「ファイル名」に会議の名前を入れていれば変わります。名前は、このパソコンの中だけに保存します（外へは送りません）。"
      label="会議の名前"
      initial={name.is_provisional ? "" : name.title}
      maxLength={100}
      placeholder={name.is_provisional ? name.provisional_title : "空のままなら日時から付けます"}
      note="空にして保存すると、日時から付けた名前に戻ります。"
      failureLead="名前を変えられませんでした。"
      onSave={onSave}
      onClose={onClose}
    />
  );
}

export interface RenameButtonProps {
  meeting: Pick<MeetingRecord, "id" | "title">;
  onRename: (meeting: MeetingRecord) => void;
}

export function RenameButton({ meeting, onRename }: RenameButtonProps): ReactElement {
  const button = useRef<HTMLButtonElement>(null);
  const opening = use_action();
  const [name, set_name] = useState<MeetingName | null>(null);
  const [return_focus, set_return_focus] = useState(false);
  useEffect(() => {
    if (return_focus && name === null) {
      focus_with_reveal(button.current);
      set_return_focus(false);
    }
  }, [return_focus, name]);

  const open = () =>
    opening.run(async () => {
      const loaded = await meeting_name(meeting.id);
      set_name(loaded);
    }, "会議の名前を読み込めませんでした");
  const close = () => {
    set_name(null);
    set_return_focus(true);
  };

  return (
    <>
      <button
        type="button"
        ref={button}
        className="button button-secondary rename-button"
        aria-label={`「${meeting.title}」の名前の変更`}
        onClick={() => void open()}
      >
        名前の変更
      </button>
      {opening.error !== null && <CauseAlert className="rename-problem" lead="名前の変更を開けませんでした。" cause={opening.error} />}
      {name !== null && (
        <RenameDialog
          name={name}
          onSave={async (text) => {
            const renamed = await rename_meeting(meeting.id, text);
            onRename(renamed);
          }}
          onClose={close}
        />
      )}
    </>
  );
}
