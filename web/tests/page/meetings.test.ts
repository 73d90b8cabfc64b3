// The views a meeting passes through, in Chromium over the fake core: the list and its search,
// the recording, the processing choice and schedule, progress and failure, and the two small
// windows at their sizes.
import type { Page } from "playwright-core";
import { expect, test } from "vitest";
import { FIRST_READ_PATIENCE_MS } from "../../src/foundation/load";
import { fake_calls, idle_answers, open_fake_page, pause_clock, resolved, shot, use_browser, window_sizes, recording_status, set_answer, type FakeAnswer } from "./support";

const browser = use_browser();

type Answers = Record<string, FakeAnswer | FakeAnswer[]>;

const meeting = (id: number, status: string, over: Record<string, unknown> = {}) => ({
  id,
  title: `定例会議 ${id}`,
  started_at: 1765843200,
  duration_seconds: 1800,
  status,
  form: "online",
  scheduled: null,
  ...over,
});
const label = { at: 1765890000, time: "22:00", day: "tomorrow", date: "12月17日" };

const recording = recording_status;

const parts = (over: Record<string, unknown> = {}) => ({
  configured: true,
  ready: true,
  state: "complete",
  waiting_for_recording: false,
  waiting_for_connection: false,
  verifying: false,
  done_bytes: 0,
  total_bytes: 0,
  done_label: "0 B",
  total_label: "0 B",
  remaining_seconds: null,
  failure: null,
  outdated: false,
  installed_bytes: 0,
  installed_label: "0 B",
  ...over,
});

const stages = (s1: string, s2: string, s3: string, p = 0) => [
  { stage: "transcription", state: s1, progress: s1 === "running" ? p : s1 === "done" ? 1 : 0 },
  { stage: "speaker_attribution", state: s2, progress: s2 === "running" ? p : s2 === "done" ? 1 : 0 },
  { stage: "minutes", state: s3, progress: s3 === "running" ? p : s3 === "done" ? 1 : 0 },
];

const base: Answers = {
  ...idle_answers,
  get_settings: {
    value: {
      default_finish_time: "22:00",
      default_finish_start: label,
      launch_at_startup: false,
      export: { format: "markdown", auto_save: false, folder: null },
    },
  },
  list_meetings: { value: [] },
  get_ai_parts: { value: parts() },
  preview_schedule: { value: label },
};

interface Options {
  answers?: Answers;
  label?: string;
  clock?: boolean;
  size?: { width: number; height: number };
}

async function open(options: Options = {}) {
  const window_label = options.label ?? "main";
  const { context, page, errors } = await open_fake_page(
    browser(),
    { label: window_label, answers: { ...base, ...options.answers } },
    { viewport: options.size ?? window_sizes[window_label] },
    async (page) => {
      if (options.clock) await page.clock.install();
    },
  );
  if (options.clock) await pause_clock(page);
  return { context, page, errors };
}

const count = async (page: Page, command: string) => (await fake_calls(page, command)).length;
const release = (page: Page) => page.evaluate(() => (window as unknown as { __release: () => void }).__release());
const focused = (page: Page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.className || "");

test("an empty list: the guide with its three steps and the record button, no search box and no table", async () => {
  const { context, page, errors } = await open();
  await page.locator(".guide").waitFor();
  await shot(page, "meetings-list-empty");
  expect(await page.locator(".guide h2").innerText()).toBe("まだ会議はありません");
  const steps = page.locator(".steps .step");
  expect(await steps.locator(".step-text strong").allInnerTexts()).toEqual(["録音開始", "会議", "停止と整形処理"]);
  expect(await steps.locator(".step-number").allInnerTexts()).toEqual(["1", "2", "3"]);
  expect(await page.locator(".guide .button-record").count()).toBe(1);
  expect(await page.locator(".page-actions .button-record").count()).toBe(0);
  // The record button sits at the start of the card at its own width, not stretched across it.
  const place = await page.locator(".guide .button-record").evaluate((b) => {
    const guide = b.closest(".guide")!;
    const pad = parseFloat(getComputedStyle(guide).paddingLeft) + parseFloat(getComputedStyle(guide).borderLeftWidth);
    const own = document.createElement("button");
    own.className = b.className;
    own.textContent = b.textContent;
    own.style.position = "absolute";
    document.body.append(own);
    const natural = own.getBoundingClientRect().width;
    own.remove();
    return { left: b.getBoundingClientRect().left - guide.getBoundingClientRect().left - pad, width: b.getBoundingClientRect().width, natural };
  });
  expect(place.left).toBeCloseTo(0, 0);
  expect(place.width).toBeCloseTo(place.natural, 0);
  expect(await page.locator("#meeting-search, .meeting-table, .meeting-cell-menu").count()).toBe(0);
  expect(errors).toEqual([]);
  await context.close();
});

test("rows: name, date, length, chip and menu; a recording row is plain and without menu; the list is re-read every 2 s only while a row can change by itself", async () => {
  const list = [
    meeting(4, "recording"),
    meeting(3, "scheduled", { scheduled: label }),
    meeting(2, "processing"),
    meeting(1, "completed", { title: "とても長い名前の会議".repeat(8) }),
  ];
  const { context, page } = await open({ clock: true, answers: { list_meetings: { value: list } } });
  await page.locator(".meeting-row").first().waitFor();
  await shot(page, "meetings-list-rows");
  const rows = page.locator(".meeting-row");
  expect(await rows.count()).toBe(4);
  expect(await page.locator(".meeting-head [role=columnheader]").allInnerTexts()).toEqual(["名前", "日時", "長さ", "状態", "操作"]);
  expect(await rows.nth(0).locator("button.meeting-open").count()).toBe(0);
  expect(await rows.nth(0).locator(".meeting-open").innerText()).toBe("定例会議 4");
  expect(await rows.nth(1).locator(".meeting-cell-note").allInnerTexts()).toHaveLength(2);
  expect(await rows.nth(1).locator(".meeting-cell-note").nth(1).innerText()).toBe("30 分");
  expect(await rows.nth(1).locator(".chip").innerText()).toBe("明日 22:00 に整形処理予定");
  const menus = await rows.evaluateAll((r) => r.map((e) => e.querySelector(".meeting-cell-menu button") !== null));
  expect(menus).toEqual([false, true, false, true]);
  // A long title breaks inside the row rather than widening it.
  const long = (await rows.nth(3).boundingBox())!;
  expect(long.width).toBeLessThanOrEqual(960);

  const before = await count(page, "list_meetings");
  await page.clock.runFor(4100);
  expect((await count(page, "list_meetings")) - before).toBe(2);
  await set_answer(page, "list_meetings", { value: [meeting(1, "completed"), meeting(2, "recorded")] });
  await page.clock.runFor(2000);
  await expect.poll(() => rows.count()).toBe(2);
  const settled = await count(page, "list_meetings");
  await page.clock.runFor(6000);
  expect(await count(page, "list_meetings")).toBe(settled);
  await context.close();
});

const hits = [
  {
    meeting: meeting(2, "completed"),
    title: [
      { text: "定例", matched: true },
      { text: "<b>会議</b> 2", matched: false },
    ],
    hits: [
      { source: { kind: "line", position: 4, start_ms: 3723000 }, pieces: [{ text: "次は", matched: false }, { text: "定例", matched: true }] },
      { source: { kind: "minutes", heading: "決まったこと" }, pieces: [{ text: "定例を月曜に", matched: false }] },
      { source: { kind: "line", position: 4, start_ms: 3723000 }, pieces: [{ text: "同じ行", matched: false }] },
    ],
  },
];

test("search: asks 200 ms after the last key, marks hits as elements, labels them, and clears with Escape or 消去", async () => {
  const { context, page } = await open({
    clock: true,
    answers: { list_meetings: { value: [meeting(1, "completed"), meeting(2, "completed")] }, search_meetings: { value: hits } },
  });
  const field = page.locator("#meeting-search");
  await field.waitFor();
  await field.pressSequentially("定例");
  await page.clock.runFor(150);
  expect(await count(page, "search_meetings")).toBe(0);
  await page.clock.runFor(100);
  await expect.poll(() => page.locator(".meeting-row").count()).toBe(1);
  expect((await fake_calls(page, "search_meetings")).map((c) => c.args)).toEqual([{ query: "定例" }]);
  await shot(page, "meetings-search-hits");

  const title = page.locator(".meeting-row .meeting-title");
  expect(await title.locator("mark.hit-word").allInnerTexts()).toEqual(["定例"]);
  // A piece that looks like markup stays text.
  expect(await title.innerText()).toBe("定例<b>会議</b> 2");
  expect(await title.locator("b").count()).toBe(0);
  expect(await page.locator(".hit .hit-source").allInnerTexts()).toEqual(["文字起こし 01:02:03", "議事録", "文字起こし 01:02:03"]);
  expect(await page.locator(".hit .hit-text").nth(1).innerText()).toBe("決まったこと: 定例を月曜に");
  expect(await page.locator(".meeting-table").getAttribute("aria-label")).toBe("会議の検索結果");
  expect(await page.locator(".search-status .visually-hidden").innerText()).toBe("「定例」に当たる会議が 1 件あります。");

  // Only spaces added: no new search.
  await field.press("End");
  await field.press(" ");
  await page.clock.runFor(300);
  expect(await count(page, "search_meetings")).toBe(1);

  await field.press("Escape");
  expect(await field.inputValue()).toBe("");
  expect(await focused(page)).toBe("meeting-search");
  await expect.poll(() => page.locator(".meeting-row").count()).toBe(2);

  await set_answer(page, "search_meetings", { value: [] });
  await field.pressSequentially("該当なし");
  await page.clock.runFor(250);
  await expect.poll(() => page.locator(".search-status").innerText()).toBe("「該当なし」は見つかりませんでした。");
  expect(await page.locator(".meeting-table").count()).toBe(0);
  await page.getByRole("button", { name: "消去" }).click();
  expect(await field.inputValue()).toBe("");
  expect(await focused(page)).toBe("meeting-search");
  await expect.poll(() => page.locator(".meeting-row").count()).toBe(2);
  await context.close();
});

test("search: an answer that arrives after the box was cleared is dropped; a failure keeps the rows", async () => {
  const { context, page } = await open({
    clock: true,
    answers: {
      list_meetings: { value: [meeting(1, "completed"), meeting(2, "completed")] },
      search_meetings: { value: hits, held: true },
    },
  });
  const field = page.locator("#meeting-search");
  await field.waitFor();
  await field.fill("定例");
  await page.clock.runFor(250);
  await expect.poll(() => page.locator(".search-busy").count()).toBe(1);
  await page.getByRole("button", { name: "消去" }).click();
  await release(page);
  await page.clock.runFor(500);
  expect(await page.locator(".meeting-row").count()).toBe(2);
  expect(await page.locator(".meeting-table").getAttribute("aria-label")).toBe("会議の一覧");

  await set_answer(page, "search_meetings", { value: hits });
  await field.fill("定例");
  await page.clock.runFor(250);
  await expect.poll(() => page.locator(".meeting-row").count()).toBe(1);
  await set_answer(page, "search_meetings", { reject: "検索の索引を読めません" });
  await field.fill("定例会");
  await page.clock.runFor(250);
  await expect.poll(() => page.locator(".search-problem").innerText()).toBe("会議を探せませんでした。検索の索引を読めません");
  expect(await page.locator(".meeting-row").count()).toBe(1);
  await context.close();
});

test("delete: the menu, the dialog, the list read again, the notice and the focus on the heading", async () => {
  const { context, page } = await open({
    answers: {
      list_meetings: [{ value: [meeting(2, "completed"), meeting(1, "recorded")] }, { value: [meeting(1, "recorded")] }],
      delete_meeting: { value: null },
    },
  });
  const top = () => page.locator(".meeting-row").first().evaluate((e) => e.getBoundingClientRect().top);
  const first_top = await top();
  await page.getByRole("button", { name: "「定例会議 2」の操作" }).click();
  await page.getByRole("menuitem", { name: "削除" }).click();
  const dialog = page.locator("dialog");
  await dialog.waitFor();
  expect(await dialog.locator("h2, h1").first().innerText()).toBe("「定例会議 2」を削除しますか？");
  await shot(page, "meetings-delete-dialog");
  await dialog.getByRole("button", { name: "削除" }).click();
  await expect.poll(() => page.locator(".delete-status").innerText()).toBe("「定例会議 2」を削除しました。");
  await expect.poll(() => page.locator(".meeting-row").count()).toBe(1);
  // The notice takes the room the empty import line kept: the rows stay where they were.
  expect(await top()).toBe(first_top);
  await shot(page, "meetings-deleted-notice");
  expect(await focused(page)).toBe("page-title");
  expect((await fake_calls(page, "delete_meeting")).map((c) => c.args)).toEqual([{ meetingId: 2 }]);
  expect(await count(page, "list_meetings")).toBe(2);
  await context.close();
});

// The deletion's answer does not come, though the core may have deleted the meeting already: the
// dialog says so once its patience has run out, Escape leaves it, the list is read again, and the
// rest of the window answers presses.
test("delete: an answer that does not come; the dialog says so and is left, the list read again", async () => {
  const { context, page } = await open({
    clock: true,
    answers: {
      list_meetings: [{ value: [meeting(2, "completed"), meeting(1, "recorded")] }, { value: [meeting(1, "recorded")] }],
      delete_meeting: { value: null, held: true },
    },
  });
  await page.locator(".meeting-row").first().waitFor();
  await page.getByRole("button", { name: "「定例会議 2」の操作" }).click();
  await page.getByRole("menuitem", { name: "削除" }).click();
  const dialog = page.locator("dialog");
  await dialog.getByRole("button", { name: "削除" }).click();
  await page.clock.runFor(FIRST_READ_PATIENCE_MS + 100);
  await dialog.locator(".confirm-overdue").waitFor();
  expect(await dialog.locator(".confirm-overdue p").allInnerTexts()).toEqual([
    "時間がたっても、結果が返ってきません。",
    "会議は、もう削除されているかもしれません。閉じてから、一覧で確かめてください。",
  ]);
  await shot(page, "meetings-delete-overdue");
  await page.keyboard.press("Escape");
  await expect.poll(() => page.locator("dialog").count()).toBe(0);
  await expect.poll(() => page.locator(".meeting-row").count()).toBe(1);
  expect(await page.locator(".delete-status").innerText()).toBe("");
  await page.getByRole("button", { name: "辞書", exact: true }).click();
  await page.locator('[data-view="dictionary"]').waitFor();
  await context.close();
});

// One line of news above the search box, the latest: an import's line takes the place of a
// deletion's notice and the other way round, and the box and rows stay where they are.
test.each([
  ["an import after a deletion", "import"],
  ["a deletion during an import", "delete"],
] as const)("the list's notice line: %s moves nothing", async (_, last) => {
  const { context, page } = await open({
    answers: {
      list_meetings: [{ value: [meeting(3, "completed"), meeting(2, "completed"), meeting(1, "recorded")] }, { value: [meeting(3, "completed"), meeting(1, "recorded")] }],
      delete_meeting: { value: null },
      pick_recording_file: { value: "営業会議.m4a" },
      import_recording_file: { value: meeting(9, "recorded", { form: "file", title: "営業会議" }), held: true },
    },
  });
  const boxes = () =>
    page.evaluate(() =>
      [".search", ".meeting-row"].map((s) => Math.round(document.querySelector(s)!.getBoundingClientRect().top)),
    );
  await page.locator(".meeting-row").first().waitFor();
  const start = await boxes();
  const importing = "「営業会議.m4a」を読み込んでいます。録音が長いと、少し時間がかかります。";
  const deleted = "「定例会議 2」を削除しました。";
  const line = () => page.locator(".delete-status, .import-status").allInnerTexts();
  const remove = async () => {
    await page.getByRole("button", { name: "「定例会議 2」の操作" }).click();
    await page.getByRole("menuitem", { name: "削除" }).click();
    await page.locator("dialog").getByRole("button", { name: "削除" }).click();
    await expect.poll(() => page.locator(".meeting-row").count()).toBe(2);
  };
  const read_file = () => page.getByRole("button", { name: "録音ファイルの読み込み" }).click();
  if (last === "import") {
    await remove();
    await expect.poll(line).toEqual([deleted, ""]);
    expect(await boxes()).toEqual(start);
    await read_file();
    await expect.poll(line).toEqual(["", importing]);
  } else {
    await read_file();
    await expect.poll(line).toEqual(["", importing]);
    expect(await boxes()).toEqual(start);
    await remove();
    await expect.poll(line).toEqual([deleted, ""]);
  }
  expect(await boxes()).toEqual(start);
  await shot(page, `meetings-notice-line-${last}`);
  await release(page);
  await context.close();
});

test("import: the reading line while the file is read, then the choice for the imported meeting", async () => {
  const { context, page } = await open({
    answers: {
      list_meetings: { value: [meeting(1, "completed")] },
      pick_recording_file: { value: "営業会議.m4a" },
      import_recording_file: { value: meeting(9, "recorded", { form: "file", title: "営業会議" }), held: true },
    },
  });
  await page.getByRole("button", { name: "録音ファイルの読み込み" }).click();
  await expect
    .poll(() => page.locator(".import-status").innerText())
    .toBe("「営業会議.m4a」を読み込んでいます。録音が長いと、少し時間がかかります。");
  expect(await page.getByRole("button", { name: "録音ファイルの読み込み" }).getAttribute("aria-disabled")).toBe("true");
  await release(page);
  const choice = page.locator('[data-view="choose"]');
  await choice.waitFor();
  expect(await choice.locator("h1").innerText()).toBe("読み込み完了");
  expect(await choice.locator(".facts").innerText()).toContain("音声の長さ");
  expect(await choice.locator(".people-label").innerText()).toBe("話している人数");
  // The name's rename button sits inside the name's value, not loose in the term list.
  expect(await choice.locator(".facts dd .rename-button").count()).toBe(1);
  await shot(page, "meetings-choice-imported");
  await context.close();
});

test("import: the reading line has its room before it shows, so the rows under it stay in place", async () => {
  const { context, page } = await open({
    answers: {
      list_meetings: { value: [meeting(1, "completed"), meeting(2, "completed")] },
      pick_recording_file: { value: "営業会議.m4a" },
      import_recording_file: { value: meeting(9, "recorded", { form: "file", title: "営業会議" }), held: true },
    },
  });
  const first = page.locator(".meeting-row").first();
  await first.waitFor();
  const before = await first.boundingBox();
  await page.getByRole("button", { name: "録音ファイルの読み込み" }).click();
  await page.locator(".import-status").getByText("営業会議.m4a", { exact: false }).waitFor();
  expect(await first.boundingBox()).toEqual(before);
  await page.mouse.move(0, 0);
  await shot(page, "meetings-import-reading");
  await context.close();
});

// The stop's answer at once, or after the core has stopped (or never) while the window's next poll
// has drawn the list for a moment before the stopped record hands the meeting over.
test.each([
  ["here", "at once"],
  ["elsewhere", "at once"],
  ["here", "late"],
  ["elsewhere", "late"],
  ["here", "never"],
] as const)("import: a recording started %s meanwhile ends the import, and the list shows why once the recording is over (stop answering %s)", async (where, stop) => {
  const ended = "録音を始めたので、読み込みをやめました。録音を止めてから、もう一度読み込んでください。";
  const { context, page } = await open({
    clock: true,
    answers: {
      list_meetings: { value: [meeting(1, "completed")] },
      pick_recording_file: { value: "営業会議.m4a" },
      import_recording_file: { reject: ended, held: true },
      start_recording: { value: null, held: true },
      set_recording_title: { value: null },
      stop_recording: stop === "never" ? { value: null, dropped: true } : { value: meeting(7, "recorded"), held: stop === "late" },
    },
  });
  await page.getByRole("button", { name: "録音ファイルの読み込み" }).click();
  await page.locator(".import-status").getByText("営業会議.m4a", { exact: false }).waitFor();
  // The core ends the import as the recording starts: its refusal comes just before the recording,
  // which the list gives way to at once (started here) or at the window's next poll (the tray, the
  // small windows).
  await set_answer(page, "recording_status", { value: recording() });
  if (where === "here") {
    await page.locator(".page-actions .button-record").click();
    await release(page);
  } else {
    await release(page);
    await page.locator(".import-problem .alert").waitFor();
    await page.clock.runFor(2000);
  }
  await page.locator('[data-view="recording"]').waitFor();
  await set_answer(page, "recording_status", { value: null });
  if (stop !== "at once") await set_answer(page, "take_stopped", { value: { meeting: meeting(7, "recorded"), notice: null }, delay_ms: 60 });
  await page.locator(".rec-actions .button-stop").click();
  if (stop !== "at once") {
    // The window's next poll finds no recording: the list is drawn until the stopped record comes.
    await expect
      .poll(async () => {
        await page.clock.runFor(10);
        return page.locator('[data-view="list"]').count();
      })
      .toBe(1);
    await page.clock.runFor(100);
    await page.locator('[data-view="choose"]').waitFor();
    await release(page);
  }
  await page.locator('[data-view="choose"]').waitFor();
  await page.getByRole("button", { name: "あとで決める" }).click();
  const problem = page.locator(".import-problem .alert");
  await problem.waitFor();
  expect(await problem.locator("p").allInnerTexts()).toEqual([ended, "別のファイルを読み込むときは、もう一度「録音ファイルの読み込み」を押してください。"]);
  await shot(page, `meetings-import-ended-by-recording-${where}-${stop.replace(" ", "-")}`);
  // Shown once: the next visit starts without it.
  await page.locator(".sidebar").getByRole("button", { name: "ToDo" }).click();
  await page.locator(".sidebar").getByRole("button", { name: "会議" }).click();
  await page.locator('[data-view="list"] .meeting-row').waitFor();
  expect(await page.locator(".import-problem").innerText()).toBe("");
  await context.close();
});

test("import: a failure after the user left the page shows on the next visit, once; a new import clears it", async () => {
  const refused = "音声が入っていないファイルです。別のファイルを選んでください。";
  const { context, page } = await open({
    answers: {
      list_meetings: { value: [meeting(1, "completed")] },
      pick_recording_file: { value: "空.m4a" },
      import_recording_file: { reject: refused, held: true },
    },
  });
  await page.getByRole("button", { name: "録音ファイルの読み込み" }).click();
  await page.locator(".import-status").getByText("空.m4a", { exact: false }).waitFor();
  const sidebar = page.locator(".sidebar");
  await sidebar.getByRole("button", { name: "ToDo" }).click();
  await release(page);
  await expect.poll(() => count(page, "import_recording_file")).toBe(1);
  await sidebar.getByRole("button", { name: "会議" }).click();
  await expect.poll(() => page.locator(".import-problem").innerText()).toContain(refused);
  await sidebar.getByRole("button", { name: "ToDo" }).click();
  await sidebar.getByRole("button", { name: "会議" }).click();
  await page.locator('[data-view="list"] .meeting-row').waitFor();
  expect(await page.locator(".import-problem").innerText()).toBe("");
  // Shown again by a failure on the page, and cleared by the next press.
  await set_answer(page, "import_recording_file", { reject: refused });
  await page.getByRole("button", { name: "録音ファイルの読み込み" }).click();
  await expect.poll(() => page.locator(".import-problem").innerText()).toContain(refused);
  await set_answer(page, "pick_recording_file", { value: null });
  await page.getByRole("button", { name: "録音ファイルの読み込み" }).click();
  await expect.poll(() => page.locator(".import-problem").innerText()).toBe("");
  await context.close();
});

test("start: a failed start shows the core's text and lets 録音開始 be pressed again", async () => {
  const { context, page } = await open({
    answers: { list_meetings: { value: [meeting(1, "completed")] }, start_recording: { reject: "すでに録音しています" } },
  });
  const button = page.locator(".page-actions .button-record");
  await button.click();
  await expect.poll(() => page.locator(".start-problem .alert").innerText()).toContain("すでに録音しています");
  expect(await button.getAttribute("aria-disabled")).toBe("false");
  await context.close();
});

test("recording view: clock, meters, the bookmark note for 3 s on a press and on a grown count", async () => {
  const { context, page } = await open({
    clock: true,
    answers: {
      recording_status: { value: recording() },
      add_bookmark: { value: { at_ms: 65000, count: 1 } },
      set_recording_title: { value: null },
    },
  });
  const view = page.locator('[data-view="recording"]');
  await view.waitFor();
  expect(await view.locator("h1").innerText()).toBe("録音中");
  expect(await view.locator(".rec-time").textContent()).toBe("経過時間 00:01:05");
  expect(await view.locator('.meter[data-voice="own"] [role=meter]').getAttribute("aria-valuenow")).toBe("50");
  expect(await view.locator('.meter[data-voice="remote"] .meter-fill').evaluate((e) => (e as HTMLElement).style.width)).toBe("25%");
  const field = page.locator("#meeting-title");
  expect(await field.inputValue()).toBe("");
  expect(await field.getAttribute("placeholder")).toBe("2026-12-16 10:00 の会議");
  await shot(page, "meetings-recording");

  await view.getByRole("button", { name: "しおり" }).click();
  const note = view.locator(".rec-bookmark-note");
  await expect.poll(() => note.innerText()).toBe("✓ しおり 00:01:05（1 個目）");
  await page.clock.runFor(2900);
  expect(await note.innerText()).toBe("✓ しおり 00:01:05（1 個目）");
  await page.clock.runFor(200);
  expect(await note.innerText()).toBe("");

  // Added elsewhere: only the status's count grows.
  await set_answer(page, "recording_status", { value: recording({ bookmark_count: 2, last_bookmark_ms: 70000 }) });
  await page.clock.runFor(250);
  await expect.poll(() => note.innerText()).toBe("✓ しおり 00:01:10（2 個目）");
  await page.clock.runFor(3100);
  expect(await note.innerText()).toBe("");

  // Leaving the field sends the title as it is.
  await field.focus();
  await field.blur();
  await expect.poll(() => fake_calls(page, "set_recording_title")).toHaveLength(1);
  expect((await fake_calls(page, "set_recording_title"))[0]!.args).toEqual({ title: "" });
  await context.close();
});

test("recording view: the empty problem line, bookmark note and notices take no room", async () => {
  const { context, page } = await open({ answers: { recording_status: { value: recording() } } });
  const view = page.locator('[data-view="recording"]');
  await view.locator(".rec-actions").waitFor();
  const name_box = (await view.locator(".rec-recording > .field").boundingBox())!;
  const actions_box = (await view.locator(".rec-actions").boundingBox())!;
  expect(actions_box.y - (name_box.y + name_box.height)).toBe(24);
  const panel = (await view.locator(".rec-recording").boundingBox())!;
  expect(panel.y + panel.height).toBe(actions_box.y + actions_box.height);
  await context.close();
});

test("recording view: every status notice", async () => {
  const status = recording({
    own_voice_health: "silent",
    remote_voice_health: "silent",
    device_notices: ["マイクが変わったので、いまの既定のマイクへ切り替えて録音を続けています。"],
    bookmark_key_notice: "Ctrl+Alt+B はほかのアプリが使っています。しおりはボタンで付けられます。",
    bookmark_refusal: "しおりは 1 つの会議に 200 個までです。これ以上は付けられません。",
    low_disk_minutes: 7,
    error: "録音ファイルに書き込めません",
  });
  const { context, page } = await open({ answers: { recording_status: { value: status } } });
  const notices = page.locator(".rec-notices > [data-notice]");
  await notices.first().waitFor();
  await shot(page, "meetings-recording-notices");
  expect(await notices.evaluateAll((n) => n.map((e) => e.getAttribute("data-notice")))).toEqual([
    "own-silent",
    "remote-silent",
    "device-moved",
    "bookmark-key",
    "bookmark-full",
    "low-disk",
  ]);
  const own = await notices.nth(0).innerText();
  expect(own).toContain("自分の声が届いていません（30 秒以上、音が入っていません）。");
  expect(own).toContain("確かめてください。 ソルベダの設定の「マイク」");
  expect(await notices.nth(0).getByRole("button", { name: "マイクの再選択" }).count()).toBe(1);
  expect(await notices.nth(1).innerText()).toContain("同じかを確かめてください。 相手が黙っているだけのときは");
  expect(await notices.nth(2).innerText()).toBe("マイクが変わったので、いまの既定のマイクへ切り替えて録音を続けています。");
  expect(await notices.nth(5).innerText()).toContain("空き容量が残り約 7 分ぶんです。");
  expect(await page.locator(".rec-panel > .alert").innerText()).toContain("録音ファイルに書き込めません");
  await context.close();
});

test("recording view: a failed stop re-enables 停止 with its problem line; a good stop opens the choice", async () => {
  const { context, page } = await open({
    answers: {
      recording_status: { value: recording() },
      set_recording_title: { value: null },
      stop_recording: [{ reject: "録音を止めています。しばらくお待ちください" }, { value: meeting(7, "recorded"), held: true }],
    },
  });
  const stop = page.locator(".rec-actions .button-stop");
  await stop.click();
  await expect
    .poll(() => page.locator(".rec-problem").innerText())
    .toBe("録音を止められませんでした。もう一度「停止」を押してください。録音を止めています。しばらくお待ちください");
  expect(await stop.getAttribute("aria-disabled")).toBe("false");
  expect(await stop.innerText()).toBe("停止");
  await page.locator("#meeting-title").fill("週次の定例");
  await stop.click();
  await expect.poll(() => stop.innerText()).toBe("停止中");
  expect(await stop.getAttribute("aria-disabled")).toBe("true");
  expect(await page.locator(".rec-problem").innerText()).toBe("");
  expect((await fake_calls(page, "stop_recording")).at(-1)!.args).toEqual({ title: "週次の定例" });
  // The recording is gone from the status before the stop answers, as a slow stop leaves it.
  await set_answer(page, "recording_status", { value: null });
  await expect.poll(() => page.locator(".rec-actions").count()).toBe(0);
  await release(page);
  const choice = page.locator('[data-view="choose"]');
  await choice.waitFor();
  expect(await choice.locator("h1").innerText()).toBe("録音停止");
  await context.close();
});

async function open_choice(more: Answers = {}, settings_time: string | null = "22:00") {
  const settings = settings_time === null ? { reject: "設定を読めません" } : (base.get_settings as FakeAnswer);
  const opened = await open({
    answers: {
      list_meetings: { value: [meeting(5, "recorded")] },
      get_meeting: { value: meeting(5, "recorded") },
      get_settings: settings,
      ...more,
    },
  });
  await opened.page.locator(".meeting-open").click();
  await opened.page.locator('[data-view="choose"]').waitFor();
  return opened;
}

test("choice: later with no time disables scheduling; the people sent as numbers; a time schedules", async () => {
  const { context, page } = await open_choice(
    { schedule_processing: { value: meeting(5, "scheduled", { scheduled: label }) } },
    null,
  );
  const primary = page.locator(".finish-actions .button-primary");
  expect(await primary.innerText()).toBe("整形処理開始");
  await page.getByText("時刻を指定して整形処理").click();
  expect(await primary.innerText()).toBe("整形処理の予約");
  expect(await page.locator("#finish-time").inputValue()).toBe("");
  expect(await primary.getAttribute("aria-disabled")).toBe("true");
  await shot(page, "meetings-choice-later-empty");
  await page.locator("#finish-people").selectOption("1");
  expect(await page.locator('[data-notice="people"]').innerText()).toBe("声では分けません。相手の発言は 1 つの「相手」になります。");
  await page.locator("#finish-time").fill("21:30");
  expect(await primary.getAttribute("aria-disabled")).toBe("false");
  await set_answer(page, "get_meeting", { value: meeting(5, "scheduled", { scheduled: label }) });
  await primary.click();
  await page.locator('[data-view="scheduled"]').waitFor();
  expect((await fake_calls(page, "schedule_processing")).map((c) => c.args)).toEqual([{ meetingId: 5, time: "21:30", people: 1 }]);
  expect(await page.locator(".scheduled-state").innerText()).toBe("明日 22:00 に整形処理予定");
  await context.close();
});

test("choice: a window at most 600 px high tightens the page, a taller one does not", async () => {
  const { context, page } = await open_choice();
  const spacing = () =>
    page.evaluate(() => {
      const view = document.querySelector('[data-view="choose"]') as HTMLElement;
      const head = view.querySelector(".page-head") as HTMLElement;
      const choices = view.querySelector(".choices") as HTMLElement;
      return [getComputedStyle(view).paddingTop, getComputedStyle(head).marginBottom, getComputedStyle(choices).rowGap];
    });
  const tall = await spacing();
  await page.setViewportSize({ width: 960, height: 600 });
  expect(await spacing()).toEqual(["12px", "12px", "8px"]);
  await page.setViewportSize({ width: 960, height: 601 });
  expect(await spacing()).toEqual(tall);
  expect(tall).not.toEqual(["12px", "12px", "8px"]);
  await context.close();
});

test("choice: AI parts not ready shows the missing-parts box and sends nothing; 自動 sends 0", async () => {
  const { context, page } = await open_choice({
    get_ai_parts: [{ value: parts({ ready: false, state: "idle" }) }],
    start_processing: { value: meeting(5, "processing") },
  });
  const primary = page.locator(".finish-actions .button-primary");
  await primary.click();
  const box = page.locator('[data-notice="parts-missing"]');
  await box.waitFor();
  expect(await box.innerText()).toContain("AI モデルが、まだこのパソコンにありません。ダウンロードしてから、もう一度押してください。");
  expect(await box.getByRole("button", { name: "設定の「AI モデル」" }).count()).toBe(1);
  expect(await count(page, "start_processing")).toBe(0);
  expect(await count(page, "schedule_processing")).toBe(0);
  expect(await focused(page)).toContain("button-primary");
  await shot(page, "meetings-choice-parts-missing");

  await set_answer(page, "get_ai_parts", { value: parts() });
  await set_answer(page, "processing_status", { value: null });
  await set_answer(page, "get_meeting", { value: meeting(5, "processing") });
  await primary.click();
  await page.locator('[data-view="processing"]').waitFor();
  expect((await fake_calls(page, "start_processing")).map((c) => c.args)).toEqual([{ meetingId: 5, people: 0 }]);
  await context.close();
});

test("choice: the missing-parts box keeps its distance from the buttons, its button is as wide as its label, and the people select is a design select", async () => {
  const { context, page } = await open_choice({ get_ai_parts: [{ value: parts({ ready: false, state: "idle" }) }] });
  const select = page.locator("#finish-people");
  expect(await select.getAttribute("class")).toContain("select-input");
  expect((await select.boundingBox())!.height).toBeGreaterThanOrEqual(32);
  await page.locator(".finish-actions .button-primary").click();
  const box = page.locator('[data-notice="parts-missing"]');
  await box.waitFor();
  const actions = (await page.locator(".finish-actions").boundingBox())!;
  const frame = (await box.boundingBox())!;
  expect(frame.y - (actions.y + actions.height)).toBeGreaterThanOrEqual(12);
  const button = (await box.getByRole("button").boundingBox())!;
  expect(button.width).toBeLessThan(frame.width / 2);
  await shot(page, "look-choice-parts-missing");
  await context.close();
});

test("scheduled view: when get_meeting answers processing, the progress view appears within about a second", async () => {
  const scheduled = meeting(6, "scheduled", { scheduled: { ...label, day: "today" } });
  const { context, page } = await open({
    clock: true,
    answers: {
      list_meetings: { value: [scheduled] },
      get_meeting: { value: scheduled },
      processing_status: { value: { meeting_id: 6, stages: stages("running", "pending", "pending", 0.1), remaining: null, cancelling: false, paused: false } },
    },
  });
  await page.locator(".meeting-open").click();
  const view = page.locator('[data-view="scheduled"]');
  await view.waitFor();
  expect(await view.locator(".scheduled-state").innerText()).toBe("22:00 に整形処理予定");
  expect(await view.locator(".processing-remaining").innerText()).toBe("今日 22:00 に整形処理を始めます");
  await shot(page, "meetings-scheduled");
  await set_answer(page, "get_meeting", { value: meeting(6, "processing") });
  await page.clock.runFor(1000);
  await page.locator('[data-view="processing"]').waitFor();
  await context.close();
});

const status = (over: Record<string, unknown> = {}) => ({
  meeting_id: 8,
  stages: stages("done", "running", "pending", 0.999),
  remaining: { low_seconds: 600, high_seconds: 1500 },
  cancelling: false,
  paused: false,
  ...over,
});

async function open_processing(answers: Answers, record = meeting(8, "processing"), clock = false) {
  const opened = await open({ clock, answers: { list_meetings: { value: [record] }, get_meeting: { value: record }, ...answers } });
  await opened.page.locator(".meeting-open").click();
  await opened.page.locator('[data-view="processing"]').waitFor();
  return opened;
}

test("progress: stages with their states, the running stage's bar, and the remaining-time texts", async () => {
  const { context, page } = await open_processing({ processing_status: { value: status() } });
  const items = page.locator(".stages .stage");
  await expect.poll(() => items.count()).toBe(3);
  await shot(page, "meetings-processing");
  expect(await items.evaluateAll((s) => s.map((e) => e.getAttribute("data-state")))).toEqual(["done", "running", "pending"]);
  expect(await items.locator(".stage-mark").allInnerTexts()).toEqual(["", "2", "3"]);
  expect(await items.locator(".stage-words").allInnerTexts()).toEqual(["終わりました", "99%", "待機中"]);
  const bar = page.locator('[role="progressbar"]');
  expect(await bar.count()).toBe(1);
  expect(await bar.getAttribute("aria-label")).toBe("話し手の区別の進み具合");
  expect(await bar.getAttribute("aria-valuenow")).toBe("99");
  expect(await page.locator(".processing-remaining").innerText()).toBe("残り 約 10〜25 分（目安）");
  expect(await page.locator(".processing-state").innerText()).toBe("整形処理中");

  await set_answer(page, "processing_status", { value: status({ remaining: null, paused: true }) });
  await expect.poll(() => page.locator(".processing-remaining").innerText()).toBe("まもなく終わります");
  expect(await page.locator(".processing-notes .muted").innerText()).toContain("録音を始めたので");
  await context.close();
});

test("progress: the running stage's fill is floor(progress × 100) % of its track, the track's full height, in the accent", async () => {
  const { context, page } = await open_processing({ processing_status: { value: status({ stages: stages("running", "pending", "pending", 0) }) } });
  const accent = await resolved(page, "color", "var(--accent)");
  for (const [progress, share] of [[0, 0], [0.379, 0.37], [1, 1]] as const) {
    await set_answer(page, "processing_status", { value: status({ stages: stages("running", "pending", "pending", progress) }) });
    await expect.poll(() => page.locator('[role="progressbar"]').getAttribute("aria-valuenow")).toBe(String(Math.round(share * 100)));
    const boxes = await page.locator(".stage-bar").evaluate((bar) => {
      const fill = bar.querySelector(".stage-bar-fill")!;
      return { bar: bar.getBoundingClientRect().toJSON(), fill: fill.getBoundingClientRect().toJSON(), ground: getComputedStyle(fill).backgroundColor };
    });
    expect(boxes.bar.width).toBeGreaterThan(100);
    expect(boxes.fill.width).toBeCloseTo(boxes.bar.width * share, 0);
    expect(boxes.fill.left).toBeCloseTo(boxes.bar.left, 0);
    expect(boxes.fill.height).toBeCloseTo(boxes.bar.height, 1);
    expect(boxes.fill.top).toBeCloseTo(boxes.bar.top, 1);
    expect(boxes.ground).toBe(accent);
  }
  await shot(page, "meetings-processing-full");
  await context.close();
});

test("progress: a queued meeting stays here with its queue notes and switches to the stages when its turn comes", async () => {
  const queued = meeting(8, "queued");
  const { context, page } = await open_processing(
    { processing_status: { value: status({ meeting_id: 99 }) }, get_meeting: { value: queued } },
    queued,
    true,
  );
  await page.clock.runFor(2300);
  expect(await page.locator('[data-view="processing"]').count()).toBe(1);
  expect(await page.locator(".queued-state").innerText()).toBe("順番待ち");
  expect(await page.locator(".processing-notes").first().innerText()).toContain("順番を待っています");
  expect(await page.locator(".stages").count()).toBe(0);
  expect(await page.locator(".processing-cancel").innerText()).toBe("順番待ちの取消");
  await shot(page, "meetings-queued");
  await set_answer(page, "processing_status", { value: status() });
  await page.clock.runFor(1000);
  await page.locator(".stages").waitFor();
  expect(await page.locator(".processing-state").innerText()).toBe("整形処理中");
  await context.close();
});

// The views' own rules win over the shared ones of the same weight (heading above its state line,
// the muted cancel button, the failure box's spacing).
test("processing and queued heads stack their state under the heading; cancel is muted", async () => {
  const views = [
    { record: meeting(8, "processing"), state: ".processing-state" },
    { record: meeting(8, "queued"), state: ".queued-state" },
  ];
  for (const v of views) {
    const { context, page } = await open_processing(
      { processing_status: { value: status({ meeting_id: v.record.status === "queued" ? 99 : 8 }) }, get_meeting: { value: v.record } },
      v.record,
    );
    const head = page.locator(".processing-head");
    await head.locator(v.state).waitFor();
    expect(await head.evaluate((e) => getComputedStyle(e).display)).toBe("grid");
    const title = await head.locator("h1").boundingBox();
    const state = await head.locator(v.state).boundingBox();
    expect(state!.y).toBeGreaterThanOrEqual(title!.y + title!.height - 1);
    const cancel = page.locator(".processing-cancel");
    const [colour, text2] = await cancel.evaluate((e) => {
      const probe = document.createElement("span");
      probe.style.color = "var(--text2)";
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return [getComputedStyle(e).color, c];
    });
    expect(colour).toBe(text2);
    await context.close();
  }
});

test("progress: cancel shows its waiting text until the record leaves processing, then the choice opens", async () => {
  const { context, page } = await open_processing(
    {
      processing_status: { value: status() },
      cancel_processing: { value: meeting(8, "processing") },
    },
    meeting(8, "processing"),
    true,
  );
  const cancel = page.locator(".processing-cancel");
  await cancel.click();
  await expect.poll(() => page.locator(".processing-state").innerText()).toBe("中止しています…");
  expect(await cancel.getAttribute("aria-disabled")).toBe("true");
  // The job winds down: the status no longer names this meeting while the record still says processing.
  await set_answer(page, "processing_status", { value: null });
  await page.clock.runFor(1300);
  expect(await page.locator(".processing-state").innerText()).toBe("中止しています…");
  await set_answer(page, "get_meeting", { value: meeting(8, "recorded") });
  await page.clock.runFor(1000);
  await page.locator('[data-view="choose"]').waitFor();
  await context.close();
});

test("failure view: the stage sentence, the reason, what a retry reuses, and retry", async () => {
  const failed = meeting(8, "failed");
  const { context, page } = await open({
    answers: {
      list_meetings: { value: [failed] },
      get_meeting: { value: failed },
      processing_failure: {
        value: { meeting_id: 8, stage: "speaker_attribution", reason: "メモリが足りません", transcript_saved: true, recording_kept: true, stages: stages("done", "failed", "pending") },
      },
      retry_processing: { value: meeting(8, "processing") },
      processing_status: { value: status() },
    },
  });
  await page.locator(".meeting-open").click();
  const view = page.locator('[data-view="failed"]');
  await view.waitFor();
  await shot(page, "meetings-failed");
  expect(await view.locator(".failed-state").innerText()).toBe("失敗");
  expect(await view.locator(".stage").evaluateAll((s) => s.map((e) => e.getAttribute("data-state")))).toEqual(["done", "failed", "pending"]);
  expect(await view.locator(".stage-mark").allInnerTexts()).toEqual(["", "", "3"]);
  const box = view.locator(".failure-box");
  expect(await box.locator("strong").innerText()).toBe("話し手の区別");
  expect(await box.innerText()).toContain("話し手の区別の段で止まりました。");
  expect(await box.innerText()).toContain("原因: メモリが足りません");
  expect(await box.innerText()).toContain("録音と文字起こしは残っています。文字起こしはやり直さず、話し手の区別から続けます。");
  expect(await view.getByRole("button", { name: "文字起こしの表示" }).count()).toBe(1);
  await view.getByRole("button", { name: "再試行（続きから）" }).click();
  await page.locator('[data-view="processing"]').waitFor();
  expect((await fake_calls(page, "retry_processing")).map((c) => c.args)).toEqual([{ meetingId: 8 }]);
  await context.close();
});

test("failure view: a meeting whose recording is gone claims no recording is kept", async () => {
  const failed = meeting(8, "failed");
  const { context, page } = await open({
    answers: {
      list_meetings: { value: [failed] },
      get_meeting: { value: failed },
      processing_failure: {
        value: { meeting_id: 8, stage: "transcription", reason: "データフォルダがなくなりました", transcript_saved: false, recording_kept: false, stages: stages("failed", "pending", "pending") },
      },
    },
  });
  await page.locator(".meeting-open").click();
  const box = page.locator('[data-view="failed"] .failure-box');
  await box.waitFor();
  await shot(page, "meetings-failed-recording-gone");
  expect(await box.innerText()).toContain("原因: データフォルダがなくなりました");
  expect(await box.locator(".failed-note").innerText()).toBe("この会議の録音のファイルは、もう残っていません。");
  expect(await box.innerText()).not.toContain("録音は残っています");
  // Nothing to retry from: no retry is offered, here or in its help.
  const view = page.locator('[data-view="failed"]');
  expect(await view.getByRole("button", { name: "再試行（続きから）" }).count()).toBe(0);
  await view.getByRole("button", { name: "対処方法" }).click();
  const help = page.locator('[data-view="help"]');
  await help.waitFor();
  const actions = help.locator('[data-help="finish-failed"] [data-help-action]');
  expect(await actions.evaluateAll((b) => b.map((e) => e.getAttribute("data-help-action")))).toEqual(["meetings"]);
  await context.close();
});

test("mini window at 680×64: clock, meters, the ! only for a silent voice, the low-disk mark and the bookmark limit text", async () => {
  const { context, page } = await open({
    label: "mini",
    clock: true,
    answers: {
      recording_status: { value: recording({ own_voice_health: "silent", remote_voice_health: "waiting", low_disk_minutes: 0 }) },
      add_bookmark: { value: null },
    },
  });
  const mini = page.locator(".mini");
  await expect.poll(() => page.locator(".mini-time").textContent()).toBe("経過時間 00:01:05");
  await shot(page, "meetings-mini");
  expect(await mini.boundingBox()).toMatchObject({ x: 0, y: 0, width: 680, height: 64 });
  expect(await page.locator(".mini-meter").count()).toBe(2);
  expect(await page.locator("#mini-meter-own-label").innerText()).toBe("自分");
  expect(await page.locator(".mini-warn").count()).toBe(1);
  expect(await page.locator(".mini-meter").nth(0).locator(".mini-warn").getAttribute("title")).toBe("自分の声が届いていません");
  const bars = await page.locator(".mini-meter .meter-bar").evaluateAll((b) => b.map((e) => e.getBoundingClientRect().width));
  expect(Math.abs(bars[0]! - bars[1]!)).toBeLessThan(0.5);
  expect(await page.locator(".mini-disk").innerText()).toBe("! 空き残り約 0 分");
  // Everything stays inside the bar.
  const right = await page.locator(".mini-actions").evaluate((e) => e.getBoundingClientRect().right);
  expect(right).toBeLessThanOrEqual(680);

  await page.getByRole("button", { name: "しおり" }).click();
  await expect.poll(() => page.locator(".mini-note").innerText()).toBe("! しおりは 200 個まで");
  expect(await page.locator(".mini-note").getAttribute("data-kind")).toBe("refused");
  expect(await page.locator(".mini-meters").count()).toBe(0);
  await shot(page, "meetings-mini-refused");
  await page.clock.runFor(3100);
  await expect.poll(() => page.locator(".mini-meters").count()).toBe(1);
  await context.close();
});

test("prompt window at 560×56: invisible until meeting_prompt answers started, then its text and buttons", async () => {
  const { context, page } = await open({
    label: "meeting-prompt",
    answers: {
      meeting_prompt: { value: null },
      start_recording: { reject: "すでに録音しています" },
      dismiss_meeting_prompt: { value: null },
    },
  });
  const prompt = page.locator(".prompt");
  await prompt.waitFor({ state: "attached" });
  await expect.poll(() => count(page, "meeting_prompt")).toBeGreaterThan(1);
  expect(await prompt.evaluate((e) => getComputedStyle(e).visibility)).toBe("hidden");
  expect(await prompt.getAttribute("data-prompt")).toBeNull();

  await set_answer(page, "meeting_prompt", { value: "started" });
  await expect.poll(() => prompt.getAttribute("data-prompt")).toBe("started");
  expect(await prompt.evaluate((e) => getComputedStyle(e).visibility)).toBe("visible");
  expect(await prompt.boundingBox()).toMatchObject({ x: 0, y: 0, width: 560, height: 56 });
  expect(await page.locator(".prompt-text").innerText()).toBe("会議が始まったようです");
  await shot(page, "meetings-prompt");

  await page.getByRole("button", { name: "録音開始" }).click();
  await expect.poll(() => page.locator(".prompt-problem").innerText()).toBe("録音を始められませんでした。すでに録音しています");
  expect(await prompt.getAttribute("data-problem")).toBe("true");
  expect(await page.locator(".prompt-text").isVisible()).toBe(false);
  await shot(page, "meetings-prompt-problem");
  await page.getByRole("button", { name: "閉じる" }).click();
  await expect.poll(() => count(page, "dismiss_meeting_prompt")).toBe(1);

  await set_answer(page, "meeting_prompt", { value: "ended" });
  await expect.poll(() => page.locator(".prompt-text").innerText()).toBe("会議が終わったようです");
  expect(await page.locator(".prompt-problem").innerText()).toBe("");
  expect(await page.locator(".prompt-actions .button-stop").innerText()).toBe("停止");
  await context.close();
});
