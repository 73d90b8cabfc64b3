// Minutes formats: the built-in tables, the working copy the editor changes, and the checks the
// core applies again when it saves (same order, same texts).
import type { CustomFormat, CustomFormatInput, SectionKind } from "../foundation/types";

export type HeadingKind = SectionKind;
export type StandardKind = Exclude<HeadingKind, "named">;

export const HEADING_LIMIT = 10;
const NAME_LIMIT = 30;
const INSTRUCTION_LIMIT = 80;

export const standard_headings: readonly { kind: StandardKind; title: string }[] = [
  { kind: "agenda", title: "議題" },
  { kind: "decisions", title: "決まったこと" },
  { kind: "tasks", title: "ToDo" },
  { kind: "next", title: "次回" },
];

export const builtin_formats: readonly { id: string; label: string; titles: readonly string[] }[] = [
  { id: "basic", label: "基本", titles: ["議題", "決まったこと", "ToDo", "次回"] },
  { id: "sales", label: "商談", titles: ["相手の課題", "提案したこと", "相手の懸念", "決まったこと", "ToDo", "次回"] },
  { id: "one_on_one", label: "1on1", titles: ["話した話題", "悩みや相談", "助言", "ToDo", "次回"] },
  { id: "progress", label: "定例・進捗", titles: ["進んだこと", "課題", "決まったこと", "ToDo", "次回"] },
];

export interface WorkingHeading {
  key: number;
  kind: HeadingKind;
  name: string;
  instruction: string;
}

export interface WorkingFormat {
  id: number | null;
  name: string;
  headings: WorkingHeading[];
}

// Keys follow a heading across reorders; they are never reused while the page is loaded.
let last_key = 0;
export const next_key = (): number => ++last_key;

export const new_heading = (kind: HeadingKind): WorkingHeading => ({ key: next_key(), kind, name: "", instruction: "" });

export const new_working_format = (): WorkingFormat => ({
  id: null,
  name: "",
  headings: standard_headings.map((s) => new_heading(s.kind)),
});

export const working_from = (format: CustomFormat): WorkingFormat => ({
  id: format.id,
  name: format.name,
  headings: format.headings.map((h) => ({ key: next_key(), kind: h.kind, name: h.name, instruction: h.instruction })),
});

export const format_input = (w: WorkingFormat): CustomFormatInput => ({
  id: w.id,
  name: w.name,
  headings: w.headings.map((h) => ({ kind: h.kind, name: h.kind === "named" ? h.name : "", instruction: h.instruction })),
});

export function heading_title(h: { kind: HeadingKind; name: string }): string {
  return standard_headings.find((s) => s.kind === h.kind)?.title ?? h.name.trim();
}

export const normalize_heading_title = (text: string): string => text.replace(/[#* \u3000:：]/g, "");

// Labels in announcements and in the accessible names of a heading's controls.
export const announce_label = (h: WorkingHeading): string => heading_title(h) || "名前の無い見出し";
export const control_label = (h: WorkingHeading): string => heading_title(h) || "新しい見出し";

const code_points = (text: string): number => [...text].length;

export type ProblemField = "name" | "headings" | { key: number; input: "name" | "instruction" };
export interface Problem {
  reason: string;
  field: ProblemField;
}

const standard_normalized = standard_headings.map((s) => normalize_heading_title(s.title));

export function check_custom_format(w: WorkingFormat, others: readonly CustomFormat[]): Problem | null {
  const name = w.name.trim();
  if (name === "") return { reason: "書式の名前を入れてください", field: "name" };
  if (code_points(name) > NAME_LIMIT) return { reason: "書式の名前は 30 文字までです。短くしてください", field: "name" };
  if (others.some((f) => f.id !== w.id && f.name === name)) {
    return { reason: "同じ名前の書式があります。別の名前にするか、その書式を直してください", field: "name" };
  }
  if (w.headings.length === 0) return { reason: "見出しを 1 つ以上入れてください", field: "headings" };
  if (w.headings.length > HEADING_LIMIT) {
    return { reason: "見出しは 10 個までです。いらない見出しを外してください", field: "headings" };
  }
  const seen = new Set<string>();
  for (const h of w.headings) {
    const title = heading_title(h);
    const normalized = normalize_heading_title(title);
    const named = h.kind === "named";
    const at = (input: "name" | "instruction", reason: string): Problem => ({ reason, field: { key: h.key, input } });
    const clash = `見出し「${title}」が重なっています。別の名前にするか、片方を外してください`;
    if (named) {
      if (normalized === "") return at("name", "名前を付けた見出しの名前を入れてください");
      if (code_points(title) > NAME_LIMIT) return at("name", `見出し「${title}」の名前は 30 文字までです。短くしてください`);
      if (standard_normalized.includes(normalized)) return at("name", clash);
    }
    if (seen.has(normalized)) return at(named ? "name" : "instruction", clash);
    seen.add(normalized);
    if (code_points(h.instruction.trim()) > INSTRUCTION_LIMIT) {
      return at("instruction", `見出し「${title}」の指示は 80 文字までです。短くしてください`);
    }
  }
  return null;
}

// The same list when `to` equals `from` or lies outside it.
export function move_item<T>(list: readonly T[], from: number, to: number): T[] {
  if (to === from || to < 0 || to >= list.length || from < 0 || from >= list.length) return list as T[];
  const next = list.slice();
  const [item] = next.splice(from, 1) as [T];
  next.splice(to, 0, item);
  return next;
}

// Where a dragged heading lands: the first item whose bottom (plus half the row gap) lies below
// y, all measured from the list's top; the last item when none does.
export function drop_index(bottoms: readonly number[], half_gap: number, y: number): number {
  const at = bottoms.findIndex((bottom) => bottom + half_gap > y);
  return at < 0 ? bottoms.length - 1 : at;
}
