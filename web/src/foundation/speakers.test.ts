import { expect, test } from "vitest";
import {
  group_letter,
  is_edited_line,
  people_label,
  shown_speaker_name,
  speaker_choices,
  speaker_group_number,
  speaker_label,
  speaker_mark,
} from "./speakers";
import type { TranscriptLine } from "./types";

test.each([
  ["group:0", 0],
  ["group:07", 7],
  ["group:12", 12],
  ["group:", null],
  ["group:-1", null],
  ["group:1a", null],
  [" group:1", null],
  ["own", null],
])("speaker_group_number(%s) is %o", (key, n) => {
  expect(speaker_group_number(key)).toBe(n);
});

test.each([
  [0, "A"],
  [25, "Z"],
  [26, "AA"],
  [27, "AB"],
  [51, "AZ"],
  [52, "BA"],
  [701, "ZZ"],
  [702, "AAA"],
])("group_letter(%d) is %s", (n, letters) => {
  expect(group_letter(n)).toBe(letters);
});

const lines = (...speakers: string[]): TranscriptLine[] =>
  speakers.map((speaker, i) => ({ start_ms: i * 1000, end_ms: i * 1000 + 900, speaker, text: "", position: i }));

test.each([
  ["online", lines("group:2", "own", "group:0", "group:2"), ["own", "group:0", "group:2"]],
  ["online", lines("group:10", "group:9"), ["own", "group:9", "group:10"]],
  ["online", lines("own", "remote"), ["own", "remote"]],
  ["online", [], ["own", "remote"]],
  ["file", lines("participant"), ["participant"]],
  ["file", lines("group:1", "group:0"), ["group:0", "group:1"]],
] as const)("speaker_choices(%s, %o) is %o", (form, given, choices) => {
  expect(speaker_choices(form, given)).toEqual(choices);
});

test.each([
  ["group:0", { shape: "square", tone: "a" }],
  ["group:7", { shape: "diamond", tone: "d" }],
  ["group:11", { shape: "pentagon", tone: "d" }],
  ["group:12", { shape: "square", tone: "a" }],
  ["remote", { shape: "square", tone: "a" }],
  ["own", { shape: "circle", tone: "own" }],
  ["participant", { shape: "circle", tone: "own" }],
  ["group:", { shape: "circle", tone: "own" }],
])("speaker_mark(%s) is %o", (key, mark) => {
  expect(speaker_mark(key)).toEqual(mark);
});

test.each([
  ["group:0", "話し手 A"],
  ["group:27", "話し手 AB"],
  ["own", "自分"],
  ["remote", "相手"],
  ["participant", "話し手"],
])("speaker_label(%s) is %s", (key, label) => {
  expect(speaker_label(key)).toBe(label);
});

test.each([
  [{ own: "田中" }, "own", "田中"],
  [{ own: "" }, "own", ""],
  [{ own: null }, "own", "自分"],
  [{}, "group:1", "話し手 B"],
  [null, "remote", "相手"],
  [{ toString: "x" }, "constructor", "constructor"],
])("shown_speaker_name(%o, %s) is %s", (names, key, shown) => {
  expect(shown_speaker_name(names as Record<string, string | null>, key)).toBe(shown);
});

test.each([
  [0, "自動"],
  [1, "1 人（分けない）"],
  [2, "2 人"],
  [8, "8 人"],
])("people_label(%d) is %s", (n, label) => {
  expect(people_label(n)).toBe(label);
});

test.each([
  [undefined, false],
  [null, false],
  ["", true],
  ["元の文", true],
])("a line with original_text %o is edited: %s", (original_text, edited) => {
  expect(is_edited_line({ start_ms: 0, end_ms: 1, speaker: "own", text: "t", original_text, position: 0 })).toBe(edited);
});
