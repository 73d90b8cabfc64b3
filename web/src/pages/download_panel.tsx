// The pieces that the first-run model step and the AI model setting share: the next action and its
// label, the progress block, the notes under it, and the storage notice.
import { useState, type ReactElement } from "react";
import { open_storage_settings } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { download_interrupted, download_percent, format_download_remaining } from "../foundation/format";
import type { PartsState } from "../foundation/types";

export type DownloadAction = "start" | "pause" | "resume" | "retry" | "next";

export const download_action_labels: Readonly<Record<DownloadAction, string>> = {
  start: "ダウンロード",
  pause: "一時停止",
  resume: "再開",
  retry: "ダウンロードの再開",
  next: "次へ",
};

export const unconfigured_source_text =
  "ダウンロード元の設定が、このバージョンのソルベダにありません。ソルベダを新しいバージョンへ更新してから、もう一度試してください。";

// No download source in this version and no models in place: there is nothing to download, and
// the sizes the core reports are not those of a download.
export const source_unconfigured = (p: PartsState | null): boolean => p !== null && !p.configured && !p.ready;

export const is_waiting_for_connection = (p: PartsState): boolean =>
  p.state === "downloading" && p.waiting_for_connection && !p.waiting_for_recording;

export function download_action(p: PartsState): DownloadAction {
  if (p.ready && p.state !== "downloading") return "next";
  switch (p.state) {
    case "downloading":
      return is_waiting_for_connection(p) ? "retry" : "pause";
    case "paused":
      return "resume";
    case "failed":
      return "retry";
    case "complete":
      return "next";
    default:
      return download_interrupted(p) ? "retry" : "start";
  }
}

export function download_button_label(p: PartsState): string {
  const action = download_action(p);
  if (action === "retry" && p.failure?.kind === "no_space") return "再確認";
  return download_action_labels[action];
}

export function shows_download_progress(p: PartsState): boolean {
  if (p.ready && p.state !== "downloading") return false;
  if (p.state === "downloading" || p.state === "paused") return true;
  return p.state !== "complete" && p.done_bytes > 0;
}

export function DownloadProgress({ status }: { status: PartsState }): ReactElement {
  const p = download_percent(status);
  const remaining = format_download_remaining(status.remaining_seconds);
  return (
    <div className="parts-progress">
      <div
        className="stage-bar"
        role="progressbar"
        aria-label="AI モデルのダウンロードの進み具合"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={p}
      >
        <div className="stage-bar-fill" style={{ width: `${p}%` }} />
      </div>
      <p className="parts-words">
        <span className="parts-amount">{`${status.done_label} / ${status.total_label}`}</span>
        <span className="parts-percent">{`${p}%`}</span>
        {status.verifying ? (
          <span className="muted">ダウンロードした分を確認しています…</span>
        ) : (
          remaining !== null && <span className="muted">{remaining}</span>
        )}
      </p>
    </div>
  );
}

export interface StorageNoticeProps {
  message: string;
  tone: "warn" | "error";
  onRecheck?: () => void;
}

export function StorageNotice({ message, tone, onRecheck }: StorageNoticeProps): ReactElement {
  const [problem, set_problem] = useState<string | null>(null);
  const open = () => {
    set_problem(null);
    open_storage_settings().then(
      () => undefined,
      (failure) => {
        console.error("ストレージの設定を開けませんでした", failure);
        set_problem(error_text(failure));
      },
    );
  };
  return (
    <div className={tone === "warn" ? "alert alert-warn" : "alert"} data-notice="space">
      <p>{message}</p>
      <div className="notice-actions">
        <button type="button" className="button button-secondary" onClick={open}>
          ストレージの設定
        </button>
        {onRecheck !== undefined && (
          <button type="button" className="button button-quiet" onClick={onRecheck}>
            再確認
          </button>
        )}
      </div>
      <div role="alert">
        {problem !== null && <p className="alert-cause">{`ストレージの設定を開けませんでした。原因: ${problem}`}</p>}
      </div>
    </div>
  );
}

export function DownloadPanel({ status }: { status: PartsState }): ReactElement {
  const failure = status.failure;
  return (
    <>
      {shows_download_progress(status) && <DownloadProgress status={status} />}
      {status.state === "downloading" && status.waiting_for_recording && (
        <p className="muted">録音中なので、ダウンロードを待っています。録音を止めると、続きから進みます。</p>
      )}
      {is_waiting_for_connection(status) && (
        <p className="muted" data-notice="waiting-connection">
          接続を待っています。インターネットにつながると、続きから自動で進みます（10 秒おきに確かめます）。通信が切れたと分かるまで、最長 30 秒かかることがあります。
        </p>
      )}
      {status.state === "paused" && (
        <p className="muted" data-notice="paused">
          一時停止しています。ダウンロードした分は残っているので、続きからダウンロードできます。
        </p>
      )}
      {download_interrupted(status) && (
        <p className="muted" data-notice="taken">
          途中までダウンロードしてあります。ダウンロードした分は残っているので、続きからダウンロードできます。
        </p>
      )}
      {source_unconfigured(status) && (
        <div className="alert alert-warn" data-notice="unconfigured">
          <p>{unconfigured_source_text}</p>
        </div>
      )}
      {failure !== null && failure.kind === "no_space" && <StorageNotice message={failure.message} tone="error" />}
      {failure !== null && failure.kind !== "no_space" && failure.kind !== "unconfigured" && (
        <div className="alert" data-notice="failure">
          <p>ダウンロードが止まりました。</p>
          <p className="alert-cause">{`原因: ${failure.message}`}</p>
        </div>
      )}
    </>
  );
}
