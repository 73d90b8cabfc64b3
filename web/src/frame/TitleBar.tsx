// The main window's own title bar: name, the running recording, and the window buttons.
import type { ReactElement } from "react";
import icon from "../../../resources/icons/32x32.png";
import { close_window, DRAG_REGION_ATTRIBUTE, minimize_window, toggle_maximize_window } from "../foundation/bridge";
import { format_clock } from "../foundation/format";
import type { RecordingStatus } from "../foundation/types";
import { missing_voice_text } from "./recording_status";

const drag_region = { [DRAG_REGION_ATTRIBUTE]: "" };

export function run_window_operation(operation: () => Promise<unknown>): void {
  let pending: Promise<unknown>;
  try {
    pending = operation();
  } catch (failure) {
    pending = Promise.reject(failure);
  }
  pending.catch((failure) => console.error("ウィンドウの操作に失敗しました", failure));
}

const controls: readonly { label: string; run: () => Promise<unknown>; close?: boolean; icon: ReactElement }[] = [
  { label: "最小化", run: minimize_window, icon: <path d="M0 5.5H10" /> },
  { label: "最大化または元に戻す", run: toggle_maximize_window, icon: <rect x="0.5" y="0.5" width="9" height="9" /> },
  {
    label: "閉じる（タスクトレイに残ります）",
    run: close_window,
    close: true,
    icon: <path d="M0.5 0.5L9.5 9.5M9.5 0.5L0.5 9.5" />,
  },
];

export function TitleBar({ recording, onOpenRecording }: { recording: RecordingStatus | null; onOpenRecording: () => void }): ReactElement {
  const missing = recording ? missing_voice_text(recording) : "";
  return (
    <header className="titlebar" {...drag_region}>
      <div className="titlebar-name" {...drag_region}>
        <img src={icon} alt="" width={20} height={20} draggable={false} />
        <span>ソルベダ</span>
      </div>
      {recording !== null && (
        <button type="button" className="titlebar-rec rec-mark" title="録音中の画面" onClick={onOpenRecording}>
          録音中
          <span className="titlebar-rec-time">{format_clock(recording.elapsed_seconds)}</span>
          {missing !== "" && <span className="titlebar-rec-warn">{missing}が届いていません</span>}
        </button>
      )}
      <div className="window-controls">
        {controls.map((control) => (
          <button
            key={control.label}
            type="button"
            className={control.close ? "window-control window-control-close" : "window-control"}
            aria-label={control.label}
            title={control.label}
            onClick={() => run_window_operation(control.run)}
          >
            <svg viewBox="0 0 10 10" aria-hidden="true">
              {control.icon}
            </svg>
          </button>
        ))}
      </div>
    </header>
  );
}
