// The dictionary page in Chromium over the fake core: the entry dialog, the selection, the on/off
// switch, the deletes and the narrow layout.
import type { BrowserContext, Page } from "playwright-core";
import { expect, test } from "vitest";
import { fake_calls, idle_answers, open_fake_page, shot, use_browser, window_sizes, type FakeAnswer } from "./support";

const browser = use_browser();

type Answers = Record<string, FakeAnswer | FakeAnswer[]>;

const entry = (id: number, correct: string, variants: string[], enabled = true) => ({ id, correct, variants, enabled, created_at: 1765843200 + id });
const solveda = entry(1, "ソルベダ", ["そるべだ", "反る部だ"]);
const tanaka = entry(2, "田中", ["多中"], false);
const kpi = entry(3, "KPI", ["ケーピーアイ"]);
const saved = (e: ReturnType<typeof entry>, replaced: number, merged = false) => ({ value: { entry: e, replaced, merged } });

const base: Answers = {
  ...idle_answers,
  get_settings: { value: { export: { format: "markdown", auto_save: false, folder: null } } },
  list_meetings: { value: [] },
};

async function open(answers: Answers, size = window_sizes.main): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const { context, page, errors } = await open_fake_page(browser(), { label: "main", answers: { ...base, ...answers } }, { viewport: size });
  await page.locator(".sidebar").getByRole("button", { name: "辞書" }).click();
  await page.locator('[data-view="dictionary"]').waitFor();
  return { context, page, errors };
}

const calls = async (page: Page, command: string) => (await fake_calls(page, command)).map((c) => c.args);
const loads = async (page: Page) => (await calls(page, "list_dictionary")).length;
const release = (page: Page) => page.evaluate(() => (window as unknown as { __release: () => void }).__release());
const focused = (page: Page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return e?.id || e?.getAttribute("aria-label") || e?.textContent || "";
  });
const notice = (page: Page) => page.locator('.dictionary-status[role="status"]');
const rows = (page: Page) => page.locator(".dictionary-row");

test("adding from the empty guide: the variants split at 、 and line breaks, the notice with its count, the list reloaded", async () => {
  const { context, page, errors } = await open({
    list_dictionary: [{ value: [] }, { value: [solveda] }],
    add_dictionary_entry: [{ reject: "「そるべだ」は正しい表記と同じ形です。誤った表記には、違う形を入れてください" }, saved(solveda, 3)],
  });
  const guide = page.locator(".guide");
  await guide.waitFor();
  expect(await guide.locator("h2").innerText()).toBe("辞書はまだ空です");
  await shot(page, "dictionary-empty", true);

  await page.getByRole("button", { name: "追加", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "辞書への追加" });
  await dialog.waitFor();
  expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).placeholder)).toBe("ソルベダ");
  await page.keyboard.type(" ソルベダ ");
  await dialog.getByLabel("誤った表記").fill("そるべだ、反る部だ\nそるべ");
  await dialog.getByRole("button", { name: "保存" }).click();
  const failure = dialog.getByRole("alert");
  await failure.waitFor();
  expect(await failure.innerText()).toBe("辞書へ追加できませんでした。\n\n原因: 「そるべだ」は正しい表記と同じ形です。誤った表記には、違う形を入れてください");
  // The box is as tall as its lines: the mark fills only the first cell.
  const slack = await failure.evaluate((box) => {
    const s = getComputedStyle(box);
    const lines = [...box.children].map((c) => c.getBoundingClientRect().height);
    const edges = ["paddingTop", "paddingBottom", "borderTopWidth", "borderBottomWidth"] as const;
    const content = lines.reduce((a, b) => a + b, 0) + parseFloat(s.rowGap) * (lines.length - 1);
    return box.getBoundingClientRect().height - content - edges.reduce((a, k) => a + parseFloat(s[k]), 0);
  });
  expect(slack).toBeLessThan(1);
  await shot(page, "dictionary-add-refused", true);
  // Typing clears the failure; Enter in the one-line field submits.
  await dialog.getByLabel("正しい表記").press("End");
  await page.keyboard.press("Backspace");
  await page.keyboard.type(" ");
  expect(await failure.count()).toBe(0);
  await page.keyboard.press("Enter");
  await dialog.waitFor({ state: "detached" });

  expect(await calls(page, "add_dictionary_entry")).toEqual([
    { input: { correct: " ソルベダ ", variants: ["そるべだ", "反る部だ", "そるべ"] } },
    { input: { correct: " ソルベダ ", variants: ["そるべだ", "反る部だ", "そるべ"] } },
  ]);
  expect(await notice(page).innerText()).toBe("「ソルベダ」を追加しました。全部の会議で 3 か所が置き換わります。");
  await rows(page).first().waitFor();
  expect(await rows(page).locator(".dictionary-cell-variants").innerText()).toBe("そるべだ、反る部だ");
  expect(await focused(page)).toBe("追加");
  expect(errors).toEqual([]);
  await context.close();
});

test("three words with one 、 and one line break go as three variants; a merge and an edit tell so; Escape closes with nothing sent", async () => {
  const merged = entry(1, "ソルベダ", ["そるべだ", "反る部だ", "あ", "い", "う"]);
  const { context, page } = await open({
    list_dictionary: { value: [solveda] },
    add_dictionary_entry: saved(merged, 0, true),
    edit_dictionary_entry: saved(entry(1, "ソルベダ", ["そるべだ"]), 2),
  });
  await rows(page).first().waitFor();
  const add = page.getByRole("button", { name: "追加", exact: true });
  await add.click();
  let dialog = page.getByRole("dialog");
  await dialog.getByLabel("正しい表記").fill("そるべだ");
  await dialog.getByLabel("誤った表記").fill("あ、い\nう");
  await shot(page, "dictionary-add", true);
  await dialog.getByRole("button", { name: "保存" }).click();
  await dialog.waitFor({ state: "detached" });
  expect(await calls(page, "add_dictionary_entry")).toEqual([{ input: { correct: "そるべだ", variants: ["あ", "い", "う"] } }]);
  expect(await notice(page).innerText()).toBe("「ソルベダ」は辞書にあったので、誤った表記を追加しました。");

  await add.click();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  expect(await focused(page)).toBe("追加");
  expect(await notice(page).innerText()).toBe("");

  const menu = page.getByRole("button", { name: "「ソルベダ」の操作" });
  await menu.click();
  await page.getByRole("menuitem", { name: "編集" }).click();
  dialog = page.getByRole("dialog", { name: "辞書の項目の編集" });
  await dialog.waitFor();
  expect(await dialog.getByLabel("正しい表記").inputValue()).toBe("ソルベダ");
  expect(await dialog.getByLabel("誤った表記").inputValue()).toBe("そるべだ\n反る部だ");
  expect(await page.evaluate(() => {
    const field = document.activeElement as HTMLInputElement;
    return [field.value, field.selectionStart, field.selectionEnd];
  })).toEqual(["ソルベダ", 0, 4]);
  await dialog.getByLabel("誤った表記").fill("そるべだ");
  await dialog.getByRole("button", { name: "保存" }).click();
  await dialog.waitFor({ state: "detached" });
  expect(await calls(page, "edit_dictionary_entry")).toEqual([{ id: 1, input: { correct: "ソルベダ", variants: ["そるべだ"] } }]);
  expect(await notice(page).innerText()).toBe("「ソルベダ」を直しました。全部の会議で 2 か所が置き換わります。");
  expect(await focused(page)).toBe("「ソルベダ」の操作");
  await context.close();
});

test("the selection: select-all ticked, then indeterminate after one is unticked; the rows' grounds and greys", async () => {
  const { context, page } = await open({ list_dictionary: { value: [solveda, tanaka, kpi] } });
  await rows(page).first().waitFor();
  const all = page.getByRole("checkbox", { name: "全部を選択" });
  const count = page.locator(".dictionary-selected-count");
  const state = () => all.evaluate((e: HTMLInputElement) => ({ checked: e.checked, indeterminate: e.indeterminate }));
  expect(await count.innerText()).toBe("");
  expect(await page.locator(".dictionary-selection button").count()).toBe(0);

  await all.check();
  expect(await state()).toEqual({ checked: true, indeterminate: false });
  expect(await count.innerText()).toBe("3 件を選択中");
  await page.getByRole("checkbox", { name: "「田中」を選択" }).uncheck();
  expect(await state()).toEqual({ checked: false, indeterminate: true });
  expect(await count.innerText()).toBe("2 件を選択中");
  expect(await rows(page).evaluateAll((rs) => rs.map((r) => [r.getAttribute("data-selected"), r.getAttribute("data-enabled")]))).toEqual([
    ["true", "true"],
    ["false", "false"],
    ["true", "true"],
  ]);
  await page.mouse.move(0, 0);
  await shot(page, "dictionary-selection", true);

  const colours = await page.evaluate(() => {
    const probe = (token: string) => {
      const p = document.createElement("div");
      p.style.color = `var(${token})`;
      document.body.append(p);
      const c = getComputedStyle(p).color;
      p.remove();
      return c;
    };
    const [first, second] = [...document.querySelectorAll(".dictionary-row")];
    return {
      selected_ground: getComputedStyle(first!).backgroundColor,
      plain_ground: getComputedStyle(second!).backgroundColor,
      sel: probe("--sel"),
      disabled_correct: getComputedStyle(second!.querySelector(".dictionary-cell-correct")!).color,
      disabled_variants: getComputedStyle(second!.querySelector(".dictionary-cell-variants")!).color,
      enabled_correct: getComputedStyle(first!.querySelector(".dictionary-cell-correct")!).color,
      text2: probe("--text2"),
    };
  });
  expect(colours.selected_ground).toBe(colours.sel);
  expect(colours.plain_ground).toBe("rgba(0, 0, 0, 0)");
  expect(colours.disabled_correct).toBe(colours.text2);
  expect(colours.disabled_variants).toBe(colours.text2);
  expect(colours.enabled_correct).not.toBe(colours.text2);

  // Partly selected: the box selects every entry; all selected: it clears.
  await all.click();
  expect(await state()).toEqual({ checked: true, indeterminate: false });
  await all.click();
  expect(await state()).toEqual({ checked: false, indeterminate: false });
  expect(await count.innerText()).toBe("");
  await context.close();
});

test("the switch: busy while its call runs, the notice with its count, a failure shown and the list read again", async () => {
  const { context, page, errors } = await open({
    list_dictionary: [{ value: [solveda, tanaka] }, { value: [solveda, { ...tanaka, enabled: true }] }, { value: [solveda, { ...tanaka, enabled: true }] }],
    set_dictionary_entry_enabled: [{ ...saved({ ...tanaka, enabled: true }, 4), held: true }, { reject: "辞書を書き込めません: disk I/O error" }],
  });
  await rows(page).first().waitFor();
  const toggle = page.getByRole("switch", { name: "田中 有効" });
  expect(await toggle.getAttribute("aria-checked")).toBe("false");
  await toggle.click();
  expect(await toggle.getAttribute("aria-disabled")).toBe("true");
  await toggle.click({ force: true });
  expect(await calls(page, "set_dictionary_entry_enabled")).toEqual([{ id: 2, enabled: true }]);
  const before = await loads(page);
  await release(page);
  await notice(page).locator("p").waitFor();
  expect(await notice(page).innerText()).toBe("「田中」を有効にしました。全部の会議で 4 か所が置き換わります。");
  await page.waitForFunction(() => document.querySelectorAll('.dictionary-row[data-enabled="true"]').length === 2);
  expect(await loads(page)).toBe(before + 1);
  expect(await toggle.getAttribute("aria-checked")).toBe("true");
  expect(await toggle.getAttribute("aria-disabled")).toBe(null);
  await shot(page, "dictionary-switched", true);

  await page.getByRole("switch", { name: "ソルベダ 有効" }).click();
  const failure = page.locator('.dictionary-status[role="alert"]');
  await failure.locator(".alert").waitFor();
  expect(await failure.innerText()).toBe("有効の切り替えができませんでした。\n\n原因: 辞書を書き込めません: disk I/O error");
  expect(await notice(page).innerText()).toBe("");
  await page.mouse.move(0, 0);
  await shot(page, "dictionary-switch-failed", true);
  await expect.poll(() => loads(page)).toBe(before + 2);
  expect(await page.getByRole("switch", { name: "ソルベダ 有効" }).getAttribute("aria-checked")).toBe("true");
  expect(errors).toEqual([]);
  await context.close();
});

// A switch's notice and its failure share one line's room: the failure comes while the pointer
// heads for another row, and that row must still be under it when it is pressed.
test("a switch's failure fits the notice line: the table stays, and a press on another row lands", async () => {
  const { context, page } = await open({
    list_dictionary: { value: [solveda, tanaka, kpi] },
    set_dictionary_entry_enabled: [saved({ ...solveda, enabled: false }, 0), { reject: "辞書を書き込めません: disk I/O error" }, saved({ ...kpi, enabled: false }, 0)],
  });
  await rows(page).first().waitFor();
  const boxes = () =>
    page.evaluate(() =>
      [".dictionary-selection", ".dictionary-head", ".dictionary-row:last-child"].map((s) => Math.round(document.querySelector(s)!.getBoundingClientRect().top)),
    );
  const start = await boxes();
  await page.getByRole("switch", { name: "ソルベダ 有効" }).click();
  await notice(page).locator("p").waitFor();
  expect(await boxes()).toEqual(start);
  const line = await notice(page).evaluate((e) => e.parentElement!.getBoundingClientRect().toJSON() as DOMRect);
  const target = await page.getByRole("switch", { name: "KPI 有効" }).boundingBox();
  await page.getByRole("switch", { name: "田中 有効" }).click();
  const failure = page.locator('.dictionary-status[role="alert"] .alert');
  await failure.waitFor();
  expect(await boxes()).toEqual(start);
  // The failure is laid over the notice's line and ends before the selection bar under it.
  const laid = (await failure.boundingBox())!;
  expect(Math.abs(laid.y + laid.height / 2 - (line.y + line.height / 2))).toBeLessThanOrEqual(2);
  expect(laid.y + laid.height).toBeLessThanOrEqual(start[0]!);
  await shot(page, "dictionary-switch-failed-line", true);
  await page.mouse.click(target!.x + target!.width / 2, target!.y + target!.height / 2);
  await expect.poll(() => calls(page, "set_dictionary_entry_enabled")).toEqual([
    { id: 1, enabled: false },
    { id: 2, enabled: true },
    { id: 3, enabled: false },
  ]);
  await context.close();
});

test("deleting the selection: a failure and キャンセル read the list again; then all go and the selection is emptied", async () => {
  const { context, page } = await open({
    list_dictionary: { value: [solveda, tanaka, kpi] },
    delete_dictionary_entries: [{ reject: "その項目が見つかりません。消されたかもしれません。辞書を開き直してください" }, { value: null }],
  });
  await rows(page).first().waitFor();
  await page.getByRole("checkbox", { name: "「ソルベダ」を選択" }).check();
  await page.getByRole("checkbox", { name: "「KPI」を選択" }).check();
  const remove = page.locator(".dictionary-selection").getByRole("button", { name: "削除" });
  await remove.click();
  const dialog = page.getByRole("dialog", { name: "2 件の項目を削除しますか？" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "削除" }).click();
  await dialog.locator(".alert").waitFor();
  expect(await dialog.locator(".alert").innerText()).toContain("辞書の項目を削除できませんでした。");
  await shot(page, "dictionary-delete-selection-failed", true);
  const before = await loads(page);
  await dialog.getByRole("button", { name: "キャンセル" }).click();
  await dialog.waitFor({ state: "detached" });
  await expect.poll(() => loads(page)).toBe(before + 1);
  expect(await focused(page)).toBe("削除");
  expect(await page.locator(".dictionary-selected-count").innerText()).toBe("2 件を選択中");

  // Cancelled without a failure: nothing read again.
  await remove.click();
  await dialog.getByRole("button", { name: "キャンセル" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.waitForTimeout(100);
  expect(await loads(page)).toBe(before + 1);

  await page.evaluate(() => {
    (window as unknown as { __answers: Record<string, unknown> }).__answers.list_dictionary = { value: [{ id: 2, correct: "田中", variants: ["多中"], enabled: false, created_at: 0 }] };
  });
  await remove.click();
  await dialog.getByRole("button", { name: "削除" }).click();
  await dialog.waitFor({ state: "detached" });
  expect(await calls(page, "delete_dictionary_entries")).toEqual([{ ids: [1, 3] }, { ids: [1, 3] }]);
  expect(await notice(page).innerText()).toBe("2 件の項目を削除しました。");
  await expect.poll(() => rows(page).count()).toBe(1);
  expect(await page.locator(".dictionary-selected-count").innerText()).toBe("");
  expect(await focused(page)).toBe("page-title");
  await context.close();
});

test("deleting one: cancelled puts the focus back on its menu; deleting the last entry shows the empty guide", async () => {
  const { context, page } = await open({
    list_dictionary: [{ value: [solveda] }, { value: [] }],
    delete_dictionary_entry: { value: null },
  });
  await rows(page).first().waitFor();
  const menu = page.getByRole("button", { name: "「ソルベダ」の操作" });
  await menu.click();
  await page.getByRole("menuitem", { name: "削除" }).click();
  const dialog = page.getByRole("dialog", { name: "「ソルベダ」を削除しますか？" });
  await dialog.waitFor();
  expect(await dialog.locator(".confirm-body").innerText()).toBe(
    "この項目を辞書から削除します。過去の会議を含む文字起こしの表示・書き出し・議事録へ渡す文は、置き換える前に戻ります。保存した文字起こしは変わりません。",
  );
  await shot(page, "dictionary-delete-one", true);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  expect(await focused(page)).toBe("「ソルベダ」の操作");

  await menu.click();
  await page.getByRole("menuitem", { name: "削除" }).click();
  await dialog.getByRole("button", { name: "削除" }).click();
  await dialog.waitFor({ state: "detached" });
  expect(await calls(page, "delete_dictionary_entry")).toEqual([{ id: 1 }]);
  await page.locator(".guide").waitFor();
  expect(await notice(page).innerText()).toBe("「ソルベダ」を削除しました。");
  expect(await page.getByRole("table").count()).toBe(0);
  expect(await focused(page)).toBe("page-title");
  await context.close();
});

test("a failed load says so with its cause; 再読み込み reads the list", async () => {
  const { context, page } = await open({
    list_dictionary: [{ reject: "会議の保存先を扱えません: database is locked" }, { value: [kpi] }],
  });
  const alert = page.locator('[data-view="dictionary"] > [role="alert"].alert');
  await alert.waitFor();
  expect(await alert.innerText()).toContain("辞書を読み込めませんでした。アプリを開き直しても直らないときは、「ヘルプ」を見てください。\n\n原因: 会議の保存先を扱えません: database is locked");
  await shot(page, "dictionary-load-failed", true);
  await alert.getByRole("button", { name: "再読み込み" }).click();
  await rows(page).first().waitFor();
  expect(await alert.count()).toBe(0);
  await context.close();
});

test("in a window 759 px wide the column heads are hidden and the variants sit under the correct form", async () => {
  const { context, page } = await open({ list_dictionary: { value: [solveda, tanaka] } }, { width: 759, height: 640 });
  await rows(page).first().waitFor();
  const first = rows(page).first();
  const box = async (selector: string) => (await first.locator(selector).boundingBox())!;
  const correct = await box(".dictionary-cell-correct");
  const variants = await box(".dictionary-cell-variants");
  const enabled = await box(".dictionary-cell-enabled");
  expect(variants.y).toBeGreaterThanOrEqual(correct.y + correct.height - 1);
  expect(variants.x).toBeCloseTo(correct.x, 0);
  expect(enabled.x).toBeGreaterThan(correct.x);
  expect(await first.locator(".dictionary-enabled-text").isVisible()).toBe(true);
  expect((await page.locator(".dictionary-head-text").first().boundingBox())!.width).toBe(1);
  expect(await page.locator(".dictionary-head .dictionary-select-text").isVisible()).toBe(true);
  await shot(page, "dictionary-narrow", true);
  await page.setViewportSize({ width: 760, height: 640 });
  expect(await first.locator(".dictionary-enabled-text").isVisible()).toBe(false);
  await shot(page, "dictionary-wide", true);
  await context.close();
});

test("a switch or a delete shows its outcome in the list at once, before the reload after it has landed", async () => {
  const { context, page, errors } = await open({
    list_dictionary: [{ value: [solveda, tanaka] }, { value: [solveda, tanaka], held: true }],
    set_dictionary_entry_enabled: [saved({ ...solveda, enabled: false }, 0), saved(solveda, 2)],
    delete_dictionary_entry: { value: null },
  });
  await rows(page).first().waitFor();
  const toggle = page.getByRole("switch", { name: "ソルベダ 有効" });
  await toggle.click();
  await notice(page).locator("p").waitFor();
  expect(await notice(page).innerText()).toBe("「ソルベダ」を無効にしました。文字起こしは、置き換える前の表示へ戻ります。");
  expect(await toggle.getAttribute("aria-checked")).toBe("false");
  await page.mouse.move(0, 0);
  await page.waitForFunction(() => document.getAnimations().length === 0);
  await shot(page, "dictionary-switched-off-reloading", true);
  // A second click asks for the other value.
  await toggle.click();
  await expect.poll(() => calls(page, "set_dictionary_entry_enabled")).toEqual([
    { id: 1, enabled: false },
    { id: 1, enabled: true },
  ]);
  await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");

  await page.getByRole("button", { name: "「田中」の操作" }).click();
  await page.getByRole("menuitem", { name: "削除" }).click();
  await page.getByRole("dialog", { name: "「田中」を削除しますか？" }).getByRole("button", { name: "削除" }).click();
  await notice(page).locator("p", { hasText: "「田中」を削除しました。" }).waitFor();
  expect(await rows(page).count()).toBe(1);
  expect(await loads(page)).toBe(4);
  await release(page);
  expect(errors).toEqual([]);
  await context.close();
});

test("the notice line keeps its room: a switch's notice coming or going moves no row, so the next click lands on the row aimed at", async () => {
  const { context, page } = await open({
    list_dictionary: { value: [solveda, tanaka, kpi] },
    set_dictionary_entry_enabled: [
      { ...saved({ ...solveda, enabled: false }, 0), held: true },
      { ...saved({ ...tanaka, enabled: true }, 1), held: true },
    ],
  });
  await rows(page).first().waitFor();
  const first_row = () => rows(page).first().boundingBox();
  const middle = async (name: string) => {
    const b = (await page.getByRole("switch", { name }).boundingBox())!;
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };
  const before = await first_row();
  const aimed = await middle("田中 有効");
  const first = await middle("ソルベダ 有効");

  await page.mouse.click(first.x, first.y);
  await expect.poll(() => calls(page, "set_dictionary_entry_enabled")).toEqual([{ id: 1, enabled: false }]);
  await release(page);
  await notice(page).locator("p").waitFor();
  expect(await first_row()).toEqual(before);
  await page.mouse.move(0, 0);
  await shot(page, "dictionary-notice-reserved", true);

  // The second click, where the second row's switch was before the notice came.
  await page.mouse.click(aimed.x, aimed.y);
  await expect.poll(() => calls(page, "set_dictionary_entry_enabled")).toEqual([
    { id: 1, enabled: false },
    { id: 2, enabled: true },
  ]);
  // The click cleared the notice; its line stays.
  expect(await notice(page).innerText()).toBe("");
  expect(await first_row()).toEqual(before);
  await page.mouse.move(0, 0);
  await shot(page, "dictionary-notice-empty", true);
  await release(page);
  await notice(page).locator("p", { hasText: "「田中」を有効にしました。" }).waitFor();
  expect(await first_row()).toEqual(before);
  await context.close();
});
