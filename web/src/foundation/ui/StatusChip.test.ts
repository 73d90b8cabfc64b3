import { expect, test } from "vitest";
import { status_chip } from "./StatusChip";

const label = (day: "today" | "tomorrow" | "later") => ({ at: 0, time: "22:00", day, date: "12月18日" });

test.each([
  ["recording", null, "recording", "録音中"],
  ["scheduled", label("tomorrow"), "scheduled", "明日 22:00 に整形処理予定"],
  ["scheduled", label("today"), "scheduled", "22:00 に整形処理予定"],
  ["scheduled", label("later"), "scheduled", "12月18日 22:00 に整形処理予定"],
  ["scheduled", null, "scheduled", "整形処理予定"],
  ["queued", null, "queued", "順番待ち"],
  ["processing", null, "processing", "整形処理中"],
  ["failed", null, "failed", "失敗"],
  ["completed", null, "completed", "完成"],
  ["recorded", null, "recorded", "録音済み"],
  ["archived", null, "recorded", "録音済み"],
] as const)("%s with %o: chip %s %j", (status, schedule, kind, text) => {
  expect(status_chip(status, schedule)).toEqual({ kind, text });
});
