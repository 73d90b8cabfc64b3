// The dictionary page's texts and the split of the variants field. The core trims, drops empty
// and repeated variants, and does every match; the page only cuts the typed text into pieces.
import { format_count } from "../foundation/format";
import type { DictionarySaveResult } from "../foundation/types";

export const correct_max_length = 50;

// Every run of "、" and line breaks is one cut; the empty pieces stay for the core to drop.
export const split_variants = (text: string): string[] => text.split(/[、\r\n]+/).map((piece) => piece.trim());

export const replacement_count_text = (n: number): string => (n === 0 ? "" : `全部の会議で ${format_count(n)} か所が置き換わります。`);

export function saved_notice(result: DictionarySaveResult, edited: boolean): string {
  const what = result.merged ? "は辞書にあったので、誤った表記を追加しました。" : edited ? "を直しました。" : "を追加しました。";
  return `「${result.entry.correct}」${what}${replacement_count_text(result.replaced)}`;
}

export const switched_notice = (result: DictionarySaveResult, enabled: boolean): string =>
  enabled
    ? `「${result.entry.correct}」を有効にしました。${replacement_count_text(result.replaced)}`
    : `「${result.entry.correct}」を無効にしました。文字起こしは、置き換える前の表示へ戻ります。`;
