// Schedule, bookmark, search-hit, stage and transcript-time helpers.
import { format_ms_clock } from "./format";
import type { DetailTarget, HitSource, ScheduleLabel, StageProgress, TranscriptLine } from "./types";

// A line stays current for this long after its end.
const LINE_LINGER_MS = 1000;
const LOOK_BACK_LINES = 6;

export function line_at_time(lines: readonly TranscriptLine[], t: number): number | null {
  let candidate = -1;
  for (let i = 0; i < lines.length; i += 1) {
    if ((lines[i] as TranscriptLine).start_ms > t) break;
    candidate = i;
  }
  for (let i = candidate; i >= 0 && i > candidate - LOOK_BACK_LINES; i -= 1) {
    if ((lines[i] as TranscriptLine).end_ms + LINE_LINGER_MS >= t) return i;
  }
  return null;
}

export const is_clock_time = (text: string): boolean => /^[0-9]{2}:[0-9]{2}$/.test(text);

export function schedule_day_label(label: ScheduleLabel): string {
  if (label.day === "today") return "今日";
  if (label.day === "tomorrow") return "明日";
  return label.date;
}

export function schedule_text(label: ScheduleLabel): string {
  if (label.day === "today") return `${label.time} に整形処理予定`;
  return `${schedule_day_label(label)} ${label.time} に整形処理予定`;
}

export const bookmark_note_text = (ms: number, count: number): string =>
  `✓ しおり ${format_ms_clock(ms)}（${count} 個目）`;

export function hit_target(source: HitSource): DetailTarget {
  switch (source.kind) {
    case "line":
      return { tab: "transcript", position: source.position };
    case "minutes":
      return { tab: "minutes", position: null };
    case "speaker":
      return { tab: "transcript", position: null };
  }
}

export function stage_state_text(stage: StageProgress): string {
  switch (stage.state) {
    case "done":
      return "終わりました";
    case "pending":
      return "待機中";
    case "failed":
      return "止まりました";
    case "running": {
      const progress = Number.isFinite(stage.progress) ? stage.progress : 0;
      // The small nudge keeps 0.29 × 100 = 28.999… from showing as 28%.
      return `${Math.floor(Math.min(1, Math.max(0, progress)) * 100 + 1e-9)}%`;
    }
  }
}
