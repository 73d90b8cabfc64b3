// Texts and values the meeting views derive from what the core sends.
import { format_count } from "../foundation/format";
import { detail_levels } from "../foundation/tables";
import type {
  DictionaryChange,
  MinutesEdit,
  MinutesView,
  RebuildStatus,
  TaskOwner,
  TidiedPiece,
  TranscriptView,
} from "../foundation/types";

export function file_name_of_path(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(cut + 1);
}

export function rebuild_line(rebuild: RebuildStatus & { state: "running" }, has_minutes: boolean): string {
  const name = rebuild.custom_name ?? "基本";
  const detail = detail_levels.find((d) => d.id === rebuild.format)?.label ?? "";
  const verb = has_minutes ? "作り直しています" : "作っています";
  const percent = Math.floor(rebuild.progress * 100);
  const tail = has_minutes ? "終わるまで、前の議事録を読めます。" : "";
  return `議事録を「${name}・${detail}」で${verb}（${percent}%）。${tail}`;
}

// What a failed meeting says of its speakers above the transcript. A voice grouping that found one
// group names no line's speaker, yet the voice was grouped: that is one group, not none.
export function failed_speakers_notice(
  groups: number,
  voice_grouped: boolean,
  is_file: boolean,
): { notice: "voice-groups" | "voice-pending"; text: string } {
  const n = groups > 0 ? groups : voice_grouped ? 1 : 0;
  if (n > 0) {
    return {
      notice: "voice-groups",
      text: is_file ? `話している人を声で ${n} 人に分けてから止まりました` : `相手側を声で ${n} 人に分けてから止まりました`,
    };
  }
  return {
    notice: "voice-pending",
    text: is_file
      ? "話している人は、まだ声で分けていません（発言は「話し手」のままです）"
      : "相手側は、まだ声で分けていません（発言は「相手」のままです）",
  };
}

// A line's pieces from its stored text and its dictionary reading, if the view has one.
export function pieces_of(text: string, tidied: readonly TidiedPiece[] | undefined): readonly TidiedPiece[] {
  if (tidied !== undefined && tidied.length > 0) return tidied;
  return [{ text, original: null }];
}

export const shown_line_text = (view: TranscriptView, position: number): string =>
  pieces_of(view.lines[position]?.text ?? "", view.tidied[position])
    .map((p) => p.text)
    .join("");

export function dictionary_pair_result_text(result: DictionaryChange): string {
  if (!result.change.entry.enabled)
    return "辞書に登録しました。この項目は無効のままです。辞書のページで有効にすると、置き換わります。";
  const t = result.in_this_meeting;
  const o = result.in_other_meetings;
  if (t + o === 0) return "辞書に登録しました。";
  return `辞書に登録しました。置き換えました（この会議 ${format_count(t)} か所・ほか ${format_count(o)} か所）`;
}

export interface OwnerChoice {
  owner: string;
  ownerText: string;
}

export function owner_choice(who: TaskOwner | null): OwnerChoice {
  if (who === null) return { owner: "", ownerText: "" };
  if ("speaker" in who) return { owner: `speaker:${who.speaker}`, ownerText: "" };
  return { owner: "text", ownerText: who.text };
}

export function owner_from_choice(choice: OwnerChoice): TaskOwner | null {
  if (choice.owner === "") return null;
  if (choice.owner === "text") return { text: choice.ownerText };
  return { speaker: choice.owner.slice(8) };
}

export interface EditRow extends OwnerChoice {
  key: number;
  origin: number | null;
  what: string;
  due: string;
}

export const field_key = (kind: string, index: number): string => (kind === "named" ? `named-${index}` : kind);

export const split_lines = (text: string): string[] => text.split(/\r?\n/);

// One row more than the text has lines, and never fewer than three.
export const area_rows = (text: string): number => Math.max(3, split_lines(text).length + 1);

export function build_minutes_edit(body: MinutesView, fields: Readonly<Record<string, string>>, rows: readonly EditRow[]): MinutesEdit {
  const field = (key: "agenda" | "decisions" | "next") => split_lines(fields[key] ?? body[key].join("\n"));
  return {
    agenda: field("agenda"),
    decisions: field("decisions"),
    next: field("next"),
    named: body.headings.flatMap((h, i) =>
      h.kind === "named" ? [{ name: h.title, items: split_lines(fields[field_key("named", i)] ?? "") }] : [],
    ),
    tasks: rows.map((r) => ({ origin: r.origin, what: r.what, who: owner_from_choice(r), due: r.due === "" ? null : r.due })),
  };
}

// A completed meeting opens on its minutes; any other (a failed one) on its saved transcript.
export const first_tab = (status: string, target?: { tab: "minutes" | "transcript" }): "minutes" | "transcript" =>
  target?.tab ?? (status === "completed" ? "minutes" : "transcript");
