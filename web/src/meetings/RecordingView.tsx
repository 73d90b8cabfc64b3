// The running recording: clock, the two voice meters, the title, stop, bookmark, mini window and
// every warning the core raises.
import { useEffect, useRef, useState, type ReactElement } from "react";
import { open_sound_settings, set_recording_title, show_mini_window, stop_recording } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { format_clock } from "../foundation/format";
import type { MeetingRecord, RecordingStatus, VoiceHealth } from "../foundation/types";
import { use_reduced_motion } from "../foundation/ui/media";
import { PageHead } from "../foundation/ui/PageHead";
import { use_alive } from "../foundation/use_alive";
import { BookmarkButton, level_percent, MeterBar, StopButton, use_bookmark } from "./recording_parts";

export const sound_threshold = 0.14;
export const sound_hold_ms = 3000;
export const voice_health_labels: Record<VoiceHealth, string> = {
  waiting: "確認中",
  heard: "録れています",
  silent: "音が届いていません",
};

function VoiceMeter({ id, label, level, health }: { id: string; label: string; level: number; health: VoiceHealth }): ReactElement {
  const reduced = use_reduced_motion();
  const loud_at = useRef<number | null>(null);
  const percent = level_percent(level);
  let sound = false;
  if (reduced) {
    const now = performance.now();
    if (level >= sound_threshold) loud_at.current = now;
    sound = loud_at.current !== null && now - loud_at.current < sound_hold_ms;
  } else {
    loud_at.current = null;
  }
  const state_text = sound ? "音が入っています" : "音が入っていません";
  const label_id = `meter-${id}-label`;
  return (
    <div className="meter" data-voice={id} data-reduced={reduced ? "true" : "false"}>
      <strong id={label_id}>{label}</strong>
      <MeterBar labelledBy={label_id} percent={percent} fill={reduced ? 0 : percent} valueText={reduced ? state_text : undefined} />
      {reduced && <span className="meter-state">{state_text}</span>}
      {(!reduced || health === "silent") && (
        <span className="meter-health" data-health={health}>
          {voice_health_labels[health]}
        </span>
      )}
    </div>
  );
}

export interface RecordingViewProps {
  status: RecordingStatus;
  title: string;
  onTitle: (title: string) => void;
  onStopped: (meeting: MeetingRecord) => void;
}

export function RecordingView({ status, title, onTitle, onStopped }: RecordingViewProps): ReactElement {
  const [stop_requested, set_stop_requested] = useState(false);
  const [problem, set_problem] = useState<string | null>(null);
  const [sound_failure, set_sound_failure] = useState<string | null>(null);
  const [mini_requested, set_mini_requested] = useState(false);
  const bookmark = use_bookmark(status);
  const alive = use_alive();
  useEffect(() => {
    document.getElementById("page-title")?.focus();
  }, []);
  const stopping = stop_requested || status.stopping;

  const save_title = async () => {
    try {
      await set_recording_title(title);
    } catch (failure) {
      console.error("会議の名前を保存できませんでした", failure);
      if (alive.current) set_problem(`会議の名前を保存できませんでした。${error_text(failure)}`);
    }
  };
  const stop = async () => {
    if (stopping) return;
    set_stop_requested(true);
    set_problem(null);
    try {
      const meeting = await stop_recording(title);
      // Told also when this view has already gone (the status showed the recording ended first):
      // the choice for the stopped meeting opens all the same.
      onStopped(meeting);
    } catch (failure) {
      console.error("録音を止められませんでした", failure);
      if (!alive.current) return;
      set_problem(`録音を止められませんでした。もう一度「停止」を押してください。${error_text(failure)}`);
      set_stop_requested(false);
    }
  };
  const mini = async () => {
    if (stopping || mini_requested) return;
    set_mini_requested(true);
    set_problem(null);
    try {
      await show_mini_window();
    } catch (failure) {
      console.error("ミニ表示にできませんでした", failure);
      if (alive.current) set_problem(`ミニ表示にできませんでした。${error_text(failure)}`);
    }
    if (alive.current) set_mini_requested(false);
  };
  const sound_settings = async () => {
    set_sound_failure(null);
    try {
      await open_sound_settings();
    } catch (failure) {
      console.error("サウンドの設定を開けませんでした", failure);
      if (alive.current) set_sound_failure(error_text(failure));
    }
  };

  return (
    <section className="page" data-view="recording" aria-labelledby="page-title">
      <PageHead title="録音中" titleClass="rec-mark" />
      <div className="rec-panel rec-recording">
        <p className="rec-time">
          <span className="visually-hidden">経過時間 </span>
          {format_clock(status.elapsed_seconds)}
        </p>
        <div className="meters">
          <VoiceMeter id="own" label="自分" level={status.own_voice_level} health={status.own_voice_health} />
          <VoiceMeter id="remote" label="相手" level={status.remote_voice_level} health={status.remote_voice_health} />
        </div>
        <div className="field">
          <label htmlFor="meeting-title">会議の名前</label>
          <input
            id="meeting-title"
            type="text"
            maxLength={100}
            autoComplete="off"
            value={title}
            placeholder={status.title_is_provisional ? status.title : "空のままなら日時から付けます"}
            onChange={(e) => onTitle(e.target.value)}
            onBlur={() => void save_title()}
          />
          <small>空のままなら、日時から名前を付けます。</small>
        </div>
        {status.error !== null && (
          <div className="alert">
            <p>{status.error}</p>
            <p className="alert-cause">ここまでの録音は残っています。「停止」を押して、会議の一覧に戻ってください。</p>
          </div>
        )}
        <div role="alert" className="rec-problem">
          {problem !== null && <p className="alert-line">{problem}</p>}
        </div>
        <div className="rec-actions">
          <StopButton stopping={stopping} onStop={() => void stop()} />
          <BookmarkButton stopping={stopping} bookmark={bookmark} onProblem={set_problem} />
          <button
            type="button"
            className="button button-secondary button-mini"
            aria-disabled={stopping || mini_requested}
            onClick={() => void mini()}
          >
            ミニ表示
          </button>
        </div>
        <p role="status" className="rec-bookmark-note">
          {bookmark.note?.text ?? ""}
        </p>
        <div role="status" className="rec-notices">
          {status.own_voice_health === "silent" && (
            <div className="alert alert-warn" data-notice="own-silent">
              <p>自分の声が届いていません（30 秒以上、音が入っていません）。</p>
              <p className="alert-cause">
                マイクがミュートになっていないか、選んでいるマイクが合っているかを確かめてください。
                ソルベダの設定の「マイク」でマイクを選んでいるときは、設定で選び直してください（次の録音から使います）。選んでいないときは、デスクトップのサウンド設定で選び直すと、ソルベダは選び直したマイクへ自動で移ります。
              </p>
              <button type="button" className="button button-secondary" onClick={() => void sound_settings()}>
                マイクの再選択
              </button>
              {sound_failure !== null && <p className="alert-cause">{sound_failure}</p>}
            </div>
          )}
          {status.remote_voice_health === "silent" && (
            <div className="alert alert-warn" data-notice="remote-silent">
              <p>相手の声が届いていません（2 分以上、音が入っていません）。</p>
              <p className="alert-cause">
                会議アプリが音を出す先と、デスクトップが音を出す先（既定の出力）が同じかを確かめてください。
                相手が黙っているだけのときは、そのままで構いません。
              </p>
            </div>
          )}
          {status.device_notices.map((text) => (
            <div key={text} className="alert alert-warn" data-notice="device-moved">
              <p>{text}</p>
            </div>
          ))}
          {status.bookmark_key_notice !== null && (
            <div className="alert alert-warn" data-notice="bookmark-key">
              <p>{status.bookmark_key_notice}</p>
            </div>
          )}
          {status.bookmark_refusal !== null && (
            <div className="alert alert-warn" data-notice="bookmark-full">
              <p>{status.bookmark_refusal}</p>
            </div>
          )}
          {status.low_disk_minutes !== null && (
            <div className="alert alert-warn" data-notice="low-disk">
              <p>空き容量が残り約 {status.low_disk_minutes} 分ぶんです。</p>
              <p className="alert-cause">なくなる前に自動で止めて、ここまでの録音を残します。不要なファイルを消して空きを作ってください。</p>
            </div>
          )}
        </div>
      </div>
    </section>
  );
}
