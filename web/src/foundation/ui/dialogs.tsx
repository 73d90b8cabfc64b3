// The confirmation dialog and the meeting's rename button with its dialog. Both dialogs are modal
// from the moment they appear; the browser never closes them by itself (Escape goes through the
// same path as "キャンセル").
import { useEffect, useRef, useState, type FormEvent, type ReactElement, type ReactNode } from "react";
import { meeting_name, rename_meeting } from "../commands";
import { error_text } from "../error_text";
import type { MeetingName, MeetingRecord } from "../types";

export function use_modal(ref: React.RefObject<HTMLDialogElement>): void {
  useEffect(() => {
    const dialog = ref.current;
    if (dialog !== null && !dialog.open) dialog.showModal();
    return () => {
      if (dialog?.open) dialog.close();
    };
  }, [ref]);
}

export function use_alive(): React.MutableRefObject<boolean> {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export interface ConfirmDialogProps {
  title: string;
  children: ReactNode;
  confirmLabel: string;
  onConfirm: () => Promise<unknown>;
  onClose: (confirmed: boolean) => void;
  failureLead: string;
  confirmTone?: string;
}

export function ConfirmDialog({
  title,
  children,
  confirmLabel,
  onConfirm,
  onClose,
  failureLead,
  confirmTone = "danger",
}: ConfirmDialogProps): ReactElement {
  const dialog = useRef<HTMLDialogElement>(null);
  const cancel_button = useRef<HTMLButtonElement>(null);
  const alert_box = useRef<HTMLDivElement>(null);
  const busy_ref = useRef(false);
  const alive = use_alive();
  const [busy, set_busy] = useState(false);
  const [failure, set_failure] = useState<string | null>(null);
  use_modal(dialog);
  useEffect(() => {
    cancel_button.current?.focus();
  }, []);
  useEffect(() => {
    if (failure !== null) alert_box.current?.scrollIntoView({ block: "end" });
  }, [failure]);

  const cancel = () => {
    if (!busy_ref.current) onClose(false);
  };
  const confirm = async () => {
    if (busy_ref.current) return;
    busy_ref.current = true;
    set_busy(true);
    set_failure(null);
    try {
      await onConfirm();
    } catch (rejection) {
      console.error("確かめた操作を実行できませんでした", rejection);
      if (!alive.current) return;
      set_failure(error_text(rejection));
      busy_ref.current = false;
      set_busy(false);
      return;
    }
    // Stays busy: the caller removes the dialog.
    if (alive.current) onClose(true);
  };

  return (
    <dialog
      ref={dialog}
      className="name-dialog confirm-dialog"
      aria-labelledby="confirm-dialog-title"
      aria-describedby="confirm-dialog-body"
      onCancel={(e) => {
        e.preventDefault();
        cancel();
      }}
    >
      <form className="name-form" onSubmit={(e) => e.preventDefault()}>
        <div className="confirm-scroll">
          <h2 id="confirm-dialog-title">{title}</h2>
          <div className="confirm-body" id="confirm-dialog-body">
            {children}
          </div>
          <div role="alert">
            {failure !== null && (
              <div className="alert" ref={alert_box}>
                <p>{failureLead}</p>
                <p className="alert-cause">原因: {failure}</p>
              </div>
            )}
          </div>
        </div>
        <div className="name-actions">
          <button
            type="button"
            ref={cancel_button}
            className="button button-secondary"
            aria-disabled={busy ? true : undefined}
            onClick={cancel}
          >
            キャンセル
          </button>
          <button
            type="button"
            className={`button button-${confirmTone}`}
            data-confirm="yes"
            aria-disabled={busy ? true : undefined}
            onClick={() => void confirm()}
          >
            {confirmLabel}
          </button>
        </div>
      </form>
    </dialog>
  );
}

export interface RenameDialogProps {
  name: MeetingName;
  onSave: (text: string) => Promise<unknown>;
  onClose: () => void;
}

export function RenameDialog({ name, onSave, onClose }: RenameDialogProps): ReactElement {
  const dialog = useRef<HTMLDialogElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const busy = useRef(false);
  const alive = use_alive();
  const [text, set_text] = useState(name.is_provisional ? "" : name.title);
  const [failure, set_failure] = useState<string | null>(null);
  use_modal(dialog);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy.current) return;
    busy.current = true;
    try {
      await onSave(text);
      if (alive.current) onClose();
    } catch (rejection) {
      if (alive.current) set_failure(error_text(rejection));
    } finally {
      busy.current = false;
    }
  };

  return (
    <dialog
      ref={dialog}
      className="name-dialog meeting-name-dialog"
      aria-labelledby="meeting-name-dialog-title"
      aria-describedby="meeting-name-dialog-help"
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
    >
      <form className="name-form" onSubmit={(e) => void submit(e)}>
        <h2 id="meeting-name-dialog-title">会議の名前の変更</h2>
        <div className="name-body">
          <p id="meeting-name-dialog-help" className="muted">
            会議の一覧とこの画面に出る名前が、新しい名前に変わります。書き出すファイルの名前も、設定の「ファイル名」に会議の名前を入れていれば変わります。名前は、このパソコンの中だけに保存します（外へは送りません）。
          </p>
          <label className="field">
            <span>会議の名前</span>
            <input
              ref={input}
              type="text"
              maxLength={100}
              autoComplete="off"
              value={text}
              placeholder={name.is_provisional ? name.provisional_title : "空のままなら日時から付けます"}
              onChange={(e) => {
                set_text(e.target.value);
                set_failure(null);
              }}
            />
          </label>
          <p className="muted name-note">空にして保存すると、日時から付けた名前に戻ります。</p>
          {failure !== null && (
            <div role="alert" className="alert">
              <p>名前を変えられませんでした。</p>
              <p className="alert-cause">原因: {failure}</p>
            </div>
          )}
        </div>
        <div className="name-actions">
          <button type="submit" className="button button-secondary">
            保存
          </button>
          <button type="button" className="button button-quiet" onClick={onClose}>
            キャンセル
          </button>
        </div>
      </form>
    </dialog>
  );
}

export interface RenameButtonProps {
  meeting: Pick<MeetingRecord, "id" | "title">;
  onRename: (meeting: MeetingRecord) => void;
}

export function RenameButton({ meeting, onRename }: RenameButtonProps): ReactElement {
  const button = useRef<HTMLButtonElement>(null);
  const loading = useRef(false);
  const alive = use_alive();
  const [name, set_name] = useState<MeetingName | null>(null);
  const [failure, set_failure] = useState<string | null>(null);
  const [return_focus, set_return_focus] = useState(false);
  useEffect(() => {
    if (return_focus && name === null) {
      button.current?.focus();
      set_return_focus(false);
    }
  }, [return_focus, name]);

  const open = async () => {
    if (loading.current) return;
    loading.current = true;
    set_failure(null);
    try {
      const loaded = await meeting_name(meeting.id);
      if (alive.current) set_name(loaded);
    } catch (rejection) {
      console.error("会議の名前を読み込めませんでした", rejection);
      if (alive.current) set_failure(error_text(rejection));
    } finally {
      loading.current = false;
    }
  };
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
      {failure !== null && (
        <div role="alert" className="alert rename-problem">
          <p>名前の変更を開けませんでした。</p>
          <p className="alert-cause">原因: {failure}</p>
        </div>
      )}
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
