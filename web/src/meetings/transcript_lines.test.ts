import { expect, test } from "vitest";
import type { TranscriptView } from "../foundation/types";
import { DIRTY_LINE, keep_unchanged, lines_reducer, no_lines_state, type LinesState } from "./transcript_lines";

const view = {
  lines: [0, 1, 2].map((n) => ({ start_ms: n * 1000, end_ms: n * 1000 + 900, speaker: "own", text: `行${n}`, original_text: `行${n}`, position: n })),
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

test("a registration under way outlives a dismissal: its outcome shows without taking the focus, and a later dismissal removes it", () => {
  const offered = lines_reducer({ ...lines_reducer(no_lines_state, { type: "saved", position: 1, awaits: 7 }), focus: null }, { type: "offer", token: 7, position: 1, pair });
  const busy = lines_reducer(offered, { type: "offer_state", token: 7, state: { kind: "busy" } });
  const dismissed = lines_reducer(busy, { type: "dismiss" });
  expect(dismissed.offer?.state).toEqual({ kind: "busy" });
  expect(lines_reducer(dismissed, { type: "dismiss" })).toBe(dismissed);
  for (const outcome of [
    { kind: "done", message: "辞書に登録しました。" },
    { kind: "error", message: "辞書の項目は 1,000 個までです。いらない項目を削除してから追加してください" },
  ] as const) {
    const shown = lines_reducer(dismissed, { type: "offer_state", token: 7, state: outcome });
    expect(shown.offer?.state).toEqual(outcome);
    expect(shown.focus).toBeNull();
    expect(lines_reducer(shown, { type: "dismiss" }).offer).toBeNull();
  }
});

test("a new view keeps the shown values of the lines and readings that stayed, and takes the changed ones", () => {
  const line = (n: number, text: string, original_text: string | null = null) => ({ start_ms: n * 1000, end_ms: n * 1000 + 900, speaker: "own", text, original_text, position: n });
  const reading = (text: string, original: string | null = null) => [{ text, original }];
  const shown = {
    lines: [line(0, "行0"), line(1, "行1"), line(2, "行2")],
    bookmarks: [],
    tidied: [reading("行0"), reading("ソルベダ", "そるべだ"), reading("行2")],
    speaker_names: {},
    audio_available: true,
    edited_count: 0,
    last_merge: null,
  } as TranscriptView;
  const next = {
    ...shown,
    lines: [line(0, "行0"), line(1, "直した", "行1"), line(2, "行2")],
    tidied: [reading("行0"), reading("直した"), reading("行2")],
    edited_count: 1,
  };
  const kept = keep_unchanged(shown, next);
  expect(kept).toEqual(next);
  expect(kept.lines[0]).toBe(shown.lines[0]);
  expect(kept.lines[1]).toBe(next.lines[1]);
  expect(kept.lines[2]).toBe(shown.lines[2]);
  expect(kept.tidied[0]).toBe(shown.tidied[0]);
  expect(kept.tidied[1]).toBe(next.tidied[1]);
  // Nothing changed: the arrays shown stay; a line that only got its first text back differs.
  const again = keep_unchanged(kept, { ...next, lines: next.lines.map((l) => ({ ...l })), tidied: next.tidied.map((t) => [...t]) });
  expect(again.lines).toBe(kept.lines);
  expect(again.tidied).toBe(kept.tidied);
  const restored = keep_unchanged(kept, { ...next, lines: [line(0, "行0"), line(1, "直した"), line(2, "行2")] });
  expect(restored.lines[1]).not.toBe(kept.lines[1]);
  // Another meeting's view or fewer lines: each line is taken at its place.
  const shorter = keep_unchanged(shown, { ...shown, lines: [line(0, "行0")], tidied: [reading("行0")] });
  expect(shorter.lines).toEqual([line(0, "行0")]);
  expect(shorter.lines[0]).toBe(shown.lines[0]);
  expect(keep_unchanged(null, next)).toBe(next);
});
