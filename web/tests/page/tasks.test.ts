// The ToDo page in Chromium over the fake core, and two equal items over the real core.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { expect, test } from "vitest";
import { fake_calls, Harness, idle_answers, open_core_page, open_fake_page, shot, use_browser, window_sizes, type FakeAnswer } from "./support";

const browser = use_browser();

type Answers = Record<string, FakeAnswer | FakeAnswer[]>;
interface Entry {
  what: string;
  who: string | null;
  due: string | null;
  mine: boolean;
  done: boolean;
  owner: { speaker: string } | { text: string } | null;
  nth: number;
}

const meeting = (id: number, title: string, started_at: number) => ({
  id,
  title,
  started_at,
  duration_seconds: 1800,
  status: "completed",
  form: "online",
  scheduled: null,
});
const speakers = [
  { speaker: "own", label: "自分" },
  { speaker: "remote", label: "相手" },
];
const entry = (what: string, over: Partial<Entry> = {}): Entry => ({
  what,
  who: null,
  due: null,
  mine: false,
  done: false,
  owner: null,
  nth: 0,
  ...over,
});
// 16 and 9 December 2025, 10:00 in Tokyo.
const weekly = meeting(12, "週次定例", 1765846800);
const review = meeting(7, "設計レビュー", 1765242000);

// The core's view: the three sections from one list of groups.
function task_view(groups: { meeting: ReturnType<typeof meeting>; tasks: Entry[] }[]) {
  const pick = (keep: (e: Entry) => boolean) =>
    groups
      .map((g) => ({ meeting: g.meeting, tasks: g.tasks.filter(keep), speakers }))
      .filter((g) => g.tasks.length > 0);
  return { kind: "tasks", all: pick(() => true), open: pick((e) => !e.done), done: pick((e) => e.done) };
}

const send = entry("見積もりを送る", { mine: true, who: "自分", owner: { speaker: "own" }, due: "12月20日" });
const share = entry("議事録を共有する", { who: "佐藤", owner: { text: "佐藤" }, done: true });
const fix = entry("図を直す", { who: "相手", owner: { speaker: "remote" } });
const ask = entry("予算を確かめる");
const standard = task_view([
  { meeting: weekly, tasks: [send, share] },
  { meeting: review, tasks: [fix, ask] },
]);

const base: Answers = {
  ...idle_answers,
  get_settings: { value: { export: { format: "markdown", auto_save: false, folder: null } } },
  list_meetings: { value: [] },
  task_list: { value: standard },
};

async function open(answers: Answers = {}, size = window_sizes.main) {
  const { context, page, errors } = await open_fake_page(
    browser(),
    { label: "main", answers: { ...base, ...answers } },
    { viewport: size, timezoneId: "Asia/Tokyo", locale: "ja-JP" },
  );
  await page.locator(".sidebar").getByRole("button", { name: "ToDo" }).click();
  await page.locator('[data-view="tasks"]').waitFor();
  return { context, page, errors };
}

const calls = async (page: Page, command: string) => (await fake_calls(page, command)).map((c) => c.args);
const release = (page: Page) => page.evaluate(() => (window as unknown as { __release: () => void }).__release());
const row = (page: Page, key: string) => page.locator(`.task-row[data-row-key="${key}"]`);
const status = (page: Page) => page.locator(".task-status");
// Where focus is: the row key of the focused control's row, or the focused element's id.
const focused = (page: Page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    const r = e?.closest<HTMLElement>(".task-row");
    if (r) return `${r.dataset.rowKey} ${e?.getAttribute("type") ?? e?.className}`;
    return e?.id ?? "";
  });
const decoration = (page: Page, key: string) =>
  row(page, key).locator(".task-what").evaluate((e) => getComputedStyle(e).textDecorationLine);

test("the sections: tab counts, groups newest first with date, name and count, owner and due; done struck through except in all", async () => {
  const { context, page, errors } = await open();
  await page.locator(".task-list").waitFor();
  expect(await page.getByRole("tab").allInnerTexts()).toEqual(["すべて 4", "未完了 3", "完了 1"]);
  expect(await page.getByRole("tabpanel").getAttribute("aria-labelledby")).toBe("tab-all");
  expect(await page.locator(".task-list").getAttribute("data-section")).toBe("all");
  const heads = await page.locator(".task-group").evaluateAll((gs) =>
    gs.map((g) => [
      g.querySelector(".task-group-date")?.textContent,
      g.querySelector(".task-group-name")?.textContent,
      g.querySelector(".task-group-count")?.textContent,
      g.getAttribute("aria-labelledby"),
    ]),
  );
  expect(heads).toEqual([
    ["12月16日", "週次定例", "2 件", "task-group-all-12"],
    ["12月9日", "設計レビュー", "2 件", "task-group-all-7"],
  ]);
  expect(await page.locator(".task-row").evaluateAll((rs) => rs.map((r) => [(r as HTMLElement).dataset.rowKey, (r as HTMLElement).dataset.done]))).toEqual([
    ["12:見積もりを送る#0", "false"],
    ["12:議事録を共有する#0", "true"],
    ["7:図を直す#0", "false"],
    ["7:予算を確かめる#0", "false"],
  ]);
  expect(await page.locator(".task-meta").allInnerTexts()).toEqual([
    "担当 自分　期限 12月20日",
    "担当 佐藤　期限 未定",
    "担当 相手　期限 未定",
    "担当 未定　期限 未定",
  ]);
  expect(await row(page, "12:見積もりを送る#0").locator(".task-who").getAttribute("data-mine")).toBe("true");
  expect(await row(page, "12:議事録を共有する#0").getByRole("checkbox").getAttribute("aria-label")).toBe("「議事録を共有する」を完了から戻す");
  expect(await row(page, "7:図を直す#0").getByRole("checkbox").getAttribute("aria-label")).toBe("「図を直す」を完了にする");
  expect(await decoration(page, "12:議事録を共有する#0")).toBe("none");
  const link = row(page, "7:図を直す#0").locator(".task-open");
  expect(await link.evaluate((e) => getComputedStyle(e).opacity)).toBe("0");
  await row(page, "7:図を直す#0").hover();
  expect(await link.evaluate((e) => getComputedStyle(e).opacity)).toBe("1");
  await shot(page, "tasks-all", true);

  await page.getByRole("tab", { name: "完了 1", exact: true }).click();
  expect(await page.locator(".task-list").getAttribute("data-section")).toBe("done");
  expect(await page.locator(".task-row").count()).toBe(1);
  expect(await decoration(page, "12:議事録を共有する#0")).toBe("line-through");
  expect(await page.locator(".task-group").getAttribute("aria-labelledby")).toBe("task-group-done-12");
  await shot(page, "tasks-done", true);
  expect(errors).toEqual([]);
  await context.close();
});

// The change's sentence names the item whole at the window's usual sizes, on a line whose room is
// kept while it is empty, so the rows stay where they are as it comes and goes.
test.each([
  [1280, 800],
  [960, 640],
  [820, 640],
  [700, 640],
])("at %d×%d the status names the whole item and moves no row", async (width, height) => {
  const long = entry("来週の定例までに見積もりの修正版を作って先方に送る", { mine: true, who: "自分", owner: { speaker: "own" } });
  const view = task_view([{ meeting: weekly, tasks: [long, share] }, { meeting: review, tasks: [fix, ask] }]);
  const { context, page } = await open({ task_list: { value: view }, set_task_done: { value: null, held: true } }, { width, height });
  const first = page.locator(".task-row").first();
  await first.waitFor();
  const rows_top = () => page.locator(".task-panel").evaluate((e) => Math.round(e.getBoundingClientRect().top));
  const start = await rows_top();
  await row(page, "12:来週の定例までに見積もりの修正版を作って先方に送る#0").getByRole("checkbox").click();
  await status(page).locator(".task-status-rest", { hasText: "を完了にしています…" }).waitFor();
  expect(await rows_top()).toBe(start);
  await release(page);
  await status(page).locator(".task-status-rest", { hasText: "を完了にしました。" }).waitFor();
  const what = status(page).locator(".task-status-what");
  expect(await what.textContent()).toBe("「来週の定例までに見積もりの修正版を作って先方に送る」");
  // Not cut: the name's whole width is shown.
  expect(await what.evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
  expect(await rows_top()).toBe(start);
  if (width === 1280) await shot(page, "tasks-status-1280");
  await context.close();
});

test("marking done in the open section: the status while it runs, the completed notice, focus on the neighbour", async () => {
  const after = task_view([
    { meeting: weekly, tasks: [{ ...send, done: true }, share] },
    { meeting: review, tasks: [fix, ask] },
  ]);
  const { context, page } = await open({
    task_list: [{ value: standard }, { value: after }],
    set_task_done: { value: null, held: true },
  });
  await page.getByRole("tab", { name: "未完了 3" }).click();
  await row(page, "12:見積もりを送る#0").getByRole("checkbox").click();
  await status(page).locator(".task-status-rest", { hasText: "を完了にしています…" }).waitFor();
  expect(await status(page).textContent()).toBe("「見積もりを送る」を完了にしています…");
  expect(await page.locator('.task-row input[aria-disabled="true"]').count()).toBe(3);
  await release(page);
  await status(page).locator(".task-status-rest", { hasText: "を完了にしました。" }).waitFor();
  expect(await status(page).textContent()).toBe("「見積もりを送る」を完了にしました。");
  await expect.poll(() => page.locator(".task-row").count()).toBe(2);
  // The group of the item is gone; focus is on the next item in display order.
  expect(await page.locator(".task-group-name").allInnerTexts()).toEqual(["設計レビュー"]);
  await expect.poll(() => focused(page)).toBe("7:図を直す#0 checkbox");
  expect(await page.getByRole("tab").allInnerTexts()).toEqual(["すべて 4", "未完了 2", "完了 2"]);
  await expect.poll(() => page.locator('.task-row input[aria-disabled="true"]').count()).toBe(0);
  expect(await calls(page, "set_task_done")).toEqual([{ meetingId: 12, what: "見積もりを送る", done: true }]);
  await shot(page, "tasks-open-done", true);
  await context.close();
});

test("a failed toggle: the alert with the core's text, the list read again, focus stays", async () => {
  const gone = "その ToDo が見つかりません。議事録が作り直されたかもしれません。一覧を読み直します";
  const { context, page } = await open({ set_task_done: { reject: gone } });
  const box = row(page, "7:図を直す#0").getByRole("checkbox");
  await box.click();
  await page.locator('[role="alert"] .alert').waitFor();
  expect(await page.locator('[role="alert"] .alert').innerText()).toBe(`ToDo の完了を切り替えられませんでした。\n\n原因: ${gone}`);
  await expect.poll(async () => (await calls(page, "task_list")).length).toBe(2);
  expect(await box.isChecked()).toBe(false);
  expect(await focused(page)).toBe("7:図を直す#0 checkbox");
  await context.close();
});

test("two equal items in one meeting: one toggle at a time, and focus lands on the row acted on", async () => {
  const twin0 = entry("資料を送る");
  const twin1 = entry("資料を送る", { nth: 1 });
  const other = entry("日程を決める");
  const group = (tasks: Entry[]) => task_view([{ meeting: weekly, tasks }]);
  const { context, page } = await open({
    task_list: [
      { value: group([twin0, twin1, other]) },
      // A done mark belongs to the text: the core marks both.
      { value: group([{ ...twin0, done: true }, { ...twin1, done: true }, other]) },
      { value: group([{ ...twin0, done: true, due: "金曜" }, { ...twin1, done: true }, other]) },
      { value: group([{ ...twin0, done: true }, other]) },
    ],
    set_task_done: { value: null, held: true },
    edit_task: { value: null },
    delete_task: { value: null },
  });
  const first = row(page, "12:資料を送る#0");
  const second = row(page, "12:資料を送る#1");
  await first.getByRole("checkbox").click();
  await status(page).locator(".task-status-rest", { hasText: "を完了にしています…" }).waitFor();
  // While the first runs, a change of its twin is refused and leaves it as it was.
  await second.getByRole("checkbox").click({ force: true });
  expect(await second.getByRole("checkbox").isChecked()).toBe(false);
  await first.getByRole("checkbox").focus();
  await release(page);
  await status(page).locator(".task-status-rest", { hasText: "を完了にしました。" }).waitFor();
  expect(await calls(page, "set_task_done")).toEqual([{ meetingId: 12, what: "資料を送る", done: true }]);
  expect(await first.getByRole("checkbox").isChecked()).toBe(true);
  expect(await focused(page)).toBe("12:資料を送る#0 checkbox");

  // Editing the first twin: the target names it, and focus comes back to it, not to its twin.
  await first.getByRole("button", { name: "「資料を送る」の操作" }).click();
  await page.getByRole("menuitem", { name: "編集" }).click();
  const dialog = page.getByRole("dialog", { name: "ToDo の編集" });
  await dialog.getByLabel("期限").fill("金曜");
  await dialog.getByRole("button", { name: "保存" }).click();
  await dialog.waitFor({ state: "detached" });
  await status(page).locator(".task-status-rest", { hasText: "を直しました。" }).waitFor();
  await expect.poll(() => focused(page)).toBe("12:資料を送る#0 checkbox");
  expect(await calls(page, "edit_task")).toEqual([
    {
      meetingId: 12,
      target: { what: "資料を送る", nth: 0, owner: null, due: null },
      change: { what: "資料を送る", who: null, due: "金曜" },
    },
  ]);

  // Deleting the first twin: focus goes to the twin that now stands in its place.
  await first.getByRole("button", { name: "「資料を送る」の操作" }).click();
  await page.getByRole("menuitem", { name: "削除" }).click();
  const confirm = page.getByRole("dialog", { name: "「資料を送る」を削除しますか？" });
  expect(await confirm.locator("#confirm-dialog-body").innerText()).toBe("この ToDo を議事録から消します。");
  await confirm.getByRole("button", { name: "削除" }).click();
  await confirm.waitFor({ state: "detached" });
  await expect.poll(() => page.locator(".task-row").count()).toBe(2);
  expect(await status(page).textContent()).toBe("「資料を送る」を削除しました。");
  expect(await focused(page)).toBe("12:資料を送る#0 checkbox");
  expect(await calls(page, "delete_task")).toEqual([{ meetingId: 12, target: { what: "資料を送る", nth: 0, owner: null, due: "金曜" } }]);
  await context.close();
});

test("the own-items filter with none of the user's: the message, the tabs and the filter stay, each section's text", async () => {
  const none = task_view([{ meeting: review, tasks: [fix, { ...ask, done: true }] }]);
  const { context, page } = await open({ task_list: { value: none } });
  await page.locator(".task-list").waitFor();
  const filter = page.getByRole("checkbox", { name: "自分の担当のみ表示" });
  await filter.check();
  const message = page.locator(".task-filter-status");
  expect(await message.innerText()).toBe("自分の ToDo はありません。「自分の担当のみ表示」を外すと、すべての ToDo が出ます。");
  expect(await page.getByRole("tab").allInnerTexts()).toEqual(["すべて 0", "未完了 0", "完了 0"]);
  expect(await page.getByRole("tabpanel").innerText()).toBe("");
  await shot(page, "tasks-filter-none", true);
  await page.getByRole("tab", { name: "未完了 0" }).click();
  expect(await page.getByRole("tabpanel").innerText()).toBe("自分の ToDo で、終わっていないものはありません。");
  await page.getByRole("tab", { name: "完了 0", exact: true }).click();
  expect(await page.getByRole("tabpanel").innerText()).toBe("自分の ToDo で、完了したものはありません。");
  await filter.uncheck();
  expect(await message.innerText()).toBe("");
  expect(await page.locator(".task-row").count()).toBe(1);
  await context.close();
});

test("the edit dialog: its three fields, a refusal shown and cleared, an emptied due and 未定 sent as null, focus on the new text", async () => {
  const refusal = "いま整形処理か議事録の作り直しをしています。終わってからにしてください";
  const edited = task_view([
    { meeting: weekly, tasks: [send, share] },
    { meeting: review, tasks: [entry("図を直して送る"), ask] },
  ]);
  const { context, page } = await open({
    task_list: [{ value: standard }, { value: edited }],
    edit_task: [{ reject: refusal }, { value: null }],
  });
  const menu = row(page, "7:図を直す#0").getByRole("button", { name: "「図を直す」の操作" });
  await menu.click();
  await page.getByRole("menuitem", { name: "編集" }).click();
  const dialog = page.getByRole("dialog", { name: "ToDo の編集" });
  await dialog.waitFor();
  const what = dialog.getByLabel("内容");
  expect(await what.inputValue()).toBe("図を直す");
  expect(await page.evaluate(() => {
    const e = document.activeElement as HTMLInputElement;
    return [e.selectionStart, e.selectionEnd, e.value.length];
  })).toEqual([0, 4, 4]);
  const owner = dialog.locator("select");
  expect(await owner.locator("option").allInnerTexts()).toEqual(["未定", "自分", "相手", "名前の入力"]);
  expect(await owner.inputValue()).toBe("speaker:remote");
  expect(await dialog.getByLabel("期限").inputValue()).toBe("");
  await owner.selectOption("text");
  expect(await dialog.getByLabel("担当の名前").count()).toBe(1);
  await shot(page, "tasks-edit-dialog", true);

  await dialog.getByLabel("期限").fill("来週");
  await what.press("Enter");
  const alert = dialog.getByRole("alert");
  await alert.waitFor();
  expect(await alert.innerText()).toBe(`ToDo を直せませんでした。\n\n原因: ${refusal}`);
  await shot(page, "tasks-edit-refused", true);
  await what.fill("  図を直して送る ");
  expect(await alert.count()).toBe(0);
  await owner.selectOption("");
  await dialog.getByLabel("期限").fill("");
  await dialog.getByRole("button", { name: "保存" }).click();
  await dialog.waitFor({ state: "detached" });
  await status(page).locator(".task-status-rest", { hasText: "を直しました。" }).waitFor();
  expect(await status(page).textContent()).toBe("「図を直して送る」を直しました。");
  await expect.poll(() => focused(page)).toBe("7:図を直して送る#0 checkbox");
  const target = { what: "図を直す", nth: 0, owner: { speaker: "remote" }, due: null };
  expect(await calls(page, "edit_task")).toEqual([
    { meetingId: 7, target, change: { what: "図を直す", who: { text: "" }, due: "来週" } },
    { meetingId: 7, target, change: { what: "  図を直して送る ", who: null, due: null } },
  ]);
  await context.close();
});

test("cancelling: plainly puts focus back on the menu button; after a failure reads the list again first", async () => {
  const { context, page } = await open({ delete_task: { reject: "会議が見つかりません" } });
  const menu = row(page, "12:見積もりを送る#0").getByRole("button", { name: "「見積もりを送る」の操作" });
  await menu.click();
  await page.getByRole("menuitem", { name: "編集" }).click();
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("「見積もりを送る」の操作");
  expect(await calls(page, "task_list")).toHaveLength(1);

  await menu.click();
  await page.getByRole("menuitem", { name: "削除" }).click();
  const confirm = page.getByRole("dialog");
  await confirm.getByRole("button", { name: "削除" }).click();
  await confirm.locator(".alert").waitFor();
  expect(await confirm.locator(".alert").innerText()).toBe("ToDo を削除できませんでした。\n\n原因: 会議が見つかりません");
  await confirm.getByRole("button", { name: "キャンセル" }).click();
  await confirm.waitFor({ state: "detached" });
  await expect.poll(async () => (await calls(page, "task_list")).length).toBe(2);
  await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("「見積もりを送る」の操作");
  await context.close();
});

test("the narrow layout: 議事録 moves into the menu, focus on it follows to the menu button, and it opens the meeting", async () => {
  const { context, page } = await open({ get_meeting: { value: review } });
  const target = row(page, "7:図を直す#0");
  await target.getByRole("button", { name: "議事録を開く（図を直す）" }).focus();
  await page.setViewportSize({ width: 560, height: 640 });
  await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("「図を直す」の操作");
  expect(await target.locator(".task-open").count()).toBe(0);
  await target.getByRole("button", { name: "「図を直す」の操作" }).click();
  expect(await page.getByRole("menuitem").allInnerTexts()).toEqual(["編集", "議事録", "削除"]);
  await shot(page, "tasks-narrow-menu", true);
  await page.getByRole("menuitem", { name: "議事録" }).click();
  await expect.poll(() => page.locator('.nav-link[aria-current="page"]').innerText()).toBe("会議");
  expect(await calls(page, "get_meeting")).toEqual([{ meetingId: 7 }]);
  await context.close();
});

test("no items at all: the empty text without tabs; a failed load with its reload", async () => {
  const empty = task_view([]);
  const { context, page } = await open({ task_list: [{ reject: "会議の保存先を扱えません: disk I/O error" }, { value: empty }] });
  const alert = page.locator('[data-view="tasks"] > .alert');
  await alert.waitFor();
  expect(await alert.innerText()).toBe(
    "ToDo の一覧を読み込めませんでした。アプリを開き直しても直らないときは、「ヘルプ」を見てください。\n\n原因: 会議の保存先を扱えません: disk I/O error\n\n再読み込み",
  );
  await shot(page, "tasks-load-failed", true);
  await page.getByRole("button", { name: "再読み込み" }).click();
  await page.getByRole("heading", { name: "ToDo はまだありません" }).waitFor();
  expect(await page.getByRole("tab").count()).toBe(0);
  expect(await page.getByRole("checkbox").count()).toBe(0);
  expect(await page.locator(".task-bar").getAttribute("class")).toBe("task-bar task-bar-bare");
  await shot(page, "tasks-empty", true);
  await context.close();
});

// The status has a line of its own under the tabs at every width.
test.each([
  [1280, ['"tabs mine"', '"status status"'], "0px"],
  [960, ['"tabs mine"', '"status status"'], "0px"],
  [879, ['"tabs mine"', '"status status"'], "0px"],
  [760, ['"tabs mine"', '"status status"'], "0px"],
  [759, ['"tabs"', '"mine"', '"status"'], "0px"],
])("the bar in a window %i px wide", async (width, areas, border) => {
  const { context, page } = await open({}, { width, height: 640 });
  const bar = page.locator(".task-bar");
  await page.locator(".task-list").waitFor();
  const style = await bar.evaluate((e) => [getComputedStyle(e).gridTemplateAreas, getComputedStyle(e).borderBottomWidth]);
  expect(style[0]?.split(/\s(?=")/)).toEqual(areas);
  expect(style[1]).toBe(border);
  await context.close();
});

// The real core, whose readings of the list can be made to never answer, as over a bridge that
// lost them.
class DroppingHarness extends Harness {
  drop_readings = false;
  override async invoke(command: string, args: unknown) {
    if (command === "task_list" && this.drop_readings) return new Promise<never>(() => {});
    return super.invoke(command, args);
  }
}

// The real core: minutes written into the database while no core runs, then read by a second one.
test("over the real core: equal items in one meeting are marked together, an edit of the second changes only it, and edits go on while no reading answers", async () => {
  const dir = mkdtempSync(join(tmpdir(), "sorvenda-tasks-"));
  try {
    const first = new Harness(dir, true);
    await first.start();
    await first.stop();
    const body = JSON.stringify({
      agenda: [],
      decisions: [],
      tasks: [
        { what: "資料を送る", who: null, due: null },
        { what: "資料を送る", who: null, due: null },
        { what: "日程を決める", who: { speaker: "own" }, due: null },
      ],
      next: [],
    }).replaceAll("'", "''");
    // Waits for locks as a user's tool would.
    execFileSync("sqlite3", [
      "-cmd",
      ".timeout 10000",
      join(dir, "data", "sorvenda.sqlite3"),
      "INSERT INTO settings (key, value) VALUES ('onboarding_done', '1');" +
        "INSERT INTO meetings (id, title, started_at, duration_seconds, status, form) VALUES (3, '週次定例', 1765846800, 600, 'completed', 'online');" +
        `INSERT INTO minutes (meeting_id, format, body, created_at) VALUES (3, 'standard', '${body}', 1765847400);`,
    ]);

    const harness = new DroppingHarness(dir, true);
    await harness.start();
    try {
      const { context, page } = await open_core_page(browser(), harness, { viewport: window_sizes.main, timezoneId: "Asia/Tokyo" });
      await page.locator(".sidebar").getByRole("button", { name: "ToDo" }).click();
      await page.locator(".task-list").waitFor();
      expect(await page.locator(".task-row").evaluateAll((rs) => rs.map((r) => (r as HTMLElement).dataset.rowKey))).toEqual([
        "3:資料を送る#0",
        "3:資料を送る#1",
        "3:日程を決める#0",
      ]);
      const second = row(page, "3:資料を送る#1");
      await second.getByRole("checkbox").click();
      await status(page).locator(".task-status-rest", { hasText: "を完了にしました。" }).waitFor();
      await expect.poll(() => row(page, "3:資料を送る#0").getByRole("checkbox").isChecked()).toBe(true);
      expect(await second.getByRole("checkbox").isChecked()).toBe(true);
      expect(await focused(page)).toBe("3:資料を送る#1 checkbox");

      await second.getByRole("button", { name: "「資料を送る」の操作" }).click();
      await page.getByRole("menuitem", { name: "編集" }).click();
      const dialog = page.getByRole("dialog", { name: "ToDo の編集" });
      await dialog.getByLabel("期限").fill("金曜");
      await dialog.getByRole("button", { name: "保存" }).click();
      await dialog.waitFor({ state: "detached" });
      await expect.poll(() => page.locator(".task-due").allInnerTexts()).toEqual(["期限 未定", "期限 金曜", "期限 未定"]);
      await expect.poll(() => focused(page)).toBe("3:資料を送る#1 checkbox");
      await shot(page, "tasks-real-core-twins", true);

      // No reading answers from here on: each saved edit is shown from its own answer, and the
      // next one names the item as stored.
      harness.drop_readings = true;
      for (const due of ["月曜", "火曜"]) {
        await second.getByRole("button", { name: "「資料を送る」の操作" }).click();
        await page.getByRole("menuitem", { name: "編集" }).click();
        await dialog.getByLabel("期限").fill(due);
        await dialog.getByRole("button", { name: "保存" }).click();
        await dialog.waitFor({ state: "detached" });
        expect(await status(page).textContent()).toBe("「資料を送る」を直しました。");
        expect(await page.locator(".task-due").allInnerTexts()).toEqual(["期限 未定", `期限 ${due}`, "期限 未定"]);
      }
      harness.drop_readings = false;
      const stored = await harness.invoke("task_list", {});
      expect(stored.ok && (stored.value as { all: { tasks: Entry[] }[] }).all[0]!.tasks.map((t) => t.due)).toEqual([null, "火曜", null]);
      await context.close();
    } finally {
      await harness.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// "図を直す" edited to "図を直して送る" through its dialog, which has gone once the core saved it.
async function edit_fix(page: Page) {
  await row(page, "7:図を直す#0").getByRole("button", { name: "「図を直す」の操作" }).click();
  await page.getByRole("menuitem", { name: "編集" }).click();
  const dialog = page.getByRole("dialog", { name: "ToDo の編集" });
  await dialog.getByLabel("内容").fill("図を直して送る");
  await dialog.getByRole("button", { name: "保存" }).click();
  await dialog.waitFor({ state: "detached" });
}

test("a saved edit or deletion is shown at once from its answer, also while the reading after it is held, and the next edit names the saved item", async () => {
  const edited = task_view([
    { meeting: weekly, tasks: [send, share] },
    { meeting: review, tasks: [{ ...fix, what: "図を直して送る", due: "金曜" }, ask] },
  ]);
  const deleted = task_view([
    { meeting: weekly, tasks: [send, share] },
    { meeting: review, tasks: [ask] },
  ]);
  const { context, page } = await open({
    task_list: [{ value: standard }, { value: edited, held: true }, { value: edited, held: true }, { value: deleted, held: true }],
    edit_task: { value: null },
    delete_task: { value: null },
  });
  await page.locator(".task-list").waitFor();
  const reloads = async () => (await calls(page, "task_list")).length;

  await edit_fix(page);
  expect(await reloads()).toBe(2);
  expect(await status(page).textContent()).toBe("「図を直して送る」を直しました。");
  // The reading is held: the saved row stands in place of the old one, and has the focus.
  expect(await row(page, "7:図を直す#0").count()).toBe(0);
  await expect.poll(() => focused(page)).toBe("7:図を直して送る#0 checkbox");
  expect(await row(page, "7:図を直して送る#0").locator(".task-meta").innerText()).toBe("担当 相手　期限 未定");
  await page.mouse.move(0, 0);
  await shot(page, "tasks-edit-saved-reading", true);

  // Edited again before the reading came: the target is the item as saved.
  await row(page, "7:図を直して送る#0").getByRole("button", { name: "「図を直して送る」の操作" }).click();
  await page.getByRole("menuitem", { name: "編集" }).click();
  const dialog = page.getByRole("dialog", { name: "ToDo の編集" });
  expect(await dialog.getByLabel("内容").inputValue()).toBe("図を直して送る");
  await dialog.getByLabel("期限").fill("金曜");
  await dialog.getByRole("button", { name: "保存" }).click();
  await dialog.waitFor({ state: "detached" });
  expect((await calls(page, "edit_task"))[1]).toEqual({
    meetingId: 7,
    target: { what: "図を直して送る", nth: 0, owner: { speaker: "remote" }, due: null },
    change: { what: "図を直して送る", who: { speaker: "remote" }, due: "金曜" },
  });
  expect(await row(page, "7:図を直して送る#0").locator(".task-meta").innerText()).toBe("担当 相手　期限 金曜");
  await release(page);
  await expect.poll(() => focused(page)).toBe("7:図を直して送る#0 checkbox");

  await row(page, "7:図を直して送る#0").getByRole("button", { name: "「図を直して送る」の操作" }).click();
  await page.getByRole("menuitem", { name: "削除" }).click();
  const confirm = page.getByRole("dialog", { name: "「図を直して送る」を削除しますか？" });
  await confirm.getByRole("button", { name: "削除" }).click();
  await confirm.waitFor({ state: "detached" });
  expect(await reloads()).toBe(4);
  expect(await status(page).textContent()).toBe("「図を直して送る」を削除しました。");
  // Gone at once, the reading still held.
  expect(await row(page, "7:図を直して送る#0").count()).toBe(0);
  expect(await page.getByRole("tab").allInnerTexts()).toEqual(["すべて 3", "未完了 2", "完了 1"]);
  await expect.poll(() => focused(page)).toBe("7:予算を確かめる#0 checkbox");
  await release(page);
  await expect.poll(() => row(page, "7:図を直して送る#0").count()).toBe(0);
  expect(await focused(page)).toBe("7:予算を確かめる#0 checkbox");
  await context.close();
});

test("an edit whose reading never came does not pull the focus away from a later toggle", async () => {
  const edited = task_view([
    { meeting: weekly, tasks: [send, share] },
    { meeting: review, tasks: [{ ...fix, what: "図を直して送る" }, { ...ask, done: true }] },
  ]);
  const { context, page } = await open({
    task_list: [{ value: standard }, { value: null, dropped: true }, { value: edited }],
    edit_task: { value: null },
    set_task_done: { value: null },
  });
  await edit_fix(page);
  await expect.poll(() => focused(page)).toBe("7:図を直して送る#0 checkbox");
  await row(page, "7:予算を確かめる#0").getByRole("checkbox").click();
  await expect.poll(() => row(page, "7:図を直して送る#0").count()).toBe(1);
  expect(await focused(page)).toBe("7:予算を確かめる#0 checkbox");
  await context.close();
});

test.each([
  ["fails", { reject: "データベースを読めません" }],
  ["never comes", { value: null, dropped: true }],
] as const)("an edit whose reading of the list %s: the dialog gone, the window free, the notice kept", async (how, reading) => {
  const { context, page } = await open({ task_list: [{ value: standard }, reading], edit_task: { value: null } });
  await edit_fix(page);
  expect(await status(page).textContent()).toBe("「図を直して送る」を直しました。");
  if (how === "fails") {
    const failure = page.locator(".alert").filter({ hasText: "ToDo の一覧を読み込めませんでした。" });
    await failure.waitFor();
    expect(await failure.innerText()).toContain("原因: データベースを読めません");
    await expect.poll(() => focused(page)).toBe("page-title");
    await shot(page, "tasks-edit-saved-reading-failed", true);
  } else {
    await expect.poll(() => focused(page)).toBe("7:図を直して送る#0 checkbox");
    // Nothing modal is left: the rest of the page answers.
    await page.getByRole("tab", { name: /^未完了/ }).click();
    expect(await page.locator(".task-list").getAttribute("data-section")).toBe("open");
  }
  await context.close();
});
