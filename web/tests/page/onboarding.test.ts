// The first-run steps in Chromium over the fake core.
import type { Page } from "playwright-core";
import { expect, test } from "vitest";
import { fake_calls, idle_answers, open_fake_page, shot, use_browser, window_sizes, set_answer, type FakeAnswer } from "./support";

const browser = use_browser();

type Answers = Record<string, FakeAnswer | FakeAnswer[]>;

const parts = (over: Record<string, unknown> = {}) => ({
  configured: true,
  ready: false,
  state: "idle",
  waiting_for_recording: false,
  waiting_for_connection: false,
  verifying: false,
  done_bytes: 0,
  total_bytes: 5_261_334_528,
  done_label: "0MB",
  total_label: "4.9GB",
  remaining_seconds: null,
  failure: null,
  outdated: false,
  installed_bytes: 0,
  installed_label: "0MB",
  ...over,
});

const check = (over: Record<string, unknown> = {}) => ({
  memory_bytes: 34_359_738_368,
  memory_below_minimum: false,
  free_bytes: 107_374_182_400,
  required_free_bytes: 11_000_000_000,
  space_shortage_bytes: 0,
  parts_total_bytes: 5_261_334_528,
  memory_label: "約 32GB",
  free_label: "約 100.0GB",
  required_label: "約 10.3GB",
  shortage_label: "約 0MB",
  shortage_message: "",
  parts_label: "約 4.9GB",
  ...over,
});

const base: Answers = {
  ...idle_answers,
  get_onboarding: { value: { done: false } },
  get_settings: { value: { launch_at_startup: false } },
  list_meetings: { value: [] },
  get_system_check: { value: check() },
  get_ai_parts: { value: parts() },
  finish_onboarding: { value: null },
  set_launch_at_startup: { value: null },
};

async function open(answers: Answers = {}) {
  const { context, page, errors } = await open_fake_page(browser(), { label: "main", answers: { ...base, ...answers } }, { viewport: window_sizes.main });
  await page.locator('[data-view="onboarding"]').waitFor();
  return { context, page, errors };
}

const calls = async (page: Page) => (await fake_calls(page)).map((c) => c.command);
const states = (page: Page) => page.locator(".setup-step").evaluateAll((items) => items.map((i) => i.getAttribute("data-state")));
const title = (page: Page) => page.locator("#page-title").innerText();
const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });

test("the welcome step: the step list, the facts with the memory and the free space, focus on the heading", async () => {
  const { context, page, errors } = await open();
  await page.locator(".check-memory", { hasText: "約 32GB" }).waitFor();
  expect(await states(page)).toEqual(["current", "pending", "pending", "pending"]);
  expect(await page.locator(".setup-step .stage-mark").allInnerTexts()).toEqual(["1", "2", "3", "4"]);
  expect(await page.locator('.setup-step[aria-current="step"]').innerText()).toContain("ようこそ");
  expect(await page.locator(".check-space").innerText()).toBe("約 100.0GB（AI モデルのダウンロードに 約 10.3GB 要ります）");
  expect(await page.locator('[data-notice="memory"]').count()).toBe(0);
  expect(await page.evaluate(() => document.activeElement?.id)).toBe("page-title");
  await shot(page, "onboarding-welcome");

  await button(page, "準備開始").click();
  expect(await title(page)).toBe("AI モデルのダウンロード");
  expect(await states(page)).toEqual(["done", "current", "pending", "pending"]);
  expect(await page.locator(".setup-step").first().textContent()).toBe("ようこそ（終わりました）");
  expect(await page.locator(".setup-step .stage-mark").first().innerText()).toBe("");
  expect(await page.evaluate(() => document.activeElement?.id)).toBe("page-title");
  expect(errors).toEqual([]);
  await context.close();
});

test("a machine under 15 GiB with too little space: the 16GB warning and the storage notice, and the step can still be left", async () => {
  const { context, page } = await open({
    get_system_check: {
      value: check({
        memory_label: "約 8GB",
        memory_below_minimum: true,
        space_shortage_bytes: 2_000_000_000,
        shortage_message: "空き容量が足りないので、AI モデルのダウンロードは始められません。あと 約 1.9GB の空きを作ってください。",
      }),
    },
  });
  const warning = page.locator('.alert.alert-warn[data-notice="memory"]');
  await warning.waitFor();
  expect(await warning.innerText()).toBe(
    "このパソコンのメモリは 約 8GB です。ソルベダが動作を約束するのは、メモリ 16GB 以上のパソコンです。このまま続けられますが、整形処理が遅くなったり、途中で止まったりするかもしれません。",
  );
  const space = page.locator('.alert.alert-warn[data-notice="space"]');
  expect(await space.locator("p").first().innerText()).toContain("あと 約 1.9GB の空き");
  await set_answer(page, "get_system_check", { value: check() });
  await space.getByRole("button", { name: "再確認" }).click();
  await space.waitFor({ state: "detached" });
  await shot(page, "onboarding-welcome-warnings");
  await button(page, "準備開始").click();
  expect(await title(page)).toBe("AI モデルのダウンロード");
  await context.close();
});

test("unknown facts read as such; downloaded models say so; a failed check shows its cause", async () => {
  const { context, page } = await open({
    get_system_check: [
      { value: check({ memory_label: null, free_label: null }) },
      { value: check({ required_free_bytes: 0 }) },
    ],
  });
  await page.locator(".check-memory", { hasText: "読み込めませんでした" }).waitFor();
  expect(await page.locator(".check-space").innerText()).toBe("読み込めませんでした");
  await button(page, "準備開始").click();
  await button(page, "戻る").click();
  await page.locator(".check-space", { hasText: "ダウンロード済みです" }).waitFor();
  expect(await page.locator(".check-space").innerText()).toBe("約 100.0GB（AI モデルはダウンロード済みです）");
  await context.close();

  const failed = await open({ get_system_check: { reject: "メモリの量を読めません" } });
  await failed.page.getByRole("alert").filter({ hasText: "動作環境の確認" }).waitFor();
  expect(await failed.page.locator(".setup-panel [role=alert]").innerText()).toBe(
    "動作環境の確認を読み込めませんでした。原因: メモリの量を読めません",
  );
  expect(await failed.page.locator(".check-memory").innerText()).toBe("確認しています");
  await failed.context.close();
});

test("the model step: the button's label follows the download, and あとでダウンロード pauses before it moves on", async () => {
  const { context, page } = await open({
    get_ai_parts: { value: parts() },
    start_ai_parts: { value: parts({ state: "downloading", done_bytes: 1_000_000_000, done_label: "953MB" }) },
    pause_ai_parts: { value: parts({ state: "paused", done_bytes: 1_000_000_000, done_label: "953MB" }) },
  });
  await button(page, "準備開始").click();
  const primary = page.locator(".finish-actions .button-primary");
  await primary.filter({ hasText: "ダウンロード" }).waitFor();
  expect(await page.locator(".setup-panel > p").first().innerText()).toContain("（約 4.9GB）");
  expect(await page.locator(".parts-progress").count()).toBe(0);
  await set_answer(page, "get_ai_parts", { value: parts({ state: "downloading", done_bytes: 1_000_000_000, done_label: "953MB", remaining_seconds: 600 }) });
  await primary.click();
  await primary.filter({ hasText: "一時停止" }).waitFor();
  await page.locator(".parts-words", { hasText: "残り 約 10 分（目安）" }).waitFor();
  expect(await page.locator(".parts-amount").innerText()).toBe("953MB / 4.9GB");
  expect(await page.locator(".parts-percent").innerText()).toBe("19%");
  expect(await page.locator(".setup-panel [role=status]").innerText()).toBe("ダウンロードしています");
  await shot(page, "onboarding-model-downloading");

  await set_answer(page, "get_ai_parts", { value: parts({ state: "downloading", waiting_for_connection: true, done_bytes: 5 }) });
  await page.locator('[data-notice="waiting-connection"]').waitFor();
  expect(await page.locator(".finish-actions button").allInnerTexts()).toEqual([
    "ダウンロードの再開",
    "一時停止",
    "あとでダウンロード",
    "戻る",
  ]);

  await set_answer(page, "get_ai_parts", { value: parts({ state: "downloading", done_bytes: 5 }) });
  await primary.filter({ hasText: "一時停止" }).waitFor();
  await set_answer(page, "pause_ai_parts", { value: parts({ state: "paused", done_bytes: 5 }), held: true });
  await button(page, "あとでダウンロード").click();
  await page.waitForFunction(() => (window as unknown as { __calls: { command: string }[] }).__calls.some((c) => c.command === "pause_ai_parts"));
  expect(await title(page)).toBe("AI モデルのダウンロード");
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await page.locator("#page-title", { hasText: "録音のしくみ" }).waitFor();
  expect(await states(page)).toEqual(["done", "done", "current", "pending"]);
  await context.close();
});

const no_space = {
  kind: "no_space",
  message: "空き容量が足りないので、AI モデルのダウンロードは始められません。あと 約 2.0GB の空きを作ってください。",
  shortage_bytes: 1,
};

test.each([
  ["paused", parts({ state: "paused", done_bytes: 5 }), ["再開", "あとでダウンロード", "戻る"], "paused"],
  ["interrupted", parts({ done_bytes: 5 }), ["ダウンロードの再開", "あとでダウンロード", "戻る"], "taken"],
  ["no space", parts({ state: "failed", failure: no_space }), ["再確認", "あとでダウンロード", "戻る"], "space"],
  ["a failed download", parts({ state: "failed", failure: { kind: "network", message: "つながりません", shortage_bytes: 0 } }), ["ダウンロードの再開", "あとでダウンロード", "戻る"], "failure"],
  ["unconfigured", parts({ configured: false }), ["あとでダウンロード", "戻る"], "unconfigured"],
  ["ready", parts({ ready: true, state: "complete", done_bytes: 5_261_334_528 }), ["次へ", "戻る"], null],
] as const)("the model step, %s: its buttons and note", async (name, state, buttons, notice) => {
  const { context, page } = await open({ get_ai_parts: { value: state } });
  await button(page, "準備開始").click();
  await page.locator(".finish-actions button", { hasText: buttons[0] }).waitFor();
  expect(await page.locator(".finish-actions button").allInnerTexts()).toEqual(buttons);
  const notes = await page.locator(".setup-panel [data-notice]").evaluateAll((n) => n.map((e) => e.getAttribute("data-notice")));
  expect(notes).toEqual(notice === null ? [] : [notice]);
  if (notice === "space") expect(await page.locator('[data-notice="space"]').getAttribute("class")).toBe("alert");
  if (notice === "failure") expect(await page.locator(".alert-cause").innerText()).toBe("原因: つながりません");
  if (notice === null) {
    expect(await page.locator(".parts-ready").innerText()).toBe("AI モデルは、このパソコンにダウンロード済みです");
    await button(page, "次へ").click();
    expect(await title(page)).toBe("録音のしくみ");
  }
  await shot(page, `onboarding-model-${name.replaceAll(" ", "-")}`);
  await context.close();
});

test("without a download source nothing is called downloaded and no download size is given", async () => {
  const { context, page } = await open({
    get_system_check: { value: check({ required_free_bytes: 0, required_label: "約 0MB" }) },
    get_ai_parts: { value: parts({ configured: false, total_bytes: 0, total_label: "0MB" }) },
  });
  await page.locator(".check-memory", { hasText: "約 32GB" }).waitFor();
  await page.waitForFunction(() => (window as unknown as { __calls: { command: string }[] }).__calls.some((c) => c.command === "get_ai_parts"));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  expect(await page.locator(".check-space").innerText()).toBe("約 100.0GB");
  await button(page, "準備開始").click();
  await page.locator('[data-notice="unconfigured"]').waitFor();
  expect(await page.locator(".setup-panel > p").first().innerText()).toBe(
    "文字起こしと議事録を作る AI モデルを、インターネットから 1 回だけダウンロードします。会議の中身は送りません。",
  );
  expect(await page.locator(".setup-panel").innerText()).not.toContain("ダウンロード済み");
  await context.close();
});

test("parts the user named, with no download source: the model step says only that they are ready", async () => {
  const { context, page } = await open({
    get_system_check: { value: check({ required_free_bytes: 0, required_label: "約 0MB" }) },
    get_ai_parts: { value: parts({ configured: false, ready: true, state: "complete", total_bytes: 0, total_label: "0MB" }) },
  });
  await page.locator(".check-memory", { hasText: "約 32GB" }).waitFor();
  await button(page, "準備開始").click();
  await page.locator(".parts-ready").waitFor();
  expect(await page.locator(".parts-ready").innerText()).toBe("AI モデルは、このパソコンにダウンロード済みです");
  const panel = await page.locator(".setup-panel").innerText();
  expect(panel).not.toContain("約 0MB");
  expect(panel).not.toContain("インターネットから 1 回だけダウンロードします");
  await shot(page, "onboarding-model-named-parts");
  await context.close();
});

test("the start-up step: the box follows the stored setting; 利用開始 finishes and opens the application", async () => {
  const { context, page } = await open({
    set_launch_at_startup: [{ reject: "自動起動の登録を書けません" }, { value: null }],
    finish_onboarding: [{ reject: "データベースに書けません" }, { value: null }],
  });
  await button(page, "準備開始").click();
  await button(page, "あとでダウンロード").click();
  await button(page, "次へ").click();
  expect(await title(page)).toBe("パソコンの起動時の設定");
  const box = page.getByRole("checkbox");
  await page.waitForFunction(() => document.querySelector(".check input")?.getAttribute("aria-disabled") === null);
  expect(await page.locator(".check .setting-text strong").innerText()).toBe("デスクトップの起動時に起動");

  await box.click();
  await page.locator(".alert-cause", { hasText: "設定を変えられませんでした。原因: 自動起動の登録を書けません" }).waitFor();
  expect(await box.isChecked()).toBe(false);
  expect(await page.locator(".setup-panel .notice").count()).toBe(0);
  await box.click();
  await page.locator(".notice", { hasText: "保存しました。次にパソコンを起動したときから、ソルベダも起動します。" }).waitFor();
  expect(await box.isChecked()).toBe(true);
  expect(await page.locator(".alert-cause").count()).toBe(0);
  await shot(page, "onboarding-startup");

  await button(page, "利用開始").click();
  await page.locator(".alert-cause", { hasText: "準備を終えられませんでした。原因: データベースに書けません" }).waitFor();
  expect(await button(page, "利用開始").isEnabled()).toBe(true);
  expect(await page.locator(".sidebar").count()).toBe(0);
  await button(page, "利用開始").click();
  await page.locator(".sidebar").waitFor();
  expect(await page.locator('[data-view="onboarding"]').count()).toBe(0);
  expect((await calls(page)).filter((c) => c === "finish_onboarding")).toHaveLength(2);
  // The keyboard goes on from the meetings page's heading, not from the document's body.
  await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[data-view="list"]') !== null && document.activeElement?.id)).toBe("page-title");
  await context.close();
});
