// The meetings page: every meeting, newest first, with search, recording start, import and delete.
import { Fragment, memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactElement } from "react";
import {
  delete_meeting,
  import_recording_file,
  list_meetings,
  pick_recording_file,
  search_meetings,
  start_recording,
} from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { format_date_time, format_length_minutes, format_ms_clock } from "../foundation/format";
import { hit_target } from "../foundation/helpers";
import type { DetailTarget, HitPiece, HitSource, MeetingHits, MeetingRecord, SearchHit } from "../foundation/types";
import { ConfirmDialog } from "../foundation/ui/dialogs";
import { DropdownMenu } from "../foundation/ui/DropdownMenu";
import { StatusChip } from "../foundation/ui/StatusChip";
import { use_row_window } from "./row_window";

export const list_poll_ms = 2000;
export const search_wait_ms = 200;

export const recording_steps = [
  { title: "録音開始", detail: "会議の前にボタンを押します。自分の声と相手の声を、別々に録音します。" },
  { title: "会議", detail: "会議中は録音だけです。画面を見ていなくて大丈夫です。" },
  { title: "停止と整形処理", detail: "終わったら止めて、今すぐ整形処理するか、時刻を指定して整形処理します。" },
] as const;

// Survives the view: an import that fails after the user left is shown on the next visit.
let pending_import_problem: string | null = null;

export const is_deletable = (m: MeetingRecord): boolean =>
  m.status !== "recording" && m.status !== "processing" && m.status !== "queued";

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

export function hit_source_label(source: HitSource): string {
  switch (source.kind) {
    case "line":
      return `文字起こし ${format_ms_clock(source.start_ms)}`;
    case "minutes":
      return "議事録";
    case "speaker":
      return "話し手の名前";
  }
}

export function hit_keys(hits: readonly SearchHit[]): string[] {
  const seen = new Map<string, number>();
  return hits.map((hit) => {
    const s = hit.source;
    const key = s.kind === "line" ? `line:${s.position}` : s.kind === "minutes" ? `minutes:${s.heading}` : `speaker:${s.speaker}`;
    const n = seen.get(key) ?? 0;
    seen.set(key, n + 1);
    return `${key}#${n}`;
  });
}

export function MarkedText({ pieces }: { pieces: readonly HitPiece[] }): ReactElement {
  return (
    <>
      {pieces.map((piece, i) =>
        piece.matched ? (
          <mark key={i} className="hit-word">
            {piece.text}
          </mark>
        ) : (
          <Fragment key={i}>{piece.text}</Fragment>
        ),
      )}
    </>
  );
}

type ListState = { kind: "loading" } | { kind: "ready"; list: MeetingRecord[] } | { kind: "error"; cause: string };
type Outcome = { query: string; results: MeetingHits[] } | null;

export function use_meeting_search() {
  const [text, set_text_state] = useState("");
  const [settled, set_settled] = useState("");
  const [outcome, set_outcome] = useState<Outcome>(null);
  const [problem, set_problem] = useState<string | null>(null);
  const [searching, set_searching] = useState(false);
  const sequence = useRef(0);
  const current = useRef("");
  const visible = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (text === settled) return;
    const timer = setTimeout(() => set_settled(text), search_wait_ms);
    return () => clearTimeout(timer);
  }, [text, settled]);

  const run = useCallback(async (query: string, silent: boolean) => {
    const mine = ++sequence.current;
    if (!silent) {
      visible.current = true;
      set_searching(true);
      set_problem(null);
    }
    try {
      const results = await search_meetings(query);
      if (!alive.current || mine !== sequence.current) return;
      set_outcome({ query, results });
      set_problem(null);
    } catch (failure) {
      console.error("会議を探せませんでした", failure);
      if (!alive.current || mine !== sequence.current) return;
      set_problem(error_text(failure));
    }
    visible.current = false;
    set_searching(false);
  }, []);

  const query = settled.trim();
  useEffect(() => {
    current.current = query;
    if (query === "") {
      sequence.current += 1;
      visible.current = false;
      set_outcome(null);
      set_problem(null);
      set_searching(false);
      return;
    }
    void run(query, false);
  }, [query, run]);

  const set_text = (next: string) => {
    set_text_state(next);
    if (next.trim() === "") set_settled("");
  };
  const clear = () => {
    set_text_state("");
    set_settled("");
  };
  const refresh = useCallback(() => {
    if (current.current !== "" && !visible.current) void run(current.current, true);
  }, [run]);
  return { text, set_text, clear, outcome, problem, searching, refresh };
}

export interface MeetingsListProps {
  onOpen: (meeting: MeetingRecord, target?: DetailTarget) => void;
  onRecordingStarted: () => void;
  onImported: (meeting: MeetingRecord) => void;
}

export function MeetingsList({ onOpen, onRecordingStarted, onImported }: MeetingsListProps): ReactElement {
  const [state, set_state] = useState<ListState>({ kind: "loading" });
  const [starting, set_starting] = useState(false);
  const [start_problem, set_start_problem] = useState<string | null>(null);
  const [importing, set_importing] = useState(false);
  const [import_name, set_import_name] = useState<string | null>(null);
  const [import_problem, set_import_problem] = useState<string | null>(null);
  const [deleting, set_deleting] = useState<{ meeting: MeetingRecord; trigger: HTMLButtonElement } | null>(null);
  const [deleted_title, set_deleted_title] = useState<string | null>(null);
  const [focus_after, set_focus_after] = useState<HTMLElement | null>(null);
  const alive = useRef(true);
  const importing_ref = useRef(false);
  const search_field = useRef<HTMLInputElement>(null);
  const search = use_meeting_search();
  const { refresh: refresh_search } = search;
  const signature = useRef<string | null>(null);
  const shown = useRef<MeetingRecord[] | null>(null);

  const accept = useCallback(
    (fresh: MeetingRecord[]) => {
      const list = reuse_records(shown.current, fresh);
      if (list === shown.current) return;
      shown.current = list;
      const next = meetings_signature(list);
      if (signature.current !== null && signature.current !== next) refresh_search();
      signature.current = next;
      set_state({ kind: "ready", list });
    },
    [refresh_search],
  );

  const load = useCallback(async () => {
    shown.current = null;
    set_state({ kind: "loading" });
    try {
      const list = await list_meetings();
      if (alive.current) accept(list);
    } catch (failure) {
      console.error("会議の一覧を読み込めませんでした", failure);
      if (alive.current) {
        shown.current = null;
        set_state({ kind: "error", cause: error_text(failure) });
      }
    }
  }, [accept]);

  useEffect(() => {
    alive.current = true;
    if (pending_import_problem !== null) {
      set_import_problem(pending_import_problem);
      pending_import_problem = null;
    }
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const polling = state.kind === "ready" && state.list.some(changes_by_itself);
  useEffect(() => {
    if (!polling) return;
    const timer = setInterval(() => {
      list_meetings().then(
        (list) => {
          if (alive.current) accept(list);
        },
        (failure) => console.error("会議の一覧を読み直せませんでした", failure),
      );
    }, list_poll_ms);
    return () => clearInterval(timer);
  }, [polling, accept]);

  useEffect(() => {
    if (focus_after === null) return;
    focus_after.focus();
    set_focus_after(null);
  }, [focus_after]);

  const record = async () => {
    if (starting) return;
    set_starting(true);
    set_start_problem(null);
    try {
      await start_recording();
      if (alive.current) onRecordingStarted();
    } catch (failure) {
      console.error("録音を始められませんでした", failure);
      if (!alive.current) return;
      set_start_problem(error_text(failure));
      set_starting(false);
    }
  };

  const import_file = async () => {
    if (importing_ref.current) return;
    importing_ref.current = true;
    set_importing(true);
    set_import_problem(null);
    try {
      const name = await pick_recording_file();
      if (name !== null) {
        if (alive.current) set_import_name(name);
        const meeting = await import_recording_file();
        if (alive.current) onImported(meeting);
      }
    } catch (failure) {
      console.error("録音ファイルを読み込めませんでした", failure);
      if (alive.current) set_import_problem(error_text(failure));
      else pending_import_problem = error_text(failure);
    }
    importing_ref.current = false;
    if (alive.current) {
      set_importing(false);
      set_import_name(null);
    }
  };

  const close_delete = (confirmed: boolean) => {
    const held = deleting;
    set_deleting(null);
    if (held === null) return;
    if (confirmed) {
      set_deleted_title(held.meeting.title);
      void load();
      refresh_search();
      set_focus_after(document.getElementById("page-title"));
    } else {
      set_focus_after(held.trigger);
    }
  };

  const record_button = (
    <button type="button" className="button button-primary button-record" aria-disabled={starting} onClick={() => void record()}>
      録音開始
    </button>
  );
  const ready_list = state.kind === "ready" ? state.list : null;
  const outcome = search.outcome;
  const rows = useMemo(() => {
    if (ready_list === null) return [];
    if (outcome === null) return ready_list.map((meeting) => ({ meeting, title: null as HitPiece[] | null, hits: no_hits }));
    const by_id = new Map(ready_list.map((m) => [m.id, m]));
    return outcome.results.map((r) => ({ ...r, meeting: by_id.get(r.meeting.id) ?? r.meeting }));
  }, [ready_list, outcome]);
  const row_keys = useMemo(() => rows.map((r) => String(r.meeting.id)), [rows]);
  const windowed = use_row_window(row_keys, outcome);

  // The rows keep one opening and one delete action each, so an unchanged row is not drawn again.
  const open_ref = useRef(onOpen);
  open_ref.current = onOpen;
  const open_meeting = useCallback((m: MeetingRecord, target?: DetailTarget) => open_ref.current(m, target), []);
  const ask_delete = useCallback((m: MeetingRecord, trigger: HTMLButtonElement) => {
    set_deleted_title(null);
    set_deleting({ meeting: m, trigger });
  }, []);

  const on_search_key = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape" && search.text !== "") {
      e.preventDefault();
      e.stopPropagation();
      search.clear();
      search_field.current?.focus();
    }
  };

  return (
    <section className="page" data-view="list" aria-labelledby="page-title">
      <div className="page-head">
        <h1 id="page-title" tabIndex={-1}>
          会議
        </h1>
        <div className="page-actions">
          <button
            type="button"
            className="button button-secondary"
            aria-disabled={importing || undefined}
            onClick={() => void import_file()}
          >
            録音ファイルの読み込み
          </button>
          {ready_list !== null && ready_list.length > 0 && record_button}
        </div>
      </div>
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
      <div role="status" className="import-status muted">
        {import_name !== null && `「${import_name}」を読み込んでいます。録音が長いと、少し時間がかかります。`}
      </div>
      <div role="alert" className="import-problem">
        {import_problem !== null && (
          <div className="alert">
            <p>{import_problem}</p>
            <p className="alert-cause">別のファイルを読み込むときは、もう一度「録音ファイルの読み込み」を押してください。</p>
          </div>
        )}
      </div>
      {state.kind === "loading" && <p role="status">会議の一覧を読み込んでいます。</p>}
      {state.kind === "error" && (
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
          <div role="search" className="search">
            <span className="search-icon" aria-hidden="true">
              ⌕
            </span>
            <input
              ref={search_field}
              id="meeting-search"
              className="search-field"
              type="search"
              maxLength={100}
              autoComplete="off"
              aria-label="会議を探す"
              placeholder="会議の名前・文字起こし・議事録から探す"
              value={search.text}
              onChange={(e) => search.set_text(e.target.value)}
              onKeyDown={on_search_key}
            />
            {search.text !== "" && (
              <button
                type="button"
                className="button-text search-clear"
                onClick={() => {
                  search.clear();
                  search_field.current?.focus();
                }}
              >
                消去
              </button>
            )}
          </div>
          <div role="status" className="search-status">
            {search.searching ? (
              <span className="search-busy">探しています…</span>
            ) : outcome !== null && rows.length === 0 ? (
              `「${outcome.query}」は見つかりませんでした。`
            ) : outcome !== null ? (
              <span className="visually-hidden">{`「${outcome.query}」に当たる会議が ${rows.length} 件あります。`}</span>
            ) : null}
          </div>
          <div role="alert" className="search-problem">
            {search.problem !== null && <p className="alert-line">会議を探せませんでした。{search.problem}</p>}
          </div>
          {rows.length > 0 && (
            <div
              role="table"
              className="meeting-table"
              aria-label={outcome === null ? "会議の一覧" : "会議の検索結果"}
              aria-rowcount={rows.length + 1}
            >
              <div role="row" className="meeting-head" aria-rowindex={1}>
                <span role="columnheader">名前</span>
                <span role="columnheader">日時</span>
                <span role="columnheader">長さ</span>
                <span role="columnheader">状態</span>
                <span role="columnheader">
                  <span className="visually-hidden">操作</span>
                </span>
              </div>
              <div role="rowgroup" className="meeting-list" ref={windowed.holder}>
                {windowed.spans.flatMap((span) => [
                  ...(span.gap > 0 ? [<div key={`gap-${span.from}`} className="meeting-gap" aria-hidden="true" style={{ height: span.gap }} />] : []),
                  ...rows.slice(span.from, span.to).map((row, i) => (
                    <MeetingRow
                      key={row.meeting.id}
                      index={span.from + i}
                      meeting={row.meeting}
                      title={row.title}
                      hits={row.hits}
                      onOpen={open_meeting}
                      onDelete={ask_delete}
                      measure={windowed.measure}
                    />
                  )),
                ])}
                {windowed.tail > 0 && <div className="meeting-gap" aria-hidden="true" style={{ height: windowed.tail }} />}
              </div>
            </div>
          )}
        </>
      )}
      {deleting !== null && (
        <ConfirmDialog
          title={`「${deleting.meeting.title}」を削除しますか？`}
          confirmLabel="削除"
          failureLead="会議を削除できませんでした。"
          onConfirm={() => delete_meeting(deleting.meeting.id)}
          onClose={close_delete}
        >
          <p>この会議の音声・文字起こし・議事録を、まとめて削除します。削除したものは、元に戻せません。</p>
          <p className="muted">書き出して保存したファイル（自動保存先など）は、削除されません。</p>
        </ConfirmDialog>
      )}
    </section>
  );
}

const no_hits: SearchHit[] = [];

interface RowProps {
  index: number;
  meeting: MeetingRecord;
  title: HitPiece[] | null;
  hits: SearchHit[];
  onOpen: (meeting: MeetingRecord, target?: DetailTarget) => void;
  onDelete: (meeting: MeetingRecord, trigger: HTMLButtonElement) => void;
  measure: (element: HTMLElement | null) => void;
}

const MeetingRow = memo(function MeetingRow({ index, meeting, title, hits, onOpen, onDelete, measure }: RowProps): ReactElement {
  const name = <span className="meeting-title">{title === null ? meeting.title : <MarkedText pieces={title} />}</span>;
  const keys = hit_keys(hits);
  return (
    <div role="row" className="meeting-row" aria-rowindex={index + 2} data-row-key={meeting.id} ref={measure}>
      <span role="cell" className="meeting-cell-name">
        {meeting.status === "recording" ? (
          <span className="meeting-open">{name}</span>
        ) : (
          <button type="button" className="meeting-open" onClick={() => onOpen(meeting)}>
            {name}
          </button>
        )}
      </span>
      <span role="cell" className="meeting-cell-note">
        {format_date_time(meeting.started_at)}
      </span>
      <span role="cell" className="meeting-cell-note">
        {format_length_minutes(meeting.duration_seconds)}
      </span>
      <span role="cell" className="meeting-cell-status">
        <StatusChip status={meeting.status} label={meeting.scheduled ?? null} />
      </span>
      <span role="cell" className="meeting-cell-menu">
        {is_deletable(meeting) && (
          <DropdownMenu label={`「${meeting.title}」の操作`} items={[{ label: "削除", danger: true, onSelect: (trigger) => onDelete(meeting, trigger) }]} />
        )}
      </span>
      {hits.length > 0 && (
        <span role="cell" className="meeting-cell-hits" aria-colspan={5}>
          <ul className="hit-list">
            {hits.map((hit, i) => (
              <li key={keys[i]}>
                <button type="button" className="hit" onClick={() => onOpen(meeting, hit_target(hit.source))}>
                  <span className="hit-source">{hit_source_label(hit.source)}</span>
                  <span className="hit-text">
                    {hit.source.kind === "minutes" && `${hit.source.heading}: `}
                    <MarkedText pieces={hit.pieces} />
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </span>
      )}
    </div>
  );
});
