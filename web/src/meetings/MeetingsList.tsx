// The meetings page: every meeting, newest first, with search, recording start, import and delete.
import { useCallback, useMemo, useRef, useState, type ReactElement } from "react";
import { delete_meeting, list_meetings, start_recording } from "../foundation/commands";
import { page_title, use_focus_requests } from "../foundation/focus_targets";
import { use_load } from "../foundation/load";
import { ready_value } from "../foundation/loading";
import type { DetailTarget, HitPiece, MeetingRecord, SearchHit } from "../foundation/types";
import { ConfirmDialog } from "../foundation/ui/dialogs";
import { PageHead } from "../foundation/ui/PageHead";
import { use_action } from "../foundation/use_action";
import { MeetingSearchBox, use_meeting_search } from "./MeetingSearch";
import { MeetingTable, type TableRow } from "./MeetingTable";
import { ImportButton, ImportStatus, use_recording_import, type ImportProblem } from "./RecordingImport";

export const list_poll_ms = 2000;

export const recording_steps = [
  { title: "録音開始", detail: "会議の前にボタンを押します。自分の声と相手の声を、別々に録音します。" },
  { title: "会議", detail: "会議中は録音だけです。画面を見ていなくて大丈夫です。" },
  { title: "停止と整形処理", detail: "終わったら止めて、今すぐ整形処理するか、時刻を指定して整形処理します。" },
] as const;

const changes_by_itself = (m: MeetingRecord): boolean =>
  m.status === "scheduled" || m.status === "processing" || m.status === "queued";

const same_label = (a: MeetingRecord["scheduled"], b: MeetingRecord["scheduled"]): boolean =>
  a === b || (a != null && b != null && a.at === b.at && a.time === b.time && a.day === b.day && a.date === b.date);

const same_record = (a: MeetingRecord, b: MeetingRecord): boolean =>
  a.id === b.id &&
  a.title === b.title &&
  a.started_at === b.started_at &&
  a.duration_seconds === b.duration_seconds &&
  a.status === b.status &&
  a.form === b.form &&
  same_label(a.scheduled ?? null, b.scheduled ?? null);

// The new list with every unchanged record taken from the old one, or the old list itself when
// nothing changed: rows whose record is the same object are not drawn again.
function reuse_records(old: readonly MeetingRecord[] | null, next: MeetingRecord[]): MeetingRecord[] {
  if (old === null || next === old) return next;
  const by_id = new Map(old.map((m) => [m.id, m]));
  let all_same = old.length === next.length;
  const out = next.map((m, i) => {
    const before = by_id.get(m.id);
    const kept = before !== undefined && same_record(before, m) ? before : m;
    if (kept !== old[i]) all_same = false;
    return kept;
  });
  return all_same ? (old as MeetingRecord[]) : out;
}

export function meetings_signature(list: readonly MeetingRecord[]): string {
  return list
    .map((m) => `${m.id}:${m.title}:${m.status === "completed" || m.status === "failed" ? m.status : "name"}`)
    .join("|");
}

export interface MeetingsListProps {
  onOpen: (meeting: MeetingRecord, target?: DetailTarget) => void;
  onRecordingStarted: () => void;
  onImported: (meeting: MeetingRecord) => void;
  // The import's problem, kept by the frame across the list's showings.
  importProblem: ImportProblem;
}

export function MeetingsList({ onOpen, onRecordingStarted, onImported, importProblem }: MeetingsListProps): ReactElement {
  // Held once the recording runs: the frame then shows the recording view.
  const starting = use_action({ hold: true });
  const [deleted_title, set_deleted_title] = useState<string | null>(null);
  // An import's line, once it shows, takes the place of an earlier deletion's notice.
  const importing = use_recording_import(onImported, importProblem, () => set_deleted_title(null));
  const [deleting, set_deleting] = useState<{ meeting: MeetingRecord; trigger: HTMLButtonElement } | null>(null);
  const focus = use_focus_requests();
  const search = use_meeting_search();
  const { refresh: refresh_search } = search;
  const signature = useRef<string | null>(null);

  const { load: state, reload } = use_load(list_meetings, {
    log: "会議の一覧を読み込めませんでした",
    poll: (shown) => (shown.state === "ready" && shown.value.some(changes_by_itself) ? list_poll_ms : null),
    poll_log: "会議の一覧を読み直せませんでした",
    merge: (fresh, shown) => reuse_records(shown, fresh),
    landed: (list) => {
      const next = meetings_signature(list);
      if (signature.current !== null && signature.current !== next) refresh_search();
      signature.current = next;
    },
  });
  const load = () => reload({ fresh: true });

  const record = async () => {
    if (await starting.run(start_recording, "録音を始められませんでした")) onRecordingStarted();
  };
  const start_problem = starting.error;

  const close_delete = (confirmed: boolean) => {
    const held = deleting;
    set_deleting(null);
    if (held === null) return;
    if (confirmed) {
      set_deleted_title(held.meeting.title);
      void load();
      refresh_search();
      focus.request(page_title);
    } else {
      focus.request(held.trigger);
    }
  };

  const record_button = (
    <button type="button" className="button button-primary button-record" aria-disabled={starting.busy} onClick={() => void record()}>
      録音開始
    </button>
  );
  const ready_list = ready_value(state);
  const outcome = search.outcome;
  const rows = useMemo((): TableRow[] => {
    if (ready_list === null) return [];
    if (outcome === null) return ready_list.map((meeting) => ({ meeting, title: null as HitPiece[] | null, hits: no_hits }));
    const by_id = new Map(ready_list.map((m) => [m.id, m]));
    return outcome.results.map((r) => ({ ...r, meeting: by_id.get(r.meeting.id) ?? r.meeting }));
  }, [ready_list, outcome]);

  // The rows keep one opening and one delete action each, so an unchanged row is not drawn again.
  const open_ref = useRef(onOpen);
  open_ref.current = onOpen;
  const open_meeting = useCallback((m: MeetingRecord, target?: DetailTarget) => open_ref.current(m, target), []);
  const ask_delete = useCallback((m: MeetingRecord, trigger: HTMLButtonElement) => {
    set_deleted_title(null);
    set_deleting({ meeting: m, trigger });
  }, []);

  return (
    <section className="page" data-view="list" aria-labelledby="page-title">
      <PageHead
        title="会議"
        actions={
          <>
            <ImportButton importing={importing} />
            {ready_list !== null && ready_list.length > 0 && record_button}
          </>
        }
      />
      <div role="alert" className="start-problem">
        {start_problem !== null && (
          <div className="alert">
            <p>{start_problem}</p>
            <p className="alert-cause">直したら、もう一度「録音開始」を押してください。</p>
          </div>
        )}
      </div>
      <div role="status" className="delete-status">
        {deleted_title !== null && <p className="notice-inline">「{deleted_title}」を削除しました。</p>}
      </div>
      <ImportStatus importing={importing} yields={deleted_title !== null} />
      {state.state === "loading" && <p role="status">会議の一覧を読み込んでいます。</p>}
      {state.state === "failed" && (
        <div role="alert" className="alert">
          <p>会議の一覧を読み込めませんでした。アプリを開き直しても直らないときは、「ヘルプ」を見てください。</p>
          <p className="alert-cause">原因: {state.cause}</p>
          <button type="button" className="button button-secondary" onClick={() => void load()}>
            再読み込み
          </button>
        </div>
      )}
      {ready_list !== null && ready_list.length === 0 && (
        <div className="guide">
          <h2>まだ会議はありません</h2>
          <ol className="steps">
            {recording_steps.map((step, i) => (
              <li key={step.title} className="step">
                <span className="step-number" aria-hidden="true">
                  {i + 1}
                </span>
                <span className="step-text">
                  <strong>{step.title}</strong>
                  {step.detail}
                </span>
              </li>
            ))}
          </ol>
          {record_button}
        </div>
      )}
      {ready_list !== null && ready_list.length > 0 && (
        <>
          <MeetingSearchBox search={search} count={rows.length} />
          {rows.length > 0 && <MeetingTable rows={rows} searched={outcome} onOpen={open_meeting} onDelete={ask_delete} />}
        </>
      )}
      {deleting !== null && (
        <ConfirmDialog
          title={`「${deleting.meeting.title}」を削除しますか？`}
          confirmLabel="削除"
          failureLead="会議を削除できませんでした。"
          onConfirm={() => delete_meeting(deleting.meeting.id)}
          onClose={close_delete}
          onUnsettled={() => {
            void reload();
            refresh_search();
          }}
          unsettledNote="会議は、もう削除されているかもしれません。閉じてから、一覧で確かめてください。"
        >
          <p>この会議の音声・文字起こし・議事録を、まとめて削除します。削除したものは、元に戻せません。</p>
          <p className="muted">書き出して保存したファイル（自動保存先など）は、削除されません。</p>
        </ConfirmDialog>
      )}
    </section>
  );
}

const no_hits: SearchHit[] = [];
