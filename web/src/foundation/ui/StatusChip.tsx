import type { ReactElement } from "react";
import { schedule_text } from "../helpers";
import type { ScheduleLabel } from "../types";

type ChipKind = "recording" | "scheduled" | "queued" | "processing" | "failed" | "completed" | "recorded";

export function status_chip(status: string, label: ScheduleLabel | null = null): { kind: ChipKind; text: string } {
  switch (status) {
    case "recording":
      return { kind: "recording", text: "録音中" };
    case "scheduled":
      return { kind: "scheduled", text: label ? schedule_text(label) : "整形処理予定" };
    case "queued":
      return { kind: "queued", text: "順番待ち" };
    case "processing":
      return { kind: "processing", text: "整形処理中" };
    case "failed":
      return { kind: "failed", text: "失敗" };
    case "completed":
      return { kind: "completed", text: "完成" };
    default:
      return { kind: "recorded", text: "録音済み" };
  }
}

export function StatusChip({ status, label = null }: { status: string; label?: ScheduleLabel | null }): ReactElement {
  const chip = status_chip(status, label);
  return <span className={`chip chip-${chip.kind}`}>{chip.text}</span>;
}
