// Speaker keys: "own", "remote", "participant" and "group:{N}".
import { speaker_labels, speaker_shapes } from "./tables";
import type { MeetingForm, TranscriptLine } from "./types";

export function speaker_group_number(key: string): number | null {
  const match = /^group:([0-9]+)$/.exec(key);
  return match ? Number(match[1]) : null;
}

// Base 26 without a zero digit: A … Z, AA, AB, …
export function group_letter(n: number): string {
  let rest = Math.max(0, Math.floor(n)) + 1;
  let letters = "";
  while (rest > 0) {
    const digit = (rest - 1) % 26;
    letters = String.fromCharCode(65 + digit) + letters;
    rest = Math.floor((rest - 1) / 26);
  }
  return letters;
}

export const base_speakers = (form: MeetingForm): string[] =>
  form === "file" ? ["participant"] : ["own", "remote"];

export function speaker_choices(form: MeetingForm, lines: readonly TranscriptLine[]): string[] {
  const groups = new Map<number, string>();
  // A long meeting has thousands of lines and a handful of speakers: each key is read once.
  const seen = new Set<string>();
  for (const line of lines) {
    if (seen.has(line.speaker)) continue;
    seen.add(line.speaker);
    const n = speaker_group_number(line.speaker);
    if (n !== null && !groups.has(n)) groups.set(n, line.speaker);
  }
  if (groups.size === 0) return base_speakers(form);
  const ordered = [...groups.entries()].sort((a, b) => a[0] - b[0]).map(([, key]) => key);
  return form === "file" ? ordered : ["own", ...ordered];
}

export interface SpeakerMark {
  shape: "circle" | (typeof speaker_shapes)[number];
  tone: "own" | "a" | "b" | "c" | "d";
}

export function speaker_mark(key: string): SpeakerMark {
  const n = speaker_group_number(key);
  if (n !== null) {
    return {
      shape: speaker_shapes[n % 6] ?? "square",
      tone: (["a", "b", "c", "d"] as const)[n % 4] ?? "a",
    };
  }
  if (key === "remote") return { shape: "square", tone: "a" };
  return { shape: "circle", tone: "own" };
}

export function speaker_label(key: string): string {
  const n = speaker_group_number(key);
  if (n !== null) return `話し手 ${group_letter(n)}`;
  if (key === "own" || key === "remote" || key === "participant") return speaker_labels[key];
  return key;
}

export function shown_speaker_name(
  names: Readonly<Record<string, string | null | undefined>> | null | undefined,
  key: string,
): string {
  const given = names != null && Object.hasOwn(names, key) ? names[key] : undefined;
  return given ?? speaker_label(key);
}

export function people_label(n: number): string {
  if (n === 0) return "自動";
  if (n === 1) return "1 人（分けない）";
  return `${n} 人`;
}

export const is_edited_line = (line: TranscriptLine): boolean => line.original_text != null;
