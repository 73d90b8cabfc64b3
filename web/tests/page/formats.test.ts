// The custom formats page and its editor in Chromium over the fake core.
import type { Page } from "playwright-core";
import { expect, test } from "vitest";
import { fake_calls, idle_answers, open_fake_page, shot, use_browser, window_sizes, type FakeAnswer } from "./support";

const browser = use_browser();

type Answers = Record<string, FakeAnswer | FakeAnswer[]>;

const weekly = {
  id: 4,
  name: "週次定例",
  headings: [
    { kind: "agenda", name: "", instruction: "" },
    { kind: "named", name: "リスク", instruction: "箇条書きで 3 つまで" },
    { kind: "tasks", name: "", instruction: "" },
  ],
};
const sales = { id: 7, name: "商談メモ", headings: [{ kind: "named", name: "相手の課題", instruction: "" }] };

const base: Answers = {
  ...idle_answers,
  get_settings: { reject: "未使用" },
  list_meetings: { value: [] },
  list_custom_formats: { value: [weekly, sales] },
};

async function open(answers: Answers = {}, viewport = window_sizes.main) {
  const { context, page, errors } = await open_fake_page(browser(), { label: "main", answers: { ...base, ...answers } }, { viewport });
  await page.locator(".sidebar").getByRole("button", { name: "書式" }).click();
  await page.locator('[data-view="formats"]').waitFor();
  return { context, page, errors };
}

const calls = async (page: Page, command: string) => (await fake_calls(page, command)).map((c) => c.args);
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el === null ? "" : (el.getAttribute("aria-label") ?? el.id ?? el.textContent ?? "");
  });
const announced = (page: Page) => page.locator(".format-announce");
// The headings of the editor in their drawn order.
const order = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll(".format-heading")].map(
      (li) => li.querySelector(".format-heading-title")?.textContent ?? li.querySelector<HTMLInputElement>(".format-heading-name input")?.value,
    ),
  );
const handle = (page: Page, label: string) => page.getByRole("button", { name: `「${label}」の並べ替え（Space で持ち上げ、↑ ↓ で動かす）` });
const heading_menu = async (page: Page, label: string, item: string) => {
  await page.getByRole("button", { name: `「${label}」の操作` }).click();
  await page.getByRole("menuitem", { name: item }).click();
};
const create = async (page: Page) => {
  await page.locator("#format-create").click();
  await page.locator(".format-editor").waitFor();
};

test("the list: custom formats with their menus and the four built-ins, each heading numbered", async () => {
  const { context, page, errors } = await open();
  const own = page.getByRole("table", { name: "作成した書式" });
  await own.waitFor();
  const rows = (table: typeof own) =>
    table.locator(".format-row").evaluateAll((rs) =>
      rs.map((r) => ({
        name: r.querySelector(".format-cell-name")?.textContent,
        order: [...r.querySelectorAll(".format-order-item")].map((i) => [
          i.querySelector(".format-order-number")?.textContent,
          i.querySelector(".format-order-number")?.getAttribute("aria-hidden"),
          i.querySelector(".format-order-title")?.textContent,
        ]),
        menu: r.querySelector(".format-cell-menu")?.getAttribute("data-menu-of") ?? null,
      })),
    );
  const numbered = (titles: string[]) => titles.map((t, i) => [String(i + 1), "true", t]);
  expect(await rows(own)).toEqual([
    { name: "週次定例", order: numbered(["議題", "リスク", "ToDo"]), menu: "4" },
    { name: "商談メモ", order: numbered(["相手の課題"]), menu: "7" },
  ]);
  expect(await rows(page.getByRole("table", { name: "既定の書式" }))).toEqual([
    { name: "基本", order: numbered(["議題", "決まったこと", "ToDo", "次回"]), menu: null },
    { name: "商談", order: numbered(["相手の課題", "提案したこと", "相手の懸念", "決まったこと", "ToDo", "次回"]), menu: null },
    { name: "1on1", order: numbered(["話した話題", "悩みや相談", "助言", "ToDo", "次回"]), menu: null },
    { name: "定例・進捗", order: numbered(["進んだこと", "課題", "決まったこと", "ToDo", "次回"]), menu: null },
  ]);
  expect(await own.getByRole("columnheader").allInnerTexts()).toEqual(["名前", "見出しの並び", "操作"]);
  await page.getByRole("button", { name: "「週次定例」の操作" }).click();
  expect(await page.getByRole("menuitem").allInnerTexts()).toEqual(["編集", "削除"]);
  await shot(page, "formats-list-menu", true);
  await page.keyboard.press("Escape");
  await shot(page, "formats-list", true);
  expect(errors).toEqual([]);
  await context.close();
});

test("at most 759 px wide the head is hidden and the order goes under the name", async () => {
  const { context, page } = await open({}, { width: 759, height: 640 });
  const row = page.locator(".format-list").first().locator(".format-row").first();
  await row.waitFor();
  const head = await page.locator(".format-head").first().boundingBox();
  expect(head?.height).toBeLessThanOrEqual(1);
  const name = await row.locator(".format-cell-name").boundingBox();
  const menu = await row.locator(".format-cell-menu").boundingBox();
  const listed = await row.locator(".format-cell-order").boundingBox();
  expect(listed!.y).toBeGreaterThanOrEqual(name!.y + name!.height - 1);
  expect(Math.abs(menu!.y - name!.y)).toBeLessThan(name!.height);
  await shot(page, "formats-list-narrow", true);
  await page.setViewportSize({ width: 760, height: 640 });
  expect((await page.locator(".format-head").first().boundingBox())!.height).toBeGreaterThanOrEqual(32);
  await context.close();
});

test("a failed load shows the cause; reloading shows the list and focuses the title", async () => {
  const { context, page, errors } = await open({
    list_custom_formats: [{ reject: "会議の保存先を扱えません: disk I/O error" }, { value: [] }],
  });
  const alert = page.getByRole("alert");
  await alert.getByText("原因: 会議の保存先を扱えません: disk I/O error").waitFor();
  expect(await alert.innerText()).toContain("書式を読み込めませんでした。");
  expect(await page.locator("#format-create").count()).toBe(0);
  await shot(page, "formats-load-failed", true);
  await alert.getByRole("button", { name: "再読み込み" }).click();
  await page.getByText("まだ、作成した書式はありません。").waitFor();
  await expect.poll(() => focused(page)).toBe("page-title");
  expect(errors).toEqual([]);
  await context.close();
});

test("the editor refuses a bad format at its field, sends nothing, then saves and the list shows the new one", async () => {
  const created = { id: 9, name: "朝会", headings: [{ kind: "named", name: "リスク", instruction: "" }] };
  const { context, page, errors } = await open({
    list_custom_formats: [{ value: [weekly, sales] }, { value: [weekly, sales, created] }],
    save_custom_format: { value: created },
  });
  await create(page);
  expect(await page.getByRole("heading", { level: 2 }).innerText()).toBe("書式の作成");
  expect(await order(page)).toEqual(["議題", "決まったこと", "ToDo", "次回"]);
  await expect.poll(() => focused(page)).toBe("format-name");
  await shot(page, "formats-editor-new", true);

  const save = page.getByRole("button", { name: "保存", exact: true });
  const steps: { act: () => Promise<unknown>; text: string; focus: string }[] = [
    { act: async () => undefined, text: "書式の名前を入れてください", focus: "format-name" },
    {
      act: () => page.locator("#format-name").fill(" 週次定例 "),
      text: "同じ名前の書式があります。別の名前にするか、その書式を直してください",
      focus: "format-name",
    },
    {
      act: async () => {
        await page.locator("#format-name").fill("朝会");
        await page.getByRole("button", { name: "見出しの追加" }).click();
        await page.keyboard.type("## 次回：");
      },
      text: "見出し「## 次回：」が重なっています。別の名前にするか、片方を外してください",
      focus: "",
    },
    {
      act: async () => {
        await page.locator(".format-heading-name input").fill("リスク");
        await page.getByRole("textbox", { name: "「決まったこと」の AI への指示（任意）" }).fill("あ".repeat(81));
      },
      text: "見出し「決まったこと」の指示は 80 文字までです。短くしてください",
      focus: "「決まったこと」の AI への指示（任意）",
    },
  ];
  for (const step of steps) {
    await step.act();
    await save.click();
    const line = page.locator(".alert-line", { hasText: step.text });
    await line.waitFor();
    const field = await page.evaluate(() => {
      const el = document.activeElement as HTMLInputElement;
      return { invalid: el.getAttribute("aria-invalid"), described: document.getElementById(el.getAttribute("aria-describedby") ?? "")?.textContent };
    });
    expect(field).toEqual({ invalid: "true", described: step.text });
    if (step.focus !== "") expect(await focused(page)).toBe(step.focus);
    else expect(await page.evaluate(() => document.activeElement?.closest(".format-heading-name") !== null)).toBe(true);
  }
  await shot(page, "formats-editor-problem", true);

  for (const label of ["議題", "決まったこと", "ToDo", "次回", "リスク"]) await heading_menu(page, label, "削除");
  expect(await order(page)).toEqual([]);
  await save.click();
  await page.locator(".alert-line", { hasText: "見出しを 1 つ以上入れてください" }).waitFor();
  expect(await focused(page)).toBe("format-add-named");
  expect(await calls(page, "save_custom_format")).toEqual([]);

  await page.getByRole("button", { name: "見出しの追加" }).click();
  await page.keyboard.type("リスク");
  await page.keyboard.press("Enter");
  await page.locator(".formats-notice", { hasText: "「朝会」を作りました。議事録のタブの「書式」に並びます。" }).waitFor();
  expect(await calls(page, "save_custom_format")).toEqual([
    { input: { id: null, name: "朝会", headings: [{ kind: "named", name: "リスク", instruction: "" }] } },
  ]);
  await expect.poll(() => page.locator(".format-list").first().locator(".format-cell-name").allInnerTexts()).toEqual(["週次定例", "商談メモ", "朝会"]);
  expect(await focused(page)).toBe("page-title");
  await shot(page, "formats-saved", true);
  expect(errors).toEqual([]);
  await context.close();
});

test("editing: a refused save keeps the editor; cancelling focuses the format's menu button", async () => {
  const { context, page, errors } = await open({
    save_custom_format: { reject: "その書式が見つかりません。消されたかもしれません", held: true },
  });
  await heading_menu(page, "週次定例", "編集");
  expect(await page.getByRole("heading", { level: 2 }).innerText()).toBe("書式の編集");
  expect(await page.locator("#format-name").inputValue()).toBe("週次定例");
  expect(await order(page)).toEqual(["議題", "リスク", "ToDo"]);
  // Its own name is no clash; the standard kinds it lacks can be added.
  expect(await page.locator(".format-add button").allInnerTexts()).toEqual(["「決まったこと」の追加", "「次回」の追加", "見出しの追加"]);
  const save = page.locator('.format-editor button[type="submit"]');
  await save.click();
  await expect.poll(() => save.innerText()).toBe("保存中…");
  expect(await save.getAttribute("aria-disabled")).toBe("true");
  // Marked disabled, so pressed from the keyboard: both do nothing while the save runs.
  await page.getByRole("button", { name: "キャンセル" }).press("Enter");
  await save.press("Enter");
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  const alert = page.locator(".format-editor .alert");
  await alert.waitFor();
  expect(await alert.locator("p").allInnerTexts()).toEqual(["書式を保存できませんでした。", "原因: その書式が見つかりません。消されたかもしれません"]);
  expect(await calls(page, "save_custom_format")).toHaveLength(1);
  expect((await calls(page, "save_custom_format"))[0]).toEqual({
    input: { id: 4, name: "週次定例", headings: weekly.headings },
  });
  await shot(page, "formats-editor-save-failed", true);
  await page.getByRole("button", { name: "キャンセル" }).click();
  await page.locator(".format-list").first().waitFor();
  expect(await focused(page)).toBe("「週次定例」の操作");
  await create(page);
  await page.getByRole("button", { name: "キャンセル" }).click();
  await expect.poll(() => focused(page)).toBe("format-create");
  expect(errors).toEqual([]);
  await context.close();
});

test("deleting: cancel focuses the menu button; a deletion gives its notice, reloads and focuses 作成", async () => {
  const { context, page, errors } = await open({
    list_custom_formats: [{ value: [weekly, sales] }, { value: [sales] }],
    delete_custom_format: [{ reject: "その書式が見つかりません。消されたかもしれません" }, { value: null }],
  });
  await heading_menu(page, "週次定例", "削除");
  const dialog = page.getByRole("dialog", { name: "「週次定例」を削除しますか？" });
  await dialog.waitFor();
  await shot(page, "formats-delete-question", true);
  await dialog.getByRole("button", { name: "キャンセル" }).click();
  await expect.poll(() => focused(page)).toBe("「週次定例」の操作");

  await heading_menu(page, "週次定例", "削除");
  await dialog.locator('[data-confirm="yes"]').click();
  await dialog.getByText("原因: その書式が見つかりません。消されたかもしれません").waitFor();
  expect(await dialog.innerText()).toContain("書式を削除できませんでした。");
  await dialog.locator('[data-confirm="yes"]').click();
  await page.locator(".formats-notice", { hasText: "「週次定例」を削除しました。この書式で作った議事録は、そのまま読めます。" }).waitFor();
  await expect.poll(() => page.locator(".format-list").first().locator(".format-cell-name").allInnerTexts()).toEqual(["商談メモ"]);
  await expect.poll(() => focused(page)).toBe("format-create");
  expect(await calls(page, "delete_custom_format")).toEqual([{ id: 4 }, { id: 4 }]);
  expect(errors).toEqual([]);
  await context.close();
});

test("a deleted format leaves the list with its notice, before the reload after it has landed", async () => {
  const { context, page, errors } = await open({
    list_custom_formats: [{ value: [weekly, sales] }, { value: [sales], held: true }],
    delete_custom_format: { value: null },
  });
  await heading_menu(page, "週次定例", "削除");
  await page.getByRole("dialog", { name: "「週次定例」を削除しますか？" }).locator('[data-confirm="yes"]').click();
  await page.locator(".formats-notice", { hasText: "「週次定例」を削除しました。" }).waitFor();
  expect(await page.locator(".format-list").first().locator(".format-cell-name").allInnerTexts()).toEqual(["商談メモ"]);
  await expect.poll(() => focused(page)).toBe("format-create");
  expect((await calls(page, "list_custom_formats")).length).toBe(2);
  await shot(page, "formats-deleted-reloading", true);
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  expect(errors).toEqual([]);
  await context.close();
});

test("keyboard: Space lifts, arrows move, Esc restores; Tab places; Alt+arrow moves from a field", async () => {
  const { context, page, errors } = await open();
  await create(page);
  const grip = handle(page, "議題");
  await grip.focus();
  await page.keyboard.press("Space");
  await expect.poll(() => announced(page).innerText()).toBe("「議題」を持ち上げました。↑ と ↓ で動かし、Space で置きます。Esc で元に戻します。");
  expect(await grip.getAttribute("aria-pressed")).toBe("true");
  expect(await page.locator(".format-heading.is-lifted").count()).toBe(1);
  await shot(page, "formats-lifted", true);
  await page.keyboard.press("ArrowUp");
  expect(await order(page)).toEqual(["議題", "決まったこと", "ToDo", "次回"]);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await expect.poll(() => announced(page).innerText()).toBe("「議題」を 3 番目へ動かしました。");
  expect(await order(page)).toEqual(["決まったこと", "ToDo", "議題", "次回"]);
  expect(await focused(page)).toBe("「議題」の並べ替え（Space で持ち上げ、↑ ↓ で動かす）");
  await page.keyboard.press("Escape");
  await expect.poll(() => announced(page).innerText()).toBe("「議題」を元の場所に戻しました。");
  expect(await order(page)).toEqual(["議題", "決まったこと", "ToDo", "次回"]);
  expect(await focused(page)).toBe("「議題」の並べ替え（Space で持ち上げ、↑ ↓ で動かす）");
  expect(await grip.getAttribute("aria-pressed")).toBe("false");

  await page.keyboard.press("Space");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Tab");
  await expect.poll(() => announced(page).innerText()).toBe("「議題」を 2 番目に置きました。");
  expect(await order(page)).toEqual(["決まったこと", "議題", "ToDo", "次回"]);
  expect(await page.locator(".format-heading.is-lifted").count()).toBe(0);

  const field = page.getByRole("textbox", { name: "「次回」の AI への指示（任意）" });
  await field.focus();
  await page.keyboard.press("Alt+ArrowUp");
  await expect.poll(() => announced(page).innerText()).toBe("「次回」を 3 番目へ動かしました。");
  expect(await order(page)).toEqual(["決まったこと", "議題", "次回", "ToDo"]);
  expect(await focused(page)).toBe("「次回」の AI への指示（任意）");

  await heading_menu(page, "次回", "一番上へ");
  await expect.poll(() => order(page)).toEqual(["次回", "決まったこと", "議題", "ToDo"]);
  expect(await focused(page)).toBe("「次回」の操作");
  expect(errors).toEqual([]);
  await context.close();
});

test("a lifted heading moved with ↓ stays in view: the main area follows the focused handle", async () => {
  const { context, page } = await open({}, { width: 960, height: 400 });
  await create(page);
  await handle(page, "議題").focus();
  await page.keyboard.press("Space");
  for (let i = 0; i < 3; i += 1) {
    await page.keyboard.press("ArrowDown");
    const [lifted, main] = await page.evaluate(() => [
      document.querySelector(".format-heading.is-lifted")!.getBoundingClientRect().toJSON(),
      document.querySelector(".main")!.getBoundingClientRect().toJSON(),
    ]);
    expect(lifted.top).toBeGreaterThanOrEqual(main.top - 1);
    expect(lifted.bottom).toBeLessThanOrEqual(main.bottom + 1);
  }
  expect(await order(page)).toEqual(["決まったこと", "ToDo", "次回", "議題"]);
  await shot(page, "look-formats-lifted-moved");
  await context.close();
});

test("a mouse drag shows the slot and the floating copy and moves the heading where it is dropped", async () => {
  const { context, page, errors } = await open();
  await create(page);
  const grip = handle(page, "議題");
  await grip.scrollIntoViewIfNeeded();
  const box = (await grip.boundingBox())!;
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  const slot = page.locator(".format-heading.is-slot");
  const ghost = page.locator(".format-ghost");
  await ghost.waitFor();
  expect(await page.locator(".format-heading-list.is-dragging").count()).toBe(1);
  expect(await slot.getAttribute("data-key")).not.toBeNull();
  expect(await ghost.getAttribute("aria-hidden")).toBe("true");
  expect(await ghost.innerText()).toContain("議題");
  const centre = (b: { y: number; height: number } | null) => b!.y + b!.height / 2;
  const start = centre(await slot.boundingBox());
  expect(Math.abs(centre(await ghost.boundingBox()) - start)).toBeLessThan(1);
  // Compact while dragging: no instruction fields.
  expect(await page.locator(".format-heading-instruction").first().isVisible()).toBe(false);

  const pitch = (await page.locator(".format-heading").nth(1).boundingBox())!.y - (await slot.boundingBox())!.y;
  for (let step = 1; step <= 8; step += 1) await page.mouse.move(x, y + (pitch * 2 * step) / 8);
  await expect.poll(() => order(page)).toEqual(["決まったこと", "ToDo", "議題", "次回"]);
  expect(await slot.locator(".format-heading-title").textContent()).toBe("議題");
  expect(Math.abs(centre(await ghost.boundingBox()) - (start + pitch * 2))).toBeLessThan(1);
  // Once the other headings have slid into place.
  await page.waitForFunction(() => document.getAnimations().length === 0);
  await shot(page, "formats-dragging", true);
  await page.mouse.up();
  await expect.poll(() => announced(page).innerText()).toBe("「議題」を 3 番目へ動かしました。");
  expect(await ghost.count()).toBe(0);
  expect(await slot.count()).toBe(0);
  expect(await order(page)).toEqual(["決まったこと", "ToDo", "議題", "次回"]);
  expect(await focused(page)).toBe("「議題」の並べ替え（Space で持ち上げ、↑ ↓ で動かす）");

  // Dropped where it started: nothing new is announced.
  const again = (await handle(page, "ToDo").boundingBox())!;
  await page.mouse.move(again.x + 5, again.y + 5);
  await page.mouse.down();
  await ghost.waitFor();
  await page.mouse.move(again.x + 5, again.y + 9);
  await page.mouse.up();
  await ghost.waitFor({ state: "detached" });
  expect(await order(page)).toEqual(["決まったこと", "ToDo", "議題", "次回"]);
  expect(await announced(page).innerText()).toBe("「議題」を 3 番目へ動かしました。");
  expect(errors).toEqual([]);
  await context.close();
});

test("at ten headings the add buttons are inert and say why; removing one brings them back", async () => {
  const { context, page, errors } = await open();
  await create(page);
  await heading_menu(page, "議題", "削除");
  await expect.poll(() => announced(page).innerText()).toBe("「議題」を外しました。");
  expect(await focused(page)).toBe("「決まったこと」の操作");
  const named = page.getByRole("button", { name: "見出しの追加" });
  for (let n = 4; n <= 10; n += 1) {
    await named.click();
    await page.keyboard.type(`話題${n}`);
  }
  expect(await announced(page).innerText()).toBe("名前を付けた見出しを 10 番目に追加しました。");
  expect(await page.locator(".format-headings legend").innerText()).toBe("見出し（10 / 10）");
  const note = "見出しは 10 個までです。追加するには、どれかを削除してください。";
  await page.getByText(note).waitFor();
  const buttons = page.locator(".format-add button");
  expect(await buttons.allInnerTexts()).toEqual(["「議題」の追加", "見出しの追加"]);
  for (const b of await buttons.all()) {
    expect(await b.getAttribute("aria-disabled")).toBe("true");
    expect(await b.evaluate((el) => document.getElementById(el.getAttribute("aria-describedby") ?? "")?.textContent)).toBe(note);
    await b.press("Enter");
  }
  expect(await page.locator(".format-heading").count()).toBe(10);
  await shot(page, "formats-ten-headings", true);
  await heading_menu(page, "話題10", "削除");
  expect(await focused(page)).toBe("format-add-named");
  expect(await page.getByText(note).count()).toBe(0);
  expect(await buttons.first().getAttribute("aria-disabled")).toBeNull();
  await buttons.first().click();
  await expect.poll(() => announced(page).innerText()).toBe("「議題」を 10 番目に追加しました。");
  expect(await focused(page)).toBe("「議題」の AI への指示（任意）");
  expect(errors).toEqual([]);
  await context.close();
});
