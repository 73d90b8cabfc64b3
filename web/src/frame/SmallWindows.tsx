// The two small windows: the recording bar that stands in for the main window, and the meeting
// prompt that offers to start or stop a recording.
import { useEffect, useState, type ReactElement } from "react";
import { DRAG_REGION_ATTRIBUTE } from "../foundation/bridge";
import { dismiss_meeting_prompt, expand_window, meeting_prompt, start_recording, stop_recording } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { format_clock } from "../foundation/format";
import { use_load } from "../foundation/load";
import { ready_value } from "../foundation/loading";
import type { MeetingPromptKind, VoiceHealth } from "../foundation/types";
import { use_action } from "../foundation/use_action";
import { BookmarkButton, level_percent, MeterBar, StopButton, use_bookmark } from "../meetings/recording_parts";
import { use_recording_status } from "./recording_status";

export const mini_idle_poll_ms = 2000;
export const prompt_poll_ms = 500;
export const prompt_started_text = "会議が始まったようです";
export const prompt_ended_text = "会議が終わったようです";

const drag = { [DRAG_REGION_ATTRIBUTE]: "" };

function MiniMeter({ id, label, level, health }: { id: string; label: string; level: number; health: VoiceHealth }): ReactElement {
  const label_id = `mini-meter-${id}-label`;
  const percent = level_percent(level);
  const warning = `${label}の声が届いていません`;
  return (
    <span className="mini-meter" {...drag}>
      <strong id={label_id} {...drag}>
        {label}
      </strong>
      <MeterBar labelledBy={label_id} percent={percent} fill={percent} />
      <span className="mini-warn-slot" {...drag}>
        {health === "silent" && (
          <span className="mini-warn" title={warning} {...drag}>
            <span aria-hidden="true">!</span>
            <span className="visually-hidden">{warning}</span>
          </span>
        )}
      </span>
    </span>
  );
}

export function MiniWindow(): ReactElement {
  const { status } = use_recording_status(undefined, mini_idle_poll_ms);
  const [problem, set_problem] = useState<string | null>(null);
  const stopper = use_action();
  const bookmark = use_bookmark(status, "! しおりは 200 個まで");
  const stopping = stopper.busy || (status?.stopping ?? false);

  // The failure joins the window's one problem line, which the bookmark and expand buttons share.
  const stop = async () => {
    if (stopping) return;
    await stopper.run(async () => {
      set_problem(null);
      try {
        await stop_recording(null);
      } catch (failure) {
        console.error("録音を止められませんでした", failure);
        set_problem(`止められませんでした。${error_text(failure)}`);
      }
    });
  };
  const expand = async () => {
    set_problem(null);
    try {
      await expand_window();
    } catch (failure) {
      console.error("大きくできませんでした", failure);
      set_problem(`大きくできませんでした。${error_text(failure)}`);
    }
  };

  const note = bookmark.note;
  return (
    <div className="mini" {...drag}>
      <p className="mini-rec rec-mark" {...drag}>
        録音中
        <span className="mini-time" {...drag}>
          <span className="visually-hidden">経過時間 </span>
          {format_clock(status?.elapsed_seconds ?? 0)}
        </span>
      </p>
      {problem !== null ? (
        <p role="alert" className="mini-problem" {...drag}>
          {problem}
        </p>
      ) : note === null ? (
        <span className="mini-meters" {...drag}>
          <MiniMeter id="own" label="自分" level={status?.own_voice_level ?? 0} health={status?.own_voice_health ?? "waiting"} />
          <MiniMeter
            id="remote"
            label="相手"
            level={status?.remote_voice_level ?? 0}
            health={status?.remote_voice_health ?? "waiting"}
          />
          {status != null && status.low_disk_minutes !== null && (
            <span className="mini-disk" data-notice="low-disk" {...drag}>
              <span aria-hidden="true">!</span> 空き残り約 {status.low_disk_minutes} 分
            </span>
          )}
        </span>
      ) : (
        <p className="mini-note" data-kind={note.kind} aria-hidden="true" {...drag}>
          {note.text}
        </p>
      )}
      <p role="status" className="visually-hidden">
        {note?.text ?? ""}
      </p>
      <div className="mini-actions" {...drag}>
        <BookmarkButton stopping={stopping} bookmark={bookmark} onProblem={set_problem} />
        <StopButton stopping={stopping} onStop={() => void stop()} />
        <button type="button" className="button button-secondary button-expand" onClick={() => void expand()}>
          元のサイズ
        </button>
      </div>
    </div>
  );
}

// Read while the window is shown; each showing starts afresh, so that an answer from before the
// window was hidden never shows.
export function use_meeting_prompt(): MeetingPromptKind | null {
  const [shown, set_shown] = useState(() => ({ visible: document.visibilityState === "visible", count: 0 }));
  useEffect(() => {
    const follow = () => {
      const visible = document.visibilityState === "visible";
      set_shown((last) => (last.visible === visible ? last : { visible, count: last.count + 1 }));
    };
    document.addEventListener("visibilitychange", follow);
    return () => document.removeEventListener("visibilitychange", follow);
  }, []);
  const { load } = use_load(shown.visible ? meeting_prompt : null, {
    log: "会議の問いかけを読み込めませんでした",
    keep_on_failure: true,
    poll: () => prompt_poll_ms,
    reset_on: shown.count,
  });
  return shown.visible ? ready_value(load) : null;
}

const dismiss = () =>
  dismiss_meeting_prompt().catch((failure) => console.error("問いかけを閉じられませんでした", failure));

export function MeetingPromptWindow(): ReactElement {
  const kind = use_meeting_prompt();
  // A new prompt is a new guard: a press on it is let in even while the last one's call runs.
  const acting = use_action({}, kind);
  const busy = acting.busy;
  const lead = kind === "started" ? "録音を始められませんでした" : "録音を止められませんでした";
  const problem = acting.error === null ? null : `${lead}。${acting.error}`;

  const act = async () => {
    if (kind === null) return;
    await acting.run(async () => {
      if (kind === "started") await start_recording();
      else await stop_recording(null);
      void dismiss();
    }, lead);
  };

  return (
    <div
      className="prompt"
      data-prompt={kind ?? undefined}
      data-problem={problem !== null ? "true" : undefined}
     
    >
      <p role="status" className="prompt-text">
        {kind === "started" ? prompt_started_text : kind === "ended" ? prompt_ended_text : ""}
      </p>
      <p role="alert" className="prompt-problem">
        {problem ?? ""}
      </p>
      {kind !== null && (
        <div className="prompt-actions">
          {kind === "started" ? (
            <button type="button" className="button button-primary button-record" aria-disabled={busy} onClick={() => void act()}>
              {busy ? "開始中" : "録音開始"}
            </button>
          ) : (
            <button type="button" className="button button-primary button-stop" aria-disabled={busy} onClick={() => void act()}>
              {busy ? "停止中" : "停止"}
            </button>
          )}
          <button type="button" className="button button-quiet" onClick={() => void dismiss()}>
            閉じる
          </button>
        </div>
      )}
    </div>
  );
}
