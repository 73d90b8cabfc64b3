// Choice tables: the id is what the core sends and receives, the label what the user reads.
import type {
  DateFormat,
  ExportFormat,
  LegalDocument,
  MinutesFormat,
  PurposeFormat,
  RetentionId,
  Stage,
  TimeFormat,
} from "./types";

export interface Choice<Id extends string> {
  readonly id: Id;
  readonly label: string;
}

export const retention_choices: readonly Choice<RetentionId>[] = [
  { id: "never", label: "削除しない" },
  { id: "days30", label: "30 日" },
  { id: "days90", label: "90 日" },
  { id: "year", label: "1 年" },
];

export const legal_documents: readonly Choice<LegalDocument>[] = [
  { id: "tokushoho", label: "特定商取引法に基づく表記" },
  { id: "terms", label: "利用規約" },
  { id: "privacy", label: "プライバシーポリシー" },
];

export const export_formats: readonly Choice<ExportFormat>[] = [
  { id: "markdown", label: "Markdown（.md）" },
  { id: "text", label: "テキスト（.txt）" },
];

export const date_formats: readonly Choice<DateFormat>[] = [
  { id: "hyphen", label: "2026-11-14" },
  { id: "compact", label: "20261114" },
  { id: "japanese", label: "2026年11月14日" },
];

export const time_formats: readonly Choice<TimeFormat>[] = [
  { id: "compact", label: "1000" },
  { id: "japanese", label: "10時00分" },
];

export const file_name_tokens: readonly { readonly label: string; readonly token: string }[] = [
  { label: "日付", token: "{日付}" },
  { label: "時刻", token: "{時刻}" },
  { label: "会議の名前", token: "{会議の名前}" },
];

export const detail_levels: readonly Choice<MinutesFormat>[] = [
  { id: "concise", label: "簡潔" },
  { id: "standard", label: "標準" },
  { id: "detailed", label: "詳しく" },
];

export const purpose_formats: readonly Choice<PurposeFormat>[] = [
  { id: "sales", label: "商談" },
  { id: "one_on_one", label: "1on1" },
  { id: "progress", label: "定例・進捗" },
];

// 0 stands for automatic and is offered apart.
export const people_choices: readonly number[] = [1, 2, 3, 4, 5, 6, 7, 8];

export const speaker_labels: Readonly<Record<"own" | "remote" | "participant", string>> = {
  own: "自分",
  remote: "相手",
  participant: "話し手",
};

export const stage_labels: Readonly<Record<Stage, string>> = {
  transcription: "文字起こし",
  speaker_attribution: "話し手の区別",
  minutes: "議事録",
};

export const speaker_shapes = [
  "square",
  "diamond",
  "triangle",
  "hexagon",
  "cross",
  "pentagon",
] as const;
