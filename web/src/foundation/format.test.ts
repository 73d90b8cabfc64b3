import { describe, expect, test } from "vitest";
import {
  download_begun,
  download_interrupted,
  download_percent,
  format_clock,
  format_date_time,
  format_download_remaining,
  format_full_date,
  format_length_minutes,
  format_length_words,
  format_month_day,
  format_ms_clock,
  format_remaining_range,
  round_estimate_minutes,
} from "./format";
import type { PartsState } from "./types";

// 2026-11-14 09:05:30 in Tokyo.
const nov14 = Date.UTC(2026, 10, 14, 0, 5, 30) / 1000;

test.each([
  [format_date_time, nov14, "11月14日 09:05"],
  [format_month_day, nov14, "11月14日"],
  [format_full_date, nov14, "2026年11月14日"],
])("%o of a known moment", (format, seconds, text) => {
  expect(format(seconds)).toBe(text);
});

test.each([
  [0, "1 分"],
  [29, "1 分"],
  [-30, "1 分"],
  [90, "2 分"],
  [3569, "59 分"],
  [3570, "1 時間"],
  [5400, "1 時間 30 分"],
  [7200, "2 時間"],
])("format_length_minutes(%d) is %s", (seconds, text) => {
  expect(format_length_minutes(seconds)).toBe(text);
});

test.each([
  [3725.9, "01:02:05"],
  [-4, "00:00:00"],
  [59.999, "00:00:59"],
  [360000, "100:00:00"],
])("format_clock(%d) is %s", (seconds, text) => {
  expect(format_clock(seconds)).toBe(text);
});

test.each([
  [59.5, "1 分 0 秒"],
  [59.4, "59 秒"],
  [0, "0 秒"],
  [-3, "0 秒"],
  [3600, "1 時間 0 分 0 秒"],
  [3661, "1 時間 1 分 1 秒"],
])("format_length_words(%d) is %s", (seconds, text) => {
  expect(format_length_words(seconds)).toBe(text);
});

test.each([
  [61999, "00:01:01"],
  [-1, "00:00:00"],
  [999, "00:00:00"],
])("format_ms_clock(%d) is %s", (ms, text) => {
  expect(format_ms_clock(ms)).toBe(text);
});

test.each([
  [0, "1 分"],
  [19.4, "19 分"],
  [19.5, "20 分"],
  [57.5, "1 時間"],
  [62.5, "65 分"],
  [89, "90 分"],
  [90, "1 時間半"],
  [105, "2 時間"],
  [134, "2 時間"],
  [135, "2 時間半"],
])("round_estimate_minutes(%d) is %s", (minutes, text) => {
  expect(round_estimate_minutes(minutes)).toBe(text);
});

test.each([
  [{ low_seconds: 600, high_seconds: 1200 }, "残り 約 10〜20 分"],
  [{ low_seconds: 3300, high_seconds: 3600 }, "残り 約 55 分〜1 時間"],
  [{ low_seconds: 5400, high_seconds: 7200 }, "残り 約 1 時間半〜2 時間"],
  [{ low_seconds: 1200, high_seconds: 600 }, "残り 約 20 分"],
  [{ low_seconds: 600, high_seconds: 610 }, "残り 約 10 分"],
  [null, "まもなく終わります"],
])("format_remaining_range(%o) is %s", (range, text) => {
  expect(format_remaining_range(range)).toBe(text);
});

test.each([
  [59, "残り 1 分未満（目安）"],
  [60, "残り 約 1 分（目安）"],
  [61, "残り 約 2 分（目安）"],
  [5340, "残り 約 89 分（目安）"],
  [5341, "残り 約 1 時間 30 分（目安）"],
  [7080, "残り 約 2 時間（目安）"],
  [5400 + 60, "残り 約 1 時間 30 分（目安）"],
  [3600 * 3 + 60 * 1, "残り 約 3 時間（目安）"],
  [null, null],
])("format_download_remaining(%o) is %o", (seconds, text) => {
  expect(format_download_remaining(seconds)).toBe(text);
});

const parts = (over: Partial<PartsState>): PartsState => ({
  configured: true,
  ready: false,
  state: "idle",
  waiting_for_recording: false,
  waiting_for_connection: false,
  verifying: false,
  done_bytes: 0,
  total_bytes: 100,
  done_label: "",
  total_label: "",
  remaining_seconds: null,
  failure: null,
  outdated: false,
  installed_bytes: 0,
  installed_label: "",
  ...over,
});

describe("download state", () => {
  test.each([
    [{ total_bytes: 0, done_bytes: 10 }, 0],
    [{ total_bytes: -5, done_bytes: 10 }, 0],
    [{ total_bytes: 100, done_bytes: 250 }, 100],
    [{ total_bytes: 3, done_bytes: 2 }, 66],
    [{ total_bytes: 100, done_bytes: 29 }, 29],
  ])("download_percent(%o) is %d", (over, percent) => {
    expect(download_percent(parts(over))).toBe(percent);
  });

  test.each([
    // state, ready, done bytes: interrupted, begun
    ["failed", false, 10, true, true],
    ["idle", false, 10, true, true],
    ["idle", false, 0, false, false],
    ["paused", false, 10, false, true],
    ["downloading", false, 0, false, true],
    ["complete", true, 100, false, false],
  ] as const)("%s, ready %s, %d bytes: interrupted %s, begun %s", (state, ready, done, interrupted, begun) => {
    const p = parts({ state, ready, done_bytes: done });
    expect(download_interrupted(p)).toBe(interrupted);
    expect(download_begun(p)).toBe(begun);
  });
});
