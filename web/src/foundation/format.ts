// Formatters of dates, lengths, clocks and estimates. They never fail: negative lengths count as
// 0 and percentages are clamped.
import type { PartsState, RemainingTime } from "./types";

// x.5 goes to the next integer.
const round_half_up = (x: number): number => Math.floor(x + 0.5);
const pad2 = (n: number): string => String(n).padStart(2, "0");

const date_time_format = new Intl.DateTimeFormat("ja-JP", {
  month: "long",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});
const month_day_format = new Intl.DateTimeFormat("ja-JP", { month: "long", day: "numeric" });
const full_date_format = new Intl.DateTimeFormat("ja-JP", {
  year: "numeric",
  month: "long",
  day: "numeric",
});

// A count with its thousands separated: 138,952.
const count_format = new Intl.NumberFormat("ja-JP", { maximumFractionDigits: 0 });
export const format_count = (n: number): string => count_format.format(n);

export const format_date_time = (seconds: number): string =>
  date_time_format.format(seconds * 1000);
export const format_month_day = (seconds: number): string =>
  month_day_format.format(seconds * 1000);
export const format_full_date = (seconds: number): string =>
  full_date_format.format(seconds * 1000);

export function format_length_minutes(seconds: number): string {
  const m = Math.max(1, round_half_up(seconds / 60));
  if (m < 60) return `${m} 分`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r === 0 ? `${h} 時間` : `${h} 時間 ${r} 分`;
}

function clock_parts(t: number): [number, number, number] {
  return [Math.floor(t / 3600), Math.floor((t % 3600) / 60), t % 60];
}

export function format_clock(seconds: number): string {
  const t = Math.max(0, Math.floor(seconds));
  return clock_parts(t).map(pad2).join(":");
}

export function format_length_words(seconds: number): string {
  const [h, m, sec] = clock_parts(Math.max(0, round_half_up(seconds)));
  if (h > 0) return `${h} 時間 ${m} 分 ${sec} 秒`;
  if (m > 0) return `${m} 分 ${sec} 秒`;
  return `${sec} 秒`;
}

export const format_ms_clock = (ms: number): string =>
  format_clock(Math.floor(Math.max(0, ms) / 1000));

export function round_estimate_minutes(minutes: number): string {
  if (minutes < 20) return `${Math.max(1, round_half_up(minutes))} 分`;
  if (minutes < 90) {
    const t = round_half_up(minutes / 5) * 5;
    return t === 60 ? "1 時間" : `${t} 分`;
  }
  const t = round_half_up(minutes / 30);
  const h = Math.floor(t / 2);
  return t % 2 === 1 ? `${h} 時間半` : `${h} 時間`;
}

export function format_remaining_range(range: RemainingTime | null): string {
  if (range === null) return "まもなく終わります";
  let a = round_estimate_minutes(range.low_seconds / 60);
  const b = round_estimate_minutes(Math.max(range.low_seconds, range.high_seconds) / 60);
  if (a === b) return `残り 約 ${a}`;
  if (a.endsWith(" 分") && b.endsWith(" 分")) a = a.slice(0, -2);
  return `残り 約 ${a}〜${b}`;
}

export function format_download_remaining(seconds: number | null): string | null {
  if (seconds === null) return null;
  if (seconds < 60) return "残り 1 分未満（目安）";
  const t = Math.ceil(seconds / 60);
  if (t < 90) return `残り 約 ${t} 分（目安）`;
  let h = Math.floor(t / 60);
  const r = round_half_up((t % 60) / 5) * 5;
  if (r === 0 || r === 60) {
    if (r === 60) h += 1;
    return `残り 約 ${h} 時間（目安）`;
  }
  return `残り 約 ${h} 時間 ${r} 分（目安）`;
}

type Download = Pick<PartsState, "ready" | "state" | "done_bytes" | "total_bytes">;

export function download_percent(p: Download): number {
  if (p.total_bytes <= 0) return 0;
  return Math.max(0, Math.min(100, Math.floor((p.done_bytes * 100) / p.total_bytes)));
}

export const is_downloading = (p: Download): boolean => p.state === "downloading";

export const download_interrupted = (p: Download): boolean =>
  !p.ready && p.state !== "downloading" && p.state !== "paused" && p.done_bytes > 0;

export const download_begun = (p: Download): boolean =>
  !p.ready && (p.state === "downloading" || p.state === "paused" || p.done_bytes > 0);
