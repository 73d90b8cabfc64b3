import { expect, test } from "vitest";
import { error_text } from "./error_text";
import {
  bookmark_note_text,
  hit_target,
  is_clock_time,
  line_at_time,
  schedule_day_label,
  schedule_text,
  stage_state_text,
} from "./helpers";
import type { HitSource, ScheduleLabel, StageProgress, TranscriptLine } from "./types";

test.each([
  ["", "原因が分かりませんでした"],
  [42, "原因が分かりませんでした"],
  [{}, "原因が分かりませんでした"],
  [{ message: "x" }, "原因が分かりませんでした"],
  [new Error(""), "原因が分かりませんでした"],
  [null, "原因が分かりませんでした"],
  [undefined, "原因が分かりませんでした"],
  [new Error("接続が切れました"), "接続が切れました"],
  ["録音していません", "録音していません"],
  ["  ", "  "],
])("error_text(%o) is %s", (value, text) => {
  expect(error_text(value)).toBe(text);
});

const line = (start_ms: number, end_ms: number): TranscriptLine => ({
  start_ms,
  end_ms,
  speaker: "own",
  text: "",
  position: 0,
});
const three = [line(0, 1000), line(1500, 3000), line(5000, 6000)];

test.each([
  [3500, 1],
  [4000, 1],
  [4001, null],
  [4200, null],
  [-5, null],
  [0, 0],
  [1400, 0],
  [1500, 1],
  [5000, 2],
  [7000, 2],
  [7001, null],
  [100000, null],
])("line_at_time at %d ms is %o", (t, index) => {
  expect(line_at_time(three, t)).toBe(index);
});

test("line_at_time looks back over at most six lines", () => {
  // A long first line, then short ones inside it: only the last six are looked at.
  const long = [line(0, 100000), ...Array.from({ length: 6 }, (_, i) => line(1000 + i * 10, 1000 + i * 10 + 1))];
  expect(line_at_time(long, 50000)).toBeNull();
  expect(line_at_time(long.slice(0, 6), 50000)).toBe(0);
  expect(line_at_time([], 0)).toBeNull();
});

test.each([
  ["09:00", true],
  ["99:99", true],
  ["9:00", false],
  ["09:000", false],
  ["09-00", false],
  ["０９:００", false],
  ["", false],
])("is_clock_time(%s) is %s", (text, ok) => {
  expect(is_clock_time(text)).toBe(ok);
});

const label = (day: ScheduleLabel["day"], time: string): ScheduleLabel => ({
  at: 0,
  time,
  day,
  date: "11月16日",
});

test.each([
  [label("today", "09:00"), "今日", "09:00 に整形処理予定"],
  [label("tomorrow", "22:00"), "明日", "明日 22:00 に整形処理予定"],
  [label("later", "22:00"), "11月16日", "11月16日 22:00 に整形処理予定"],
])("schedule texts of %o", (given, day, text) => {
  expect(schedule_day_label(given)).toBe(day);
  expect(schedule_text(given)).toBe(text);
});

test("bookmark_note_text", () => {
  expect(bookmark_note_text(65000, 3)).toBe("✓ しおり 00:01:05（3 個目）");
});

test.each([
  [{ kind: "line", position: 4, start_ms: 1 }, { tab: "transcript", position: 4 }],
  [{ kind: "minutes", heading: "議題" }, { tab: "minutes", position: null }],
  [{ kind: "speaker", speaker: "own" }, { tab: "transcript", position: null }],
] as [HitSource, unknown][])("hit_target(%o) is %o", (source, target) => {
  expect(hit_target(source)).toEqual(target);
});

const stage = (state: StageProgress["state"], progress: number): StageProgress => ({
  stage: "transcription",
  state,
  progress,
});

test.each([
  [stage("done", 1), "終わりました"],
  [stage("pending", 0), "待機中"],
  [stage("failed", 0.3), "止まりました"],
  [stage("running", 1.2), "100%"],
  [stage("running", 0.456), "45%"],
  [stage("running", 0.29), "29%"],
  [stage("running", -0.1), "0%"],
  [stage("running", Number.NaN), "0%"],
])("stage_state_text(%o) is %s", (given, text) => {
  expect(stage_state_text(given)).toBe(text);
});
