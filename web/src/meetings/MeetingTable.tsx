// The meetings table: its head and the windowed rows, each with its search hits.
import { Fragment, memo, useMemo, type ReactElement } from "react";
import { format_date_time, format_length_minutes, format_ms_clock } from "../foundation/format";
import { hit_target } from "../foundation/helpers";
import type { DetailTarget, HitPiece, HitSource, MeetingRecord, SearchHit } from "../foundation/types";
import { DropdownMenu } from "../foundation/ui/DropdownMenu";
import { StatusChip } from "../foundation/ui/StatusChip";
import { use_row_window } from "./row_window";

export const is_deletable = (m: MeetingRecord): boolean =>
  m.status !== "recording" && m.status !== "processing" && m.status !== "queued";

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

export interface TableRow {
  meeting: MeetingRecord;
  title: HitPiece[] | null;
  hits: SearchHit[];
}

export interface MeetingTableProps {
  rows: readonly TableRow[];
  // The search's outcome, or null for the whole list: rows of another shape are measured anew.
  searched: unknown;
  onOpen: (meeting: MeetingRecord, target?: DetailTarget) => void;
  onDelete: (meeting: MeetingRecord, trigger: HTMLButtonElement) => void;
}

export function MeetingTable({ rows, searched, onOpen, onDelete }: MeetingTableProps): ReactElement {
  const row_keys = useMemo(() => rows.map((r) => String(r.meeting.id)), [rows]);
  const windowed = use_row_window(row_keys, searched);
  return (
    <div
      role="table"
      className="meeting-table"
      aria-label={searched === null ? "会議の一覧" : "会議の検索結果"}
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
              onOpen={onOpen}
              onDelete={onDelete}
              measure={windowed.measure}
            />
          )),
        ])}
        {windowed.tail > 0 && <div className="meeting-gap" aria-hidden="true" style={{ height: windowed.tail }} />}
      </div>
    </div>
  );
}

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
