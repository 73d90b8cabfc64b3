import { expect, test } from "vitest";
import type { DictionarySaveResult } from "../foundation/types";
import { replacement_count_text, saved_notice, split_variants, switched_notice } from "./dictionary_text";

test.each([
  ["あ、い\nう", ["あ", "い", "う"]],
  ["あ、、い", ["あ", "い"]],
  ["、あ", ["", "あ"]],
  ["あ\r\n\r\nい", ["あ", "い"]],
  [" あ 、\tい ", ["あ", "い"]],
  ["あ,い", ["あ,い"]],
  ["", [""]],
])("split %j", (text, pieces) => expect(split_variants(text)).toEqual(pieces));

test.each([
  [0, ""],
  [1, "全部の会議で 1 か所が置き換わります。"],
  [1200, "全部の会議で 1,200 か所が置き換わります。"],
  [138952, "全部の会議で 138,952 か所が置き換わります。"],
])("replacement count %d", (n, text) => expect(replacement_count_text(n)).toBe(text));

const result = (replaced: number, merged: boolean): DictionarySaveResult => ({
  entry: { id: 1, correct: "ソルベダ", variants: ["そるべだ"], enabled: true, created_at: 0 },
  replaced,
  merged,
});

test.each([
  [result(3, false), false, "「ソルベダ」を追加しました。全部の会議で 3 か所が置き換わります。"],
  [result(0, false), false, "「ソルベダ」を追加しました。"],
  [result(2, true), false, "「ソルベダ」は辞書にあったので、誤った表記を追加しました。全部の会議で 2 か所が置き換わります。"],
  [result(0, false), true, "「ソルベダ」を直しました。"],
])("saved notice %#", (r, edited, text) => expect(saved_notice(r, edited)).toBe(text));

test.each([
  [true, 4, "「ソルベダ」を有効にしました。全部の会議で 4 か所が置き換わります。"],
  [true, 0, "「ソルベダ」を有効にしました。"],
  [false, 4, "「ソルベダ」を無効にしました。文字起こしは、置き換える前の表示へ戻ります。"],
])("switched on %s with %d places", (enabled, n, text) => expect(switched_notice(result(n, false), enabled)).toBe(text));
