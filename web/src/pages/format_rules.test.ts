import { describe, expect, test } from "vitest";
import type { CustomFormat } from "../foundation/types";
import {
  check_custom_format,
  drop_index,
  format_input,
  heading_title,
  move_item,
  new_working_format,
  normalize_heading_title,
  working_from,
  type HeadingKind,
  type WorkingFormat,
} from "./format_rules";

const heading = (key: number, kind: HeadingKind, name = "", instruction = "") => ({ key, kind, name, instruction });
const working = (over: Partial<WorkingFormat> = {}): WorkingFormat => ({
  id: null,
  name: "週次定例",
  headings: [heading(1, "agenda"), heading(2, "tasks")],
  ...over,
});
const stored: CustomFormat[] = [
  { id: 4, name: "週次定例", headings: [{ kind: "agenda", name: "", instruction: "" }] },
  { id: 7, name: "商談メモ", headings: [{ kind: "named", name: "リスク", instruction: "" }] },
];
const emoji30 = "😀".repeat(30);

describe("check_custom_format", () => {
  const cases: { name: string; w: WorkingFormat; others?: CustomFormat[]; reason: string | null; field?: unknown }[] = [
    { name: "a plain format", w: working({ name: "朝会" }), reason: null },
    { name: "spaces only", w: working({ name: " \u3000 " }), reason: "書式の名前を入れてください", field: "name" },
    { name: "30 code points (emoji count once)", w: working({ name: emoji30 }), reason: null },
    { name: "31 code points", w: working({ name: `${emoji30}a` }), reason: "書式の名前は 30 文字までです。短くしてください", field: "name" },
    {
      name: "another stored format's name, after trimming",
      w: working({ id: 7, name: "  週次定例 " }),
      others: stored,
      reason: "同じ名前の書式があります。別の名前にするか、その書式を直してください",
      field: "name",
    },
    { name: "its own stored name", w: working({ id: 4, name: "週次定例" }), others: stored, reason: null },
    { name: "a new one under a stored name", w: working({ name: "週次定例" }), others: stored, reason: "同じ名前の書式があります。別の名前にするか、その書式を直してください", field: "name" },
    { name: "the name check comes before the headings", w: working({ name: "", headings: [] }), reason: "書式の名前を入れてください", field: "name" },
    { name: "no heading", w: working({ headings: [] }), reason: "見出しを 1 つ以上入れてください", field: "headings" },
    {
      name: "eleven headings",
      w: working({ headings: Array.from({ length: 11 }, (_, i) => heading(i + 1, "named", `見出し${i}`)) }),
      reason: "見出しは 10 個までです。いらない見出しを外してください",
      field: "headings",
    },
    {
      name: "ten headings",
      w: working({ headings: Array.from({ length: 10 }, (_, i) => heading(i + 1, "named", `見出し${i}`)) }),
      reason: null,
    },
    {
      name: "a named heading of number signs only",
      w: working({ headings: [heading(1, "agenda"), heading(5, "named", "###")] }),
      reason: "名前を付けた見出しの名前を入れてください",
      field: { key: 5, input: "name" },
    },
    {
      name: "a named heading of spaces only",
      w: working({ headings: [heading(5, "named", "  \u3000")] }),
      reason: "名前を付けた見出しの名前を入れてください",
      field: { key: 5, input: "name" },
    },
    {
      name: "a named heading of 31 code points",
      w: working({ headings: [heading(5, "named", ` ${"あ".repeat(31)} `)] }),
      reason: `見出し「${"あ".repeat(31)}」の名前は 30 文字までです。短くしてください`,
      field: { key: 5, input: "name" },
    },
    {
      name: "a standard title with marks, its kind absent",
      w: working({ headings: [heading(1, "agenda"), heading(5, "named", "## 次回：")] }),
      reason: "見出し「## 次回：」が重なっています。別の名前にするか、片方を外してください",
      field: { key: 5, input: "name" },
    },
    {
      name: "a standard title alone",
      w: working({ headings: [heading(5, "named", "ToDo")] }),
      reason: "見出し「ToDo」が重なっています。別の名前にするか、片方を外してください",
      field: { key: 5, input: "name" },
    },
    {
      name: "case is not folded",
      w: working({ headings: [heading(5, "named", "todo")] }),
      reason: null,
    },
    {
      name: "two named headings that differ by marks clash on the second",
      w: working({ headings: [heading(5, "named", "リスク"), heading(6, "named", "**リスク:**")] }),
      reason: "見出し「**リスク:**」が重なっています。別の名前にするか、片方を外してください",
      field: { key: 6, input: "name" },
    },
    {
      name: "a repeated standard heading points at its instruction",
      w: working({ headings: [heading(1, "agenda"), heading(2, "agenda")] }),
      reason: "見出し「議題」が重なっています。別の名前にするか、片方を外してください",
      field: { key: 2, input: "instruction" },
    },
    {
      name: "an instruction of 80 code points after trimming",
      w: working({ headings: [heading(1, "agenda", "", `  ${"指".repeat(80)}  `)] }),
      reason: null,
    },
    {
      name: "an instruction of 81",
      w: working({ headings: [heading(1, "agenda", "", "指".repeat(81))] }),
      reason: "見出し「議題」の指示は 80 文字までです。短くしてください",
      field: { key: 1, input: "instruction" },
    },
    {
      name: "headings are checked in order",
      w: working({ headings: [heading(1, "agenda", "", "指".repeat(81)), heading(5, "named", "")] }),
      reason: "見出し「議題」の指示は 80 文字までです。短くしてください",
      field: { key: 1, input: "instruction" },
    },
  ];
  test.each(cases)("$name", ({ w, others = [], reason, field }) => {
    const problem = check_custom_format(w, others);
    expect(problem?.reason ?? null).toBe(reason);
    if (reason !== null) expect(problem?.field).toEqual(field);
  });
});

test.each([
  ["#* 議\u3000題 :：", "議題"],
  ["リスク", "リスク"],
  ["Ｔｏｄｏ", "Ｔｏｄｏ"],
])("normalize_heading_title(%j) is %j", (text, normalized) => {
  expect(normalize_heading_title(text)).toBe(normalized);
});

test("heading titles: standard ones from the table, named ones trimmed", () => {
  expect(heading_title({ kind: "tasks", name: "ignored" })).toBe("ToDo");
  expect(heading_title({ kind: "named", name: "  リスク " })).toBe("リスク");
});

test("working copies get fresh keys; the input drops keys and non-named names", () => {
  const a = new_working_format();
  const b = working_from({ id: 3, name: "x", headings: [{ kind: "named", name: "リスク", instruction: "短く" }] });
  expect(a.headings.map((h) => h.kind)).toEqual(["agenda", "decisions", "tasks", "next"]);
  const keys = [...a.headings, ...b.headings].map((h) => h.key);
  expect(new Set(keys).size).toBe(keys.length);
  expect(format_input({ id: null, name: " 名前 ", headings: [heading(1, "agenda", "残った名前", " 指示 "), heading(2, "named", " リスク ")] })).toEqual({
    id: null,
    name: " 名前 ",
    headings: [
      { kind: "agenda", name: "", instruction: " 指示 " },
      { kind: "named", name: " リスク ", instruction: "" },
    ],
  });
});

test.each([
  [0, 2, ["b", "c", "a", "d"]],
  [3, 0, ["d", "a", "b", "c"]],
  [1, 1, ["a", "b", "c", "d"]],
  [1, 4, ["a", "b", "c", "d"]],
  [1, -1, ["a", "b", "c", "d"]],
])("move_item from %i to %i", (from, to, result) => {
  expect(move_item(["a", "b", "c", "d"], from, to)).toEqual(result);
});

test.each([
  // bottoms 40, 84, 128 with a gap of 4 (half 2)
  [0, 0],
  [41.9, 0],
  [42, 1],
  [100, 2],
  [500, 2],
])("drop_index at y %d is %i", (y, index) => {
  expect(drop_index([40, 84, 128], 2, y)).toBe(index);
});
