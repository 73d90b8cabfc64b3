// The settings page and the first-run steps over the real core: what the page saves is what
// get_settings reads back, and a finished setup stays finished after a restart.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, expect, test } from "vitest";
import { Harness, open_core_page, use_browser } from "./support";

const browser = use_browser();
const dir = mkdtempSync(join(tmpdir(), "sorvenda-settings-"));

afterAll(async () => {
  rmSync(dir, { recursive: true, force: true });
});

async function open_page(harness: Harness): Promise<{ page: Page; close: () => Promise<void>; errors: string[] }> {
  const { context, page, errors } = await open_core_page(browser(), harness, { viewport: { width: 960, height: 640 } });
  await page.locator("#root > .app").waitFor();
  return { page, close: () => context.close(), errors };
}

async function read_settings(harness: Harness): Promise<Record<string, unknown>> {
  const reply = await harness.invoke("get_settings", {});
  if (!reply.ok) throw new Error(reply.error);
  return reply.value as Record<string, unknown>;
}

test("the setup finishes from the page and stays finished after a restart; the settings the page saves read back", async () => {
  const first = new Harness(dir, true);
  await first.start();
  try {
    const { page, close, errors } = await open_page(first);
    await page.locator('[data-view="onboarding"]').waitFor();
    await page.getByRole("button", { name: "準備開始" }).click();
    await page.locator("#page-title", { hasText: "AI モデルのダウンロード" }).waitFor();
    await page.getByRole("button", { name: "戻る" }).click();
    await page.getByRole("button", { name: "準備開始" }).click();
    // Whatever the models' state, the step can be left.
    const forward = page.getByRole("button", { name: /^(あとでダウンロード|次へ)$/ });
    await forward.first().click();
    await page.getByRole("button", { name: "次へ" }).click();
    await page.getByRole("button", { name: "利用開始" }).click();
    await page.locator(".sidebar").waitFor();
    expect(await first.invoke("get_onboarding", {})).toEqual({ ok: true, value: { done: true } });
    expect(errors).toEqual([]);
    await close();
  } finally {
    await first.stop();
  }

  const second = new Harness(dir, true);
  await second.start();
  try {
    const { page, close, errors } = await open_page(second);
    await page.locator(".sidebar").waitFor();
    expect(await page.locator('[data-view="onboarding"]').count()).toBe(0);

    await page.locator(".sidebar").getByRole("button", { name: "設定" }).click();
    const microphones = (await second.invoke("list_microphones", {})) as { ok: boolean; value?: string[] };
    const list = page.locator("#setting-microphone");
    await list.waitFor();
    // With a device the choice is the first one; without, the page can still store the default.
    const device = microphones.ok && microphones.value && microphones.value.length > 0 ? microphones.value[0]! : null;
    if (device !== null) {
      await list.locator(`option[value="${device.replaceAll('"', '\\"')}"]`).waitFor({ state: "attached" });
      await list.selectOption(device);
    } else {
      await list.selectOption("");
    }
    await page.locator(".notice-area-page .notice").waitFor();
    expect((await read_settings(second)).microphone).toBe(device);

    await page.getByRole("tab", { name: "整形処理" }).click();
    await page.locator("#default-finish-time").fill("06:45");
    await page.locator(".notice-area-page .notice", { hasText: "止めたあとの画面" }).waitFor();
    expect((await read_settings(second)).default_finish_time).toBe("06:45");

    const template = await second.invoke("set_file_name_form", { form: "{日付} {時刻} {会議の名前}" });
    expect(template.ok).toBe(true);
    await page.getByRole("tab", { name: "保存" }).click();
    const field = page.locator("#file-name-form");
    await field.fill("  {会議の名前} {日付}  ");
    await field.press("Enter");
    await page.locator(".notice-area-page .notice", { hasText: "ファイル名の形を替えました" }).waitFor();
    expect(await field.inputValue()).toBe("{会議の名前} {日付}");
    expect((await read_settings(second)).file_name).toMatchObject({ form: "{会議の名前} {日付}" });

    await field.fill("");
    await field.blur();
    await page.locator("#file-name-problem", { hasText: "ファイル名を入れてください。" }).waitFor();
    expect(await field.inputValue()).toBe("{会議の名前} {日付}");
    expect(errors).toEqual([]);
    await close();
  } finally {
    await second.stop();
  }
});

// The shipped manifest names no download source and the build no update feed: the page says so and
// claims nothing was downloaded.
test("without a download source or an update feed the page says what is missing", async () => {
  const harness = new Harness();
  await harness.start();
  try {
    const { page, close, errors } = await open_page(harness);
    await page.locator('[data-view="onboarding"]').waitFor();
    await page.locator(".check-space:not(:has-text('確認しています'))").waitFor();
    await page.waitForTimeout(300);
    expect(await page.locator(".check-space").innerText()).not.toContain("ダウンロード済み");
    await page.getByRole("button", { name: "準備開始" }).click();
    await page.locator('[data-notice="unconfigured"]').waitFor();
    expect(await page.locator(".setup-panel").innerText()).not.toMatch(/約 0MB|ダウンロード済み/);
    await page.getByRole("button", { name: "あとでダウンロード" }).click();
    await page.getByRole("button", { name: "次へ" }).click();
    await page.getByRole("button", { name: "利用開始" }).click();

    await page.locator(".sidebar").getByRole("button", { name: "設定" }).click();
    await page.getByRole("tab", { name: "整形処理" }).click();
    const model = page.locator('[data-setting="ai-parts"]');
    await model.locator('[data-notice="unconfigured"]').waitFor();
    expect(await model.innerText()).toContain("まだダウンロードしていません。整形処理には、AI モデルが要ります。");
    expect(await model.innerText()).not.toContain("約 0MB");

    await page.getByRole("tab", { name: "起動と更新" }).click();
    const update = page.locator('[data-setting="app-update"]');
    await update.getByRole("button", { name: "更新の確認" }).click();
    await update
      .getByRole("status")
      .filter({ hasText: "新しいバージョンを確かめる先が決まっていません。ソルベダを新しいバージョンへ更新してから、もう一度試してください。" })
      .waitFor();
    expect(await update.innerText()).not.toContain("インターネットにつながっているか");
    expect(errors).toEqual([]);
    await close();
  } finally {
    await harness.stop();
  }
});
