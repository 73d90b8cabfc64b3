// What to do with a recorded meeting: process now or at a time, and how many voices to tell apart;
// and the view of a meeting whose processing is scheduled.
import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import { use_ai_parts } from "../foundation/ai_parts";
import { cancel_schedule, get_ai_parts, get_meeting, schedule_processing, start_processing } from "../foundation/commands";
import { use_focus_requests } from "../foundation/focus_targets";
import { download_begun, format_length_words } from "../foundation/format";
import { use_load } from "../foundation/load";
import type { MeetingCallbacks } from "../foundation/frame_types";
import { is_clock_time, schedule_day_label, schedule_text } from "../foundation/helpers";
import { people_label } from "../foundation/speakers";
import { people_choices } from "../foundation/tables";
import type { MeetingRecord, PartsState, SettingsView } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { RenameButton } from "../foundation/ui/dialogs";
import { PageHead } from "../foundation/ui/PageHead";
import { TimeField } from "../foundation/ui/TimeField";
import { use_action } from "../foundation/use_action";
import { use_alive } from "../foundation/use_alive";
import { ViewHead } from "./ViewHead";

export const scheduled_poll_ms = 1000;


function focus_heading() {
  document.getElementById("page-title")?.focus();
}

export function people_note(people: number, imported: boolean): string {
  if (people === 0) return "人数が多めに分かれることがあります。あとで同じ人をまとめられます。";
  if (people === 1)
    return imported
      ? "声では分けません。発言は 1 つの「話し手」になります。"
      : "声では分けません。相手の発言は 1 つの「相手」になります。";
  return "";
}

export interface ChooseViewProps {
  meeting: MeetingRecord;
  justStopped: boolean;
  imported: boolean;
  notice: string | null;
  settings: SettingsView | null;
  callbacks: MeetingCallbacks;
}

export function ChooseView({ meeting, justStopped, imported, notice, settings, callbacks }: ChooseViewProps): ReactElement {
  const [title, set_title] = useState(meeting.title);
  const [way, set_way] = useState<"now" | "later">("now");
  const [typed, set_typed] = useState<string | null>(null);
  const [people, set_people] = useState(0);
  // Held once the meeting is handed on; released when the AI parts stop it here.
  const going = use_action({ hold: true });
  const busy = going.busy;
  const [lead, set_lead] = useState("");
  const [parts_problem, set_parts_problem] = useState<PartsState | null>(null);
  const primary = useRef<HTMLButtonElement>(null);
  const alive = use_alive();
  const parts = use_ai_parts();
  useEffect(focus_heading, []);
  const file = meeting.form === "file";
  const time = typed ?? settings?.default_finish_time ?? "";
  const renamed = (m: MeetingRecord) => {
    set_title(m.title);
    callbacks.rename(m);
  };
  const rename = <RenameButton meeting={{ id: meeting.id, title }} onRename={renamed} />;
  const fresh = justStopped || imported;

  const go = async () => {
    let stopped = false;
    const lead = way === "later" ? "整形処理を予約できませんでした。" : "整形処理を始められませんでした。";
    const handed = await going.run(async () => {
      set_parts_problem(null);
      set_lead(lead);
      let state: PartsState | null = null;
      try {
        state = await get_ai_parts();
      } catch (rejection) {
        console.error("AI モデルの状態を読み込めませんでした", rejection);
      }
      if (!alive.current) return;
      if (state !== null && !state.ready && !(way === "later" && download_begun(state))) {
        stopped = true;
        set_parts_problem(state);
        return;
      }
      if (way === "later") callbacks.scheduled(await schedule_processing(meeting.id, time, people));
      else callbacks.processing(await start_processing(meeting.id, people));
    }, lead.slice(0, -1));
    if (handed && stopped) {
      going.release();
      primary.current?.focus();
    }
  };
  const failure = going.error === null ? null : { lead, cause: going.error };

  const disabled = busy || (way === "later" && !is_clock_time(time));
  const importing_note = way === "later" && parts.status !== null && download_begun(parts.status);
  return (
    <section className="page" data-view="choose" aria-labelledby="page-title">
      <PageHead className="title-row" titleClass={fresh ? "ok-mark" : undefined} title={justStopped ? "録音停止" : imported ? "読み込み完了" : title}>
        {!fresh && rename}
      </PageHead>
      {notice !== null && (
        <div role="alert" className="alert alert-warn stop-notice">
          <p>{notice}</p>
        </div>
      )}
      <dl className="facts">
        {fresh && (
          <div>
            <dt>会議の名前</dt>
            {/* The rename button belongs to the name's value: a term list holds terms and values only. */}
            <dd className="title-row">
              <span>{title}</span>
              {rename}
            </dd>
          </div>
        )}
        <div>
          <dt>{file ? "音声の長さ" : "録音の長さ"}</dt>
          <dd>{format_length_words(meeting.duration_seconds)}</dd>
        </div>
      </dl>
      <fieldset className="choices" role="radiogroup">
        <legend className="visually-hidden">整形処理のタイミング</legend>
        <label className="choice">
          <input type="radio" name="finish-way" checked={way === "now"} onChange={() => set_way("now")} />
          <span className="choice-text">
            <span className="choice-name">今すぐ整形処理</span>
            <span className="choice-note">
              1 時間の会議で、整形処理に約 1〜2 時間半かかります（検証機での目安。パソコンで別の作業をしているほど長くなります）。
            </span>
          </span>
        </label>
        <div className="choice" onClick={() => set_way("later")}>
          <input
            type="radio"
            name="finish-way"
            id="finish-way-later"
            checked={way === "later"}
            onChange={() => set_way("later")}
          />
          <span className="choice-text">
            <label className="choice-name" htmlFor="finish-way-later">
              時刻を指定して整形処理
            </label>
            <span className="choice-when">
              <TimeField
                id="finish-time"
                label="整形処理を始める時刻"
                value={time}
                initialPreview={settings?.default_finish_start ?? null}
                onChange={(v) => {
                  set_typed(v);
                  set_way("later");
                }}
              />
            </span>
            <span className="choice-note">既定は設定で変えられます。</span>
          </span>
        </div>
        {importing_note && (
          <p role="status" data-notice="parts-importing">
            AI モデルをダウンロードしている途中です。この時刻までにダウンロードが終わっていないと、この会議の整形処理は「AI
            モデルが、まだそろっていません」で失敗になります。ダウンロードしたあと、「再試行（続きから）」で続けられます。
          </p>
        )}
      </fieldset>
      <div className="people-choice">
        <label className="people-label" htmlFor="finish-people">
          {file ? "話している人数" : "相手側の人数"}
        </label>
        <select id="finish-people" className="select-input" value={people} onChange={(e) => set_people(Number(e.target.value))}>
          {[0, ...people_choices].map((n) => (
            <option key={n} value={n}>
              {people_label(n)}
            </option>
          ))}
        </select>
        <p role="status" className="choice-note" data-notice="people">
          {people_note(people, file)}
        </p>
      </div>
      <div className="finish-actions">
        <button
          type="button"
          ref={primary}
          className="button button-primary"
          aria-disabled={disabled}
          onClick={() => {
            if (!disabled) void go();
          }}
        >
          {way === "now" ? "整形処理開始" : "整形処理の予約"}
        </button>
        <button type="button" className="button button-quiet" onClick={callbacks.back}>
          あとで決める
        </button>
      </div>
      <div role="alert" className="choose-problem">
        {parts_problem !== null && (
          <div className="alert alert-warn" data-notice="parts-missing">
            <p>
              {parts_problem.state === "downloading"
                ? "AI モデルをダウンロードしている途中なので、まだ整形処理を始められません。終わってから、もう一度押してください。"
                : "AI モデルが、まだこのパソコンにありません。ダウンロードしてから、もう一度押してください。"}
            </p>
            <button type="button" className="button button-secondary" onClick={() => callbacks.open_settings("process")}>
              設定の「AI モデル」
            </button>
          </div>
        )}
        {failure !== null && <CauseAlert bare lead={failure.lead} cause={failure.cause} />}
      </div>
    </section>
  );
}

export interface ScheduledViewProps {
  meeting: MeetingRecord;
  callbacks: MeetingCallbacks;
}

export function ScheduledView({ meeting, callbacks }: ScheduledViewProps): ReactElement {
  const [copy, set_copy] = useState(meeting);
  const [editing, set_editing] = useState(false);
  const [edit_time, set_edit_time] = useState(meeting.scheduled?.time ?? "");
  // Held once the meeting is handed on; released when the change keeps it here.
  const acting = use_action({ hold: true });
  const busy = acting.busy;
  const [lead, set_lead] = useState("");
  const moved = useRef(false);
  const alive = use_alive();
  const focus = use_focus_requests();
  const route = useRef(callbacks.route);
  route.current = callbacks.route;
  useEffect(focus_heading, []);
  useEffect(() => {
    if (editing) document.getElementById("schedule-time")?.focus();
  }, [editing]);

  const read = useCallback(() => get_meeting(meeting.id), [meeting.id]);
  const { show } = use_load(read, {
    log: "会議の状態を読み込めませんでした",
    keep_on_failure: true,
    poll: () => scheduled_poll_ms,
    poll_first: true,
    landed: (answer) => {
      if (moved.current || answer === null) return;
      if (answer.status === "scheduled" && answer.scheduled) set_copy(answer);
      else {
        moved.current = true;
        route.current(answer);
      }
    },
  });

  const run = async (next_lead: string, call: () => Promise<MeetingRecord>, stay: boolean) => {
    let kept = false;
    const done = await acting.run(async () => {
      set_lead(next_lead);
      const answer = await call();
      if (!alive.current || moved.current) return;
      if (stay) {
        kept = true;
        // A poll sent before the change would show the old time again.
        show(answer);
        set_copy(answer);
        set_editing(false);
      } else {
        moved.current = true;
        callbacks.route(answer);
      }
    }, next_lead.slice(0, -1));
    if (done && kept) {
      acting.release();
      focus.request("change");
    }
  };
  const failure = acting.error === null ? null : { lead, cause: acting.error };

  const label = copy.scheduled ?? null;
  return (
    <section className="page" data-view="scheduled" aria-labelledby="page-title">
      <ViewHead
        meeting={copy}
        onBack={callbacks.back}
        onRename={(m) => {
          set_copy((c) => ({ ...c, title: m.title }));
          callbacks.rename(m);
        }}
        state={label !== null ? schedule_text(label) : "整形処理予定"}
        stateClass="scheduled-state"
      />
      <div className="processing-notes">
        <p className="processing-remaining">
          {label !== null ? `${schedule_day_label(label)} ${label.time} に整形処理を始めます` : "予定を読み込んでいます"}
        </p>
        <p className="muted">
          その時刻にパソコンの電源が入っていて、ソルベダが動いていれば始めます（タスクトレイにあれば大丈夫です）。
          時刻を過ぎてから起動したときは、すぐ始めます。
        </p>
      </div>
      <div className="processing-actions">
        <button
          type="button"
          className="button button-primary"
          aria-disabled={busy}
          onClick={() => void run("整形処理を始められませんでした。", () => start_processing(meeting.id, null), false)}
        >
          今すぐ整形処理
        </button>
        <button
          type="button"
          ref={focus.target("change")}
          className="button button-secondary"
          aria-disabled={busy}
          aria-expanded={editing}
          aria-controls={editing ? "schedule-editor" : undefined}
          onClick={() => {
            if (busy) return;
            if (editing) document.getElementById("schedule-time")?.focus();
            else {
              set_edit_time(label?.time ?? edit_time);
              set_editing(true);
            }
          }}
        >
          時刻の変更
        </button>
        <button type="button" className="button button-secondary" onClick={callbacks.back}>
          会議の一覧に戻る
        </button>
        <button
          type="button"
          className="button button-quiet processing-cancel"
          aria-disabled={busy}
          onClick={() => void run("予定を取り消せませんでした。", () => cancel_schedule(meeting.id), false)}
        >
          予定の取消
        </button>
      </div>
      {editing && (
        <div id="schedule-editor" className="time-edit">
          <TimeField id="schedule-time" label="整形処理を始める時刻" value={edit_time} initialPreview={label} onChange={set_edit_time} />
          <button
            type="button"
            className="button button-secondary"
            aria-disabled={busy || !is_clock_time(edit_time)}
            onClick={() =>
              is_clock_time(edit_time) &&
              void run("時刻を変えられませんでした。", () => schedule_processing(meeting.id, edit_time, null), true)}
          >
            時刻の確定
          </button>
          <button
            type="button"
            className="button button-quiet"
            aria-disabled={busy}
            onClick={() => {
              if (busy) return;
              set_editing(false);
              focus.request("change");
            }}
          >
            キャンセル
          </button>
        </div>
      )}
      <div role="alert" className="scheduled-problem">
        {failure !== null && <CauseAlert bare lead={failure.lead} cause={failure.cause} />}
      </div>
    </section>
  );
}
