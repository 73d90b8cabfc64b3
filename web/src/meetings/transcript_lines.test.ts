import { expect, test } from "vitest";
import type { TranscriptView } from "../foundation/types";
import { DIRTY_LINE, lines_reducer, no_lines_state, type LinesState } from "./transcript_lines";

const view = {
  lines: [0, 1, 2].map((n) => ({ start_ms: n * 1000, end_ms: n * 1000 + 900, speaker: "own", text: `行${n}`, original_text: `行${n}` })),
} as unknown as TranscriptView;
const pair = { before: "そるべだ", after: "ソルベダ" };

test("another line opens only when the open one is unchanged", () => {
  const open = lines_reducer(no_lines_state, { type: "start", position: 0, view });
  expect(open.editing).toEqual({ position: 0, text: "行0" });
  const unchanged = lines_reducer(lines_reducer(open, { type: "type", text: " 行0 " }), { type: "start", position: 2, view });
  expect(unchanged.editing).toEqual({ position: 2, text: "行2" });
  const changed = lines_reducer(lines_reducer(open, { type: "type", text: "行ゼロ" }), { type: "start", position: 2, view });
  expect(changed.editing).toEqual({ position: 0, text: "行ゼロ" });
  expect(changed.problem).toEqual({ position: 0, message: DIRTY_LINE });
  expect(changed.focus).toEqual({ kind: "input", position: 0 });
});

test("an offer or its outcome that comes after a dismissal is dropped", () => {
  const saved = lines_reducer(no_lines_state, { type: "saved", position: 1, awaits: 7 });
  expect(saved.focus).toEqual({ kind: "edit", position: 1 });
  const late = lines_reducer(lines_reducer(saved, { type: "dismiss" }), { type: "offer", token: 7, position: 1, pair });
  expect(late.offer).toBeNull();

  const offered = lines_reducer({ ...saved, focus: null }, { type: "offer", token: 7, position: 1, pair });
  expect(offered.offer?.state).toEqual({ kind: "offered" });
  const done: LinesState = lines_reducer(offered, { type: "offer_state", token: 7, state: { kind: "done", message: "辞書に登録しました。" } });
  expect(done.offer?.state).toEqual({ kind: "done", message: "辞書に登録しました。" });
  expect(done.focus).toEqual({ kind: "edit", position: 1 });
  const after_dismiss = lines_reducer(lines_reducer(offered, { type: "dismiss" }), {
    type: "offer_state",
    token: 7,
    state: { kind: "error", message: "だめでした" },
  });
  expect(after_dismiss.offer).toBeNull();
});
