import { describe, expect, test } from "vitest";
import type { MinutesView } from "../foundation/types";
import {
  area_rows,
  build_minutes_edit,
  dictionary_pair_result_text,
  failed_speakers_notice,
  file_name_of_path,
  first_tab,
  owner_choice,
  owner_from_choice,
  rebuild_line,
} from "./detail_text";

test.each([
  ["/home/u/議事録/2026-12-16 定例.md", "2026-12-16 定例.md"],
  ["C:\\Users\\u\\定例.txt", "定例.txt"],
  ["/a\\b/c\\d.md", "d.md"],
  ["定例.md", "定例.md"],
])("file name of %s", (path, name) => expect(file_name_of_path(path)).toBe(name));

test.each([
  ["completed", undefined, "minutes"],
  ["failed", undefined, "transcript"],
  ["completed", { tab: "transcript" as const }, "transcript"],
  ["failed", { tab: "minutes" as const }, "minutes"],
])("%s meeting with target %o opens on %s", (status, target, tab) => expect(first_tab(status, target)).toBe(tab));

describe("rebuild line", () => {
  test("standard format, 99.9 % with minutes shown", () =>
    expect(rebuild_line({ state: "running", format: "standard", progress: 0.999 }, true)).toBe(
      "議事録を「基本・標準」で作り直しています（99%）。終わるまで、前の議事録を読めます。",
    ));
  test("first minutes with a custom format", () =>
    expect(rebuild_line({ state: "running", format: "detailed", custom_name: "営業", progress: 0.5 }, false)).toBe(
      "議事録を「営業・詳しく」で作っています（50%）。",
    ));
});

test.each([
  [{ entry: { enabled: false } }, 0, 0, "辞書に登録しました。この項目は無効のままです。辞書のページで有効にすると、置き換わります。"],
  [{ entry: { enabled: true } }, 0, 0, "辞書に登録しました。"],
  [{ entry: { enabled: true } }, 2, 1, "辞書に登録しました。置き換えました（この会議 2 か所・ほか 1 か所）"],
  [{ entry: { enabled: true } }, 1200, 138952, "辞書に登録しました。置き換えました（この会議 1,200 か所・ほか 138,952 か所）"],
])("dictionary result %#", (change, t, o, text) =>
  expect(
    dictionary_pair_result_text({ change: change as never, in_this_meeting: t, in_other_meetings: o }),
  ).toBe(text),
);

test.each([["", 3], ["a\nb\nc\nd\ne", 6], ["a", 3], ["a\nb\nc", 4]])("rows of %j", (text, rows) =>
  expect(area_rows(text)).toBe(rows),
);

test("owner choice both ways", () => {
  expect(owner_from_choice(owner_choice(null))).toBeNull();
  expect(owner_from_choice(owner_choice({ speaker: "group:2" }))).toEqual({ speaker: "group:2" });
  expect(owner_from_choice({ owner: "text", ownerText: "" })).toEqual({ text: "" });
  expect(owner_from_choice({ owner: "speaker:own", ownerText: "佐藤" })).toEqual({ speaker: "own" });
});

test("the edit keeps lines as typed and headings the format lacks", () => {
  const body: MinutesView = {
    format: "standard",
    custom_id: null,
    purpose: null,
    headings: [
      { kind: "decisions", title: "決まったこと", items: [] },
      { kind: "named", title: "リスク", items: ["納期"] },
    ],
    agenda: ["予算"],
    decisions: [],
    next: ["来週"],
    tasks: [],
    hand_edited: false,
  };
  const edit = build_minutes_edit(body, { decisions: "A\r\n\n  \nB", "named-1": "納期\n品質" }, [
    { key: 0, origin: 1, what: "", owner: "text", ownerText: "", due: "" },
  ]);
  expect(edit).toEqual({
    agenda: ["予算"],
    decisions: ["A", "", "  ", "B"],
    next: ["来週"],
    named: [{ name: "リスク", items: ["納期", "品質"] }],
    tasks: [{ origin: 1, what: "", who: { text: "" }, due: null }],
  });
});

test.each([
  [3, false, false, "voice-groups", "相手側を声で 3 人に分けてから止まりました"],
  // Voice grouping that found one group leaves every line "相手", yet it did group the voice.
  [0, true, false, "voice-groups", "相手側を声で 1 人に分けてから止まりました"],
  [0, true, true, "voice-groups", "話している人を声で 1 人に分けてから止まりました"],
  [0, false, false, "voice-pending", "相手側は、まだ声で分けていません（発言は「相手」のままです）"],
  [0, false, true, "voice-pending", "話している人は、まだ声で分けていません（発言は「話し手」のままです）"],
])("a failed meeting with %i group speakers, grouped %s, file %s: %s", (groups, grouped, file, notice, text) => {
  expect(failed_speakers_notice(groups, grouped, file)).toEqual({ notice, text });
});
