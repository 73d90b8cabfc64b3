// A meeting being processed or waiting for its turn, and a meeting whose processing failed.
import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import { cancel_processing, get_meeting, processing_status, retry_processing } from "../foundation/commands";
import { format_remaining_range } from "../foundation/format";
import { use_load } from "../foundation/load";
import { stage_state_text } from "../foundation/helpers";
import { stage_labels } from "../foundation/tables";
import type { MeetingRecord, ProcessingFailure, ProcessingStatus, StageProgress } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { use_action } from "../foundation/use_action";
import { use_alive } from "../foundation/use_alive";
import type { MeetingCallbacks } from "../foundation/frame_types";
import { ViewHead } from "./ViewHead";

export const processing_poll_ms = 1000;

export const stage_percent = (progress: number): number =>
  Math.floor(Math.min(1, Math.max(0, Number.isFinite(progress) ? progress : 0)) * 100 + 1e-9);

export function failure_resume_text(failure: ProcessingFailure | null): string {
  if (failure === null) return "録音は残っています。保存してある結果があれば使って、続きから始めます。";
  if (!failure.recording_kept) return "この会議の録音のファイルは、もう残っていません。";
  if (failure.transcript_saved)
    return `録音と文字起こしは残っています。文字起こしはやり直さず、${stage_labels[failure.stage]}から続けます。`;
  return "録音は残っています。文字起こしからもう一度始めます。";
}

function StageList({ stages, bars }: { stages: readonly StageProgress[]; bars: boolean }): ReactElement {
  return (
    <ol className="stages" aria-label="整形処理の段階">
      {stages.map((stage, i) => {
        const label = stage_labels[stage.stage];
        const percent = stage_percent(stage.progress);
        return (
          <li key={stage.stage} className="stage" data-state={stage.state}>
            <span className="stage-mark" aria-hidden="true">
              {stage.state === "done" || stage.state === "failed" ? "" : i + 1}
            </span>
            <span className="stage-body">
              <span className="stage-label">{label}</span>
              {bars && stage.state === "running" && (
                <span
                  className="stage-bar"
                  role="progressbar"
                  aria-label={`${label}の進み具合`}
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={percent}
                >
                  <span className="stage-bar-fill" style={{ width: `${percent}%` }} />
                </span>
              )}
            </span>
            <span className="stage-words">{stage_state_text(stage)}</span>
          </li>
        );
      })}
    </ol>
  );
}

function Head({
  meeting,
  callbacks,
  state,
  state_class,
}: {
  meeting: MeetingRecord;
  callbacks: MeetingCallbacks;
  state: string;
  state_class: string;
}): ReactElement {
  const [title, set_title] = useState(meeting.title);
  useEffect(() => set_title(meeting.title), [meeting.title]);
  return (
    <ViewHead
      meeting={{ id: meeting.id, title }}
      onBack={callbacks.back}
      onRename={(m) => {
        set_title(m.title);
        callbacks.rename(m);
      }}
      state={state}
      stateClass={state_class}
    />
  );
}

// One poll's answer: the running job's status when it is this meeting's, else the meeting itself.
type Progress = { status: ProcessingStatus } | { record: MeetingRecord | null };

export function ProcessingView({ meeting, callbacks }: { meeting: MeetingRecord; callbacks: MeetingCallbacks }): ReactElement {
  const [status, set_status] = useState<ProcessingStatus | null>(null);
  const [queued, set_queued] = useState(meeting.status === "queued");
  // Stays cancelling after the answer: the poll or the route hands the view on.
  const cancelling_action = use_action({ hold: true });
  const cancel_failure = cancelling_action.error;
  const ended = useRef(false);
  const alive = use_alive();
  const route = useRef(callbacks.route);
  route.current = callbacks.route;

  useEffect(() => {
    document.getElementById("page-title")?.focus();
  }, []);

  const read = useCallback(
    async (current: () => boolean): Promise<Progress> => {
      const answer = await processing_status();
      if (answer !== null && answer.meeting_id === meeting.id) return { status: answer };
      return { record: current() && !ended.current ? await get_meeting(meeting.id) : null };
    },
    [meeting.id],
  );
  use_load(read, {
    log: "整形処理の進み具合を読み込めませんでした",
    keep_on_failure: true,
    poll: () => processing_poll_ms,
    landed: (progress) => {
      if (ended.current) return;
      if ("status" in progress) {
        set_status(progress.status);
        set_queued(false);
        return;
      }
      const record = progress.record;
      if (record === null) return;
      // A queued meeting stays here: it is still this view's to follow.
      if (record.status === "queued") set_queued(true);
      else if (record.status !== "processing") {
        ended.current = true;
        route.current(record);
      }
    },
  });

  const cancelling = cancelling_action.busy || (status?.cancelling ?? false);
  const cancel = async () => {
    if (cancelling) return;
    await cancelling_action.run(async () => {
      const record = await cancel_processing(meeting.id);
      if (!alive.current || ended.current) return;
      if (record.status !== "processing" && record.status !== "queued") {
        ended.current = true;
        route.current(record);
      }
      // Otherwise the running job winds down: the view stays cancelling until the poll hands it on.
    }, "整形処理を取り消せませんでした");
  };

  const running = status?.stages.find((s) => s.state === "running");
  const state = queued ? (cancelling ? "取り消しています…" : "順番待ち") : cancelling ? "中止しています…" : "整形処理中";
  return (
    <section className="page" data-view="processing" aria-labelledby="page-title">
      <Head meeting={meeting} callbacks={callbacks} state={state} state_class={queued ? "queued-state" : "processing-state"} />
      {queued && (
        <div className="processing-notes">
          <p className="processing-remaining">順番を待っています</p>
          <p className="muted">いま別の会議を整形処理しています。終わったら、この会議の整形処理が自動で始まります。</p>
        </div>
      )}
      {!queued && <StageList stages={status?.stages ?? []} bars />}
      <p role="status" className="visually-hidden">
        {running !== undefined ? `いま、${stage_labels[running.stage]}の段階です` : ""}
      </p>
      {!queued && (
        <div className="processing-notes">
          <p className="processing-remaining">
            {status === null
              ? "進み具合を読み込んでいます"
              : status.remaining === null
                ? format_remaining_range(null)
                : `${format_remaining_range(status.remaining)}（目安）`}
          </p>
          <p className="muted">
            {status?.paused
              ? "録音を始めたので、整形処理をいったん止めています。録音を止めると、続きから進みます。"
              : "整形処理中はパソコンが重くなることがあります。ほかの作業は続けられます。"}
          </p>
        </div>
      )}
      <div className="processing-actions">
        <button type="button" className="button button-secondary" onClick={callbacks.back}>
          会議の一覧に戻る
        </button>
        <button type="button" className="button button-quiet processing-cancel" aria-disabled={cancelling} onClick={() => void cancel()}>
          {queued ? "順番待ちの取消" : "整形処理の中止"}
        </button>
      </div>
      <div role="alert" className="processing-problem">
        {cancel_failure !== null && (
          <CauseAlert bare lead={queued ? "順番待ちをやめられませんでした。" : "整形処理を取り消せませんでした。"} cause={cancel_failure} />
        )}
      </div>
    </section>
  );
}

export interface FailedViewProps {
  meeting: MeetingRecord;
  failure: ProcessingFailure | null;
  callbacks: MeetingCallbacks;
}

export function FailedView({ meeting, failure, callbacks }: FailedViewProps): ReactElement {
  // Stays busy after a success: the processing view takes over.
  const retrying = use_action({ hold: true });
  const retry_failure = retrying.error;
  useEffect(() => {
    document.getElementById("page-title")?.focus();
  }, []);
  const retry = async () => {
    const answer: { record?: MeetingRecord } = {};
    const done = await retrying.run(async () => {
      answer.record = await retry_processing(meeting.id);
    }, "整形処理をやり直せませんでした");
    if (done && answer.record !== undefined) callbacks.processing(answer.record);
  };
  return (
    <section className="page failed-page" data-view="failed" aria-labelledby="page-title">
      <Head meeting={meeting} callbacks={callbacks} state="失敗" state_class="failed-state" />
      {failure !== null && <StageList stages={failure.stages} bars={false} />}
      <div role="alert" className="alert failure-box">
        <p>
          {failure !== null ? (
            <>
              <strong>{stage_labels[failure.stage]}</strong>の段で止まりました。
            </>
          ) : (
            "整形処理が止まりました。"
          )}
        </p>
        <p className="alert-cause">{failure?.reason != null ? `原因: ${failure.reason}` : "原因を読み込めませんでした"}</p>
        <p className="failed-note">{failure_resume_text(failure)}</p>
      </div>
      <div className="processing-actions">
        {/* Without its recording a retry has nothing to start from. */}
        {(failure === null || failure.recording_kept) && (
          <button type="button" className="button button-primary" aria-disabled={retrying.busy} onClick={() => void retry()}>
            再試行（続きから）
          </button>
        )}
        {failure?.transcript_saved && (
          <button type="button" className="button button-secondary" onClick={() => callbacks.read_transcript(meeting)}>
            文字起こしの表示
          </button>
        )}
        <button type="button" className="button button-quiet" onClick={() => callbacks.show_help(meeting, failure)}>
          対処方法
        </button>
      </div>
      <div role="alert" className="retry-problem">
        {retry_failure !== null && <CauseAlert bare lead="整形処理をやり直せませんでした。" cause={retry_failure} />}
      </div>
    </section>
  );
}
