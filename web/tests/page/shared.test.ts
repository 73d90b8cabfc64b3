// The shared dialogs, menu, time field, tab bar and switch row in Chromium, each on a gallery page
// of its own built for the test from the same sources and style sheet.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, expect, test } from "vitest";
import { page_packages } from "../../scripts/page_packages";
import { FIRST_READ_PATIENCE_MS } from "../../src/foundation/load";
import { fake_calls, FAKE_ORIGIN, install_fake_core, new_context, pause_clock, serve_built_page, shot, use_browser, type FakeAnswer } from "./support";

const browser = use_browser();
const gallery = mkdtempSync(join(tmpdir(), "sorvenda-gallery-"));
beforeAll(async () => {
  // Built as shipped: under the test runner's NODE_ENV, Vite would make React's development build.
  const runner_env = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  await build({
    root: fileURLToPath(new URL("./gallery", import.meta.url)),
    configFile: false,
    plugins: [page_packages()],
    logLevel: "silent",
    mode: "production",
    esbuild: { jsx: "automatic" },
    build: { outDir: gallery, emptyOutDir: true, modulePreload: { polyfill: false } },
  });
  process.env.NODE_ENV = runner_env;
});
afterAll(async () => {
  rmSync(gallery, { recursive: true, force: true });
});

async function open_case(
  name: string,
  answers: Record<string, FakeAnswer | FakeAnswer[]> = {},
  viewport = { width: 960, height: 640 },
  forced = false,
) {
  const context = await new_context(browser(), { viewport, locale: "ja-JP", forcedColors: forced ? "active" : "none" });
  await serve_built_page(context, gallery);
  await install_fake_core(context, { label: "main", answers });
  const page = await context.newPage();
  await page.goto(`${FAKE_ORIGIN}/index.html#${name}`);
  await page.locator("#root > *").waitFor();
  return { context, page };
}

const busy_marks = (page: Page) =>
  page.locator("dialog .name-actions button").evaluateAll((b) => b.map((e) => e.getAttribute("aria-disabled")));
const events = (page: Page) => page.evaluate(() => (window as unknown as { __events: unknown[] }).__events);
const focused = (page: Page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    if (e === null) return null;
    return e.getAttribute("aria-label") ?? (e.tagName === "INPUT" ? "INPUT" : e.textContent);
  });

test("the confirmation dialog opens modal on キャンセル; Enter at once cancels", async () => {
  const { context, page } = await open_case("confirm");
  await page.getByRole("button", { name: "開く" }).click();
  const dialog = page.getByRole("dialog", { name: "会議を削除しますか" });
  await dialog.waitFor();
  expect(await dialog.evaluate((d) => (d as HTMLDialogElement).open && d.matches(":modal"))).toBe(true);
  expect(await dialog.getAttribute("aria-describedby")).toBe("confirm-dialog-body");
  expect(await focused(page)).toBe("キャンセル");
  expect(await dialog.locator(".name-actions button").allInnerTexts()).toEqual(["キャンセル", "削除"]);
  expect(await dialog.locator("[data-confirm=yes]").getAttribute("class")).toBe("button button-danger");
  await shot(page, "shared-confirm");
  await page.keyboard.press("Enter");
  expect(await events(page)).toEqual([["closed", false]]);
  expect(await fake_calls(page, "delete_meeting")).toHaveLength(0);
  await context.close();
});

test("a failed confirmation shows its lead and cause and stays; while busy it is not sent twice", async () => {
  const { context, page } = await open_case("confirm", {
    delete_meeting: [{ reject: "録音中の会議は削除できません" }, { value: null, held: true }],
  });
  await page.getByRole("button", { name: "開く" }).click();
  await page.locator("[data-confirm=yes]").click();
  const alert = page.locator(".confirm-scroll [role=alert] .alert");
  await alert.waitFor();
  expect(await alert.locator("p").allInnerTexts()).toEqual(["会議を削除できませんでした。", "原因: 録音中の会議は削除できません"]);
  expect(await events(page)).toEqual([]);
  // The second confirmation waits on a held answer: the confirmation is marked busy and another
  // press sends nothing.
  await page.locator("[data-confirm=yes]").click();
  expect(await busy_marks(page)).toEqual([null, "true"]);
  await page.locator("[data-confirm=yes]").click({ force: true });
  expect(await page.getByRole("dialog").count()).toBe(1);
  expect(await fake_calls(page, "delete_meeting")).toHaveLength(2);
  expect(await events(page)).toEqual([]);
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await expect.poll(() => events(page)).toEqual([["closed", true]]);
  await context.close();
});

// A confirmation whose answer does not come is left with キャンセル or Escape at any time, and after
// a first read's patience it says that the answer has not come and what that may mean. The page
// behind it is then free, and the caller hears of the answer when it comes at last.
test.each([
  ["キャンセル", false],
  ["Escape", false],
  ["キャンセル", true],
  ["Escape", true],
] as const)("a confirmation whose answer is held is left with %s (after the patience: %s)", async (leave, overdue) => {
  const { context, page } = await open_case("confirm", { delete_meeting: { value: null, held: true } });
  await pause_clock(page);
  await page.getByRole("button", { name: "開く" }).click();
  const dialog = page.getByRole("dialog", { name: "会議を削除しますか" });
  await dialog.waitFor();
  await dialog.locator("[data-confirm=yes]").click();
  expect(await busy_marks(page)).toEqual([null, "true"]);
  const note = dialog.locator(".confirm-overdue");
  await page.clock.runFor(FIRST_READ_PATIENCE_MS - 100);
  expect(await note.count()).toBe(0);
  if (overdue) {
    await page.clock.runFor(200);
    await note.waitFor();
    expect(await dialog.getByRole("alert").locator("p").allInnerTexts()).toEqual([
      "時間がたっても、結果が返ってきません。",
      "もう済んでいるかもしれません。閉じてから、画面で確かめてください。",
    ]);
    expect(await busy_marks(page)).toEqual([null, "true"]);
    if (leave === "Escape") await shot(page, "shared-confirm-overdue");
  }
  if (leave === "Escape") await page.keyboard.press("Escape");
  else await dialog.getByRole("button", { name: "キャンセル" }).click();
  await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
  expect(await events(page)).toEqual([["closed", false], "unsettled"]);
  expect(await page.evaluate(() => document.querySelector(":modal") === null)).toBe(true);
  // The page behind it takes presses again.
  await page.getByRole("button", { name: "開く" }).click();
  await dialog.waitFor();
  await page.keyboard.press("Escape");
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await expect.poll(() => events(page)).toEqual([["closed", false], "unsettled", ["closed", false], "unsettled"]);
  expect(await fake_calls(page, "delete_meeting")).toHaveLength(1);
  await context.close();
});

// Once the patience has run out, an answer that still comes while the dialog is shown lands as any.
test("a held confirmation that answers after its patience closes the dialog as done", async () => {
  const { context, page } = await open_case("confirm", { delete_meeting: { value: null, held: true } });
  await pause_clock(page);
  await page.getByRole("button", { name: "開く" }).click();
  await page.locator("[data-confirm=yes]").click();
  await page.clock.runFor(FIRST_READ_PATIENCE_MS + 100);
  await page.locator(".confirm-overdue").waitFor();
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await expect.poll(() => events(page)).toEqual([["closed", true]]);
  expect(await page.getByRole("dialog").count()).toBe(0);
  await context.close();
});

test("the rename dialog: provisional name empty with the automatic title as placeholder; save, cancel and Escape return focus", async () => {
  const { context, page } = await open_case("rest", {
    meeting_name: { value: { title: "12月16日 10:00 の会議", provisional_title: "12月16日 10:00 の会議", is_provisional: true } },
    rename_meeting: [
      { reject: "会議が見つかりません。すでに消えています" },
      { value: { id: 5, title: "12月16日 10:00 の会議", started_at: 0, duration_seconds: 0, status: "completed", form: "online" } },
    ],
  });
  const button = page.getByRole("button", { name: "「定例」の名前の変更" });
  await button.click();
  const dialog = page.getByRole("dialog", { name: "会議の名前の変更" });
  await dialog.waitFor();
  const input = dialog.getByRole("textbox", { name: "会議の名前" });
  expect(await input.inputValue()).toBe("");
  expect(await input.getAttribute("placeholder")).toBe("12月16日 10:00 の会議");
  expect(await focused(page)).toBe("INPUT");
  await input.fill("あ".repeat(101));
  expect([...(await input.inputValue())]).toHaveLength(100);
  await input.fill("");
  await shot(page, "shared-rename");
  await page.keyboard.press("Enter");
  await dialog.getByRole("alert").waitFor();
  expect(await dialog.getByRole("alert").locator("p").allInnerTexts()).toEqual([
    "名前を変えられませんでした。",
    "原因: 会議が見つかりません。すでに消えています",
  ]);
  await input.press("a");
  expect(await dialog.getByRole("alert").count()).toBe(0);
  await input.fill("");
  await dialog.getByRole("button", { name: "保存" }).click();
  await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
  expect(await events(page)).toEqual([["renamed", "12月16日 10:00 の会議"]]);
  expect((await fake_calls(page, "rename_meeting")).map((c) => c.args)).toEqual([
    { meetingId: 5, title: "" },
    { meetingId: 5, title: "" },
  ]);
  expect(await focused(page)).toBe("「定例」の名前の変更");

  for (const close of ["キャンセル", "Escape"]) {
    await button.click();
    await dialog.waitFor();
    if (close === "Escape") await page.keyboard.press("Escape");
    else await dialog.getByRole("button", { name: "キャンセル" }).click();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    expect(await focused(page)).toBe("「定例」の名前の変更");
  }
  await context.close();
});

test("a failed name read shows its alert under the button and opens no dialog", async () => {
  const { context, page } = await open_case("rest", { meeting_name: { reject: "データベースを読めません" } });
  await page.getByRole("button", { name: "「定例」の名前の変更" }).click();
  const alert = page.locator(".alert.rename-problem[role=alert]");
  await alert.waitFor();
  expect(await alert.locator("p").allInnerTexts()).toEqual(["名前の変更を開けませんでした。", "原因: データベースを読めません"]);
  expect(await page.getByRole("dialog").count()).toBe(0);
  // The box is as tall as its two lines, one gap and its padding: no empty rows below them.
  const box = await alert.evaluate((e) => {
    const style = getComputedStyle(e);
    const lines = [...e.querySelectorAll("p")].reduce((sum, p) => sum + p.getBoundingClientRect().height, 0);
    const frame = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom) + parseFloat(style.borderTopWidth) * 2;
    return { height: e.getBoundingClientRect().height, expected: lines + parseFloat(style.rowGap) + frame };
  });
  expect(box.height).toBeCloseTo(box.expected, 0);
  await context.close();
});

test("the menu: opens on its first item, arrows wrap, a disabled item does nothing, Escape gives focus back", async () => {
  const { context, page } = await open_case("menu");
  const trigger = page.getByRole("button", { name: "上の行の操作" });
  await trigger.click();
  const menu = page.getByRole("menu", { name: "上の行の操作" });
  await menu.waitFor();
  expect(await trigger.getAttribute("aria-expanded")).toBe("true");
  expect(await trigger.getAttribute("aria-controls")).toBe(await menu.getAttribute("id"));
  expect(await menu.getAttribute("class")).toBe("meeting-menu");
  expect(await focused(page)).toBe("編集");
  await page.keyboard.press("ArrowUp");
  expect(await focused(page)).toBe("削除");
  await page.keyboard.press("ArrowDown");
  expect(await focused(page)).toBe("編集");
  await page.keyboard.press("ArrowDown");
  expect(await focused(page)).toBe("無効");
  await shot(page, "shared-menu");
  await page.keyboard.press("Enter");
  expect(await menu.count()).toBe(1);
  expect(await events(page)).toEqual([]);
  await page.keyboard.press("Escape");
  expect(await menu.count()).toBe(0);
  expect(await focused(page)).toBe("上の行の操作");
  expect(await trigger.getAttribute("aria-expanded")).toBe("false");

  await page.keyboard.press("ArrowDown");
  await menu.waitFor();
  await page.getByRole("menuitem", { name: "編集" }).click();
  expect(await menu.count()).toBe(0);
  expect(await events(page)).toEqual([["編集", "top", "上の行の操作"]]);
  await context.close();
});

test("a press outside closes the menu: on empty space the trigger takes the focus, on a button the button keeps it", async () => {
  const { context, page } = await open_case("menu");
  const trigger = page.getByRole("button", { name: "上の行の操作" });
  await trigger.click();
  await page.mouse.click(700, 300);
  expect(await page.getByRole("menu").count()).toBe(0);
  await expect.poll(() => focused(page)).toBe("上の行の操作");
  await trigger.click();
  await page.getByRole("button", { name: "ほかのボタン" }).click();
  expect(await page.getByRole("menu").count()).toBe(0);
  await page.waitForTimeout(50);
  expect(await focused(page)).toBe("ほかのボタン");
  await context.close();
});

test("a menu near the bottom of the main area opens upwards; reopened after scrolling it tries downwards first", async () => {
  const { context, page } = await open_case("menu", {}, { width: 960, height: 500 });
  const trigger = page.getByRole("button", { name: "下の行の操作" });
  await trigger.click();
  const menu = page.getByRole("menu", { name: "下の行の操作" });
  await menu.waitFor();
  expect(await menu.getAttribute("class")).toBe("meeting-menu meeting-menu-above");
  const [m, t] = [(await menu.boundingBox())!, (await trigger.boundingBox())!];
  expect(m.y + m.height).toBeLessThanOrEqual(t.y);
  await shot(page, "shared-menu-above");
  await page.keyboard.press("Escape");
  // With the main area scrolled so that there is room below, it opens downwards.
  await page.locator("main.main").evaluate((e) => {
    (e.firstElementChild as HTMLElement).style.paddingBottom = "400px";
    e.scrollTop = e.scrollHeight;
  });
  await trigger.click();
  expect(await menu.getAttribute("class")).toBe("meeting-menu");
  await context.close();
});

test("the time field: the day text follows its preview; an incomplete time asks nothing; a late answer is dropped", async () => {
  const { context, page } = await open_case("time", {
    preview_schedule: [
      { value: { at: 0, time: "10:30", day: "tomorrow", date: "12/17" } },
      { value: { at: 0, time: "11:00", day: "later", date: "12/18" }, held: true },
      { value: { at: 0, time: "23:00", day: "today", date: "12/16" } },
    ],
  });
  const day = page.locator(".time-field-day").first();
  expect(await day.innerText()).toBe("");
  expect(await page.locator(".time-field").first().innerText()).toContain("に始める");
  const input = page.getByLabel("整形処理を始める時刻");
  await input.focus();
  await page.keyboard.type("10");
  expect(await input.inputValue()).toBe("");
  expect(await fake_calls(page, "preview_schedule")).toHaveLength(0);
  await input.fill("10:30");
  await expect.poll(() => day.innerText()).toBe("明日の");
  expect((await fake_calls(page, "preview_schedule")).map((c) => c.args)).toEqual([{ time: "10:30" }]);
  // The answer for 11:00 comes after the one for 23:00 and changes nothing.
  await input.fill("11:00");
  await input.fill("23:00");
  await expect.poll(() => day.innerText()).toBe("今日の");
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await page.waitForTimeout(100);
  expect(await day.innerText()).toBe("今日の");
  // One row: the day, the input and the closing words, 8 px apart and centred on one line.
  const boxes = await page.locator(".time-field").first().evaluate((f) => {
    const box = (e: Element) => e.getBoundingClientRect();
    const input = box(f.querySelector(".time-input")!);
    const day = box(f.querySelector(".time-field-day")!);
    return { day_right: day.right, input_left: input.left, day_middle: day.top + day.height / 2, input_middle: input.top + input.height / 2, display: getComputedStyle(f).display };
  });
  expect(boxes.display).toBe("inline-flex");
  expect(boxes.input_left - boxes.day_right).toBeCloseTo(8, 0);
  expect(Math.abs(boxes.day_middle - boxes.input_middle)).toBeLessThan(1);
  await shot(page, "shared-time");
  // The plain field shows only its input and asks for nothing.
  await page.getByLabel("既定の時刻").fill("08:15");
  expect(await fake_calls(page, "preview_schedule")).toHaveLength(3);
  expect(await page.locator(".time-field").nth(1).innerText()).toBe("");
  await context.close();
});

test("the tab bar: one width for all tabs, the indicator under the current one, arrows wrap, only the current tab is in the Tab order", async () => {
  const { context, page } = await open_case("tabs");
  const tabs = page.getByRole("tab");
  await expect.poll(() => page.locator(".tab-indicator").count()).toBe(1);
  const widths = async () => (await tabs.evaluateAll((t) => t.map((e) => e.getBoundingClientRect().width)));
  const [w0, w1, w2] = await widths();
  expect(w0).toBe(w1);
  expect(w1).toBe(w2);
  const list = page.getByRole("tablist", { name: "会議の中身" });
  expect(await list.evaluate((e) => e.style.getPropertyValue("--tab-width"))).toBe(`${w0}px`);
  expect(await tabs.evaluateAll((t) => t.map((e) => [e.id, e.getAttribute("tabindex"), e.getAttribute("aria-controls")]))).toEqual([
    ["tab-minutes", "0", "panel-minutes"],
    ["tab-transcript", "-1", "panel-transcript"],
    ["tab-todo", "-1", "panel-todo"],
  ]);
  const under = async (id: string) => {
    const [ind, tab] = [(await page.locator(".tab-indicator").boundingBox())!, (await page.locator(`#tab-${id}`).boundingBox())!];
    return Math.abs(ind.x - tab.x) < 0.5 && Math.abs(ind.width - tab.width) < 0.5 && Math.abs(ind.y + ind.height - (tab.y + tab.height)) < 0.5;
  };
  expect(await under("minutes")).toBe(true);
  await page.locator("#tab-minutes").focus();
  await page.keyboard.press("ArrowLeft");
  expect(await page.locator("#tab-todo").getAttribute("aria-selected")).toBe("true");
  expect(await focused(page)).toBe("ToDo 3");
  await expect.poll(() => under("todo")).toBe(true);
  // Selecting a tab changes no tab's width.
  expect(await widths()).toEqual([w0, w1, w2]);
  await page.keyboard.press("ArrowRight");
  expect(await focused(page)).toBe("議事録");
  expect(await events(page)).toEqual([["tab", "todo"], ["tab", "minutes"]]);
  await page.keyboard.press("Tab");
  expect(await focused(page)).toBe("数を増やす");
  await shot(page, "shared-tabs");

  // A longer label measures again.
  await page.getByRole("button", { name: "数を増やす" }).click();
  await expect.poll(async () => (await widths())[0]).toBeGreaterThan(w0!);
  const after = await widths();
  expect(new Set(after).size).toBe(1);
  await context.close();
});

test("the setting row's switch asks for the opposite value and shows the one it is given", async () => {
  const { context, page } = await open_case("rest");
  const row = page.locator('.setting[data-setting="meeting-prompt"]');
  const toggle = row.getByRole("switch", { name: "会議開始・終了の通知" });
  expect(await toggle.getAttribute("aria-checked")).toBe("false");
  expect(await toggle.evaluate((e) => document.getElementById(e.getAttribute("aria-describedby")!)?.textContent)).toBe(
    "会議アプリがマイクを使い始めたら、録音するか聞きます。",
  );
  const knob_left = async () => (await row.locator(".switch-knob").boundingBox())!.x - (await toggle.boundingBox())!.x;
  expect(await knob_left()).toBe(6);
  await toggle.click();
  expect(await toggle.getAttribute("aria-checked")).toBe("true");
  expect(await toggle.boundingBox()).toMatchObject({ width: 44, height: 24 });
  await expect.poll(knob_left).toBe(26);
  expect(await events(page)).toEqual([["switch", true]]);
  expect(await page.locator(".chip.chip-completed").innerText()).toBe("完成");
  await shot(page, "shared-switch");
  await context.close();
});

test("a dialog in a window 300 px wide is 268 px wide", async () => {
  const { context, page } = await open_case("confirm", {}, { width: 300, height: 400 });
  await page.getByRole("button", { name: "開く" }).click();
  // Its laid-out size: the opening animation scales it for a moment.
  const box = await page.getByRole("dialog").evaluate((e) => [(e as HTMLElement).offsetLeft, (e as HTMLElement).offsetWidth]);
  expect(box).toEqual([16, 268]);
  await shot(page, "shared-confirm-300");
  await context.close();
});

test("forced colours: the switch keeps system colours for on and off, the tab indicator shows", async () => {
  const switches = await open_case("rest", {}, undefined, true);
  const toggle = switches.page.getByRole("switch");
  const look = () =>
    toggle.evaluate((e) => {
      const s = getComputedStyle(e);
      return { adjust: s.getPropertyValue("forced-color-adjust"), ground: s.backgroundColor };
    });
  const off = await look();
  await toggle.click();
  await switches.page.mouse.move(0, 0);
  await expect.poll(async () => (await look()).ground).not.toBe(off.ground);
  const on = await look();
  expect(off.adjust).toBe("none");
  expect(on.ground).not.toBe(off.ground);
  await shot(switches.page, "shared-switch-forced");
  await switches.context.close();

  const tabs = await open_case("tabs", {}, undefined, true);
  await tabs.page.locator(".tab-indicator").waitFor();
  const colour = await tabs.page.locator(".tab-indicator").evaluate((e) => getComputedStyle(e).backgroundColor);
  expect(colour).not.toBe("rgba(0, 0, 0, 0)");
  expect(colour).not.toBe(await tabs.page.locator("body").evaluate((e) => getComputedStyle(e).backgroundColor));
  await tabs.context.close();
});

const kind = (page: Page) => page.locator("[data-kind]").getAttribute("data-kind");
const problem = (page: Page) => page.locator("[data-problem]").innerText();

test("the update: a check shows checking at once, but keeps an offer on screen", async () => {
  const fresh = await open_case("update", {
    app_update_status: { value: { kind: "not-checked" } },
    check_app_update: { value: { kind: "up-to-date" }, held: true },
  });
  await expect.poll(() => kind(fresh.page)).toBe("not-checked");
  await fresh.page.getByRole("button", { name: "確かめる" }).click();
  expect(await kind(fresh.page)).toBe("checking");
  await fresh.page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await expect.poll(() => kind(fresh.page)).toBe("up-to-date");
  await fresh.context.close();

  const offered = await open_case("update", {
    app_update_status: { value: { kind: "available", version: "1.4.0" } },
    check_app_update: { value: { kind: "available", version: "1.4.0" }, held: true },
  });
  await expect.poll(() => kind(offered.page)).toBe("available");
  await offered.page.getByRole("button", { name: "確かめる" }).click();
  await offered.page.waitForTimeout(50);
  expect(await kind(offered.page)).toBe("available");
  await offered.context.close();
});

test("the update: a failed check shows its cause and refreshes", async () => {
  const { context, page } = await open_case("update", {
    app_update_status: [{ value: { kind: "not-checked" } }, { value: { kind: "check-failed", reason: "x" } }],
    check_app_update: { reject: "サーバーにつながりません" },
  });
  await expect.poll(() => kind(page)).toBe("not-checked");
  await page.getByRole("button", { name: "確かめる" }).click();
  await expect.poll(() => problem(page)).toBe("サーバーにつながりません");
  await expect.poll(() => kind(page)).toBe("check-failed");
  await context.close();
});

test.each([
  ["busy", "録音中か整形処理中なので、入れていません。終わってから、もう一度押してください。"],
  ["gone", "もう新しいバージョンはありません。"],
  ["unavailable", ""],
])("the update: pressing install twice runs one installation; a %s refusal shows %j", async (refusal, text) => {
  const { context, page } = await open_case("update", {
    app_update_status: [{ value: { kind: "available", version: "1.4.0" } }, { value: { kind: "up-to-date" } }],
    install_app_update: { reject: refusal, held: true },
  });
  await expect.poll(() => kind(page)).toBe("available");
  const install = page.getByRole("button", { name: "入れる" });
  await install.click();
  await install.click();
  expect(await kind(page)).toBe("installing");
  expect(await page.locator("[data-kind]").innerText()).toBe("1.4.0");
  expect(await fake_calls(page, "install_app_update")).toHaveLength(1);
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await expect.poll(() => kind(page)).toBe("up-to-date");
  expect(await problem(page)).toBe(text);
  expect(await fake_calls(page, "install_app_update")).toHaveLength(1);
  await context.close();
});
