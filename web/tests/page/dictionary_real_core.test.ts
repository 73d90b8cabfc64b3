// The dictionary page over the real core: an entry added from the page changes what a processed
// meeting's transcript shows, and switching it off brings the recognised words back. The meeting
// is recorded on the test PulseAudio server and processed with the fake outside programs.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { default_replies, Harness, open_core_page, shot, use_browser, pulse_server, skip_without_pulse } from "./support";

const pulse = pulse_server !== "";
const browser = use_browser(pulse);
const harness = new Harness(undefined, false, { replies: default_replies });

beforeAll(async () => {
  if (!pulse) return;
  await harness.start();
});
afterAll(async () => {
  if (pulse) await harness.stop();
});

// The meetings page keeps its open meeting while another page is shown: only the first visit
// opens it from the list.
async function open_transcript(page: Page, title: string, from_list = false) {
  await page.locator(".sidebar").getByRole("button", { name: "会議" }).click();
  if (from_list) await page.getByRole("button", { name: title, exact: true }).click();
  await page.locator(".detail-head").waitFor();
  await page.getByRole("tab", { name: "文字起こし" }).click();
  const line = page.locator("#panel-transcript .line-text", { hasText: "見積もりを送ります" });
  await line.waitFor();
  return line;
}

test("an entry added on the page replaces the words in a processed meeting's transcript; switched off, they come back", async (running) => {
  skip_without_pulse(running);
  expect(await harness.invoke("finish_onboarding", {})).toEqual({ ok: true, value: null });
  const id = await harness.processed_meeting([{ start: 0, end: 1, text: "田中将司さんに見積もりを送ります" }], "見積もりの相談");
  const meeting = await harness.invoke("get_meeting", { meetingId: id });
  if (!meeting.ok) throw new Error(meeting.error);
  const title = (meeting.value as { title: string }).title;

  const { context, page, errors } = await open_core_page(browser(), harness, { viewport: { width: 960, height: 640 } });

  let line = await open_transcript(page, title, true);
  expect(await line.innerText()).toBe("田中将司さんに見積もりを送ります");

  await page.locator(".sidebar").getByRole("button", { name: "辞書" }).click();
  await page.locator('[data-view="dictionary"] .guide').waitFor();
  await page.getByRole("button", { name: "追加", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "辞書への追加" });
  await dialog.getByLabel("正しい表記").fill("田中商事");
  await dialog.getByLabel("誤った表記").fill("田中将司、、たなかしょうじ");
  await dialog.getByRole("button", { name: "保存" }).click();
  await dialog.waitFor({ state: "detached" });
  const notice = page.locator('.dictionary-status[role="status"]');
  expect(await notice.innerText()).toBe("「田中商事」を追加しました。全部の会議で 1 か所が置き換わります。");
  const row = page.locator(".dictionary-row");
  await row.waitFor();
  expect(await row.locator(".dictionary-cell-variants").innerText()).toBe("田中将司、たなかしょうじ");
  await shot(page, "dictionary-real-added");

  line = await open_transcript(page, title);
  await line.locator(".line-replaced").waitFor();
  expect(await line.locator(".line-replaced").getAttribute("title")).toBe("元の語: 田中将司");
  expect(await line.evaluate((p) => [...p.childNodes].map((n) => (n as Element).firstChild?.textContent ?? "").join(""))).toBe(
    "田中商事さんに見積もりを送ります",
  );
  await shot(page, "dictionary-real-transcript");

  await page.locator(".sidebar").getByRole("button", { name: "辞書" }).click();
  const toggle = page.getByRole("switch", { name: "田中商事 有効" });
  await toggle.click();
  await notice.locator("p", { hasText: "無効にしました" }).waitFor();
  await page.waitForFunction(() => document.querySelector('.dictionary-row[data-enabled="false"]') !== null);
  expect(await toggle.getAttribute("aria-checked")).toBe("false");

  line = await open_transcript(page, title);
  expect(await line.locator(".line-replaced").count()).toBe(0);
  expect(await line.innerText()).toBe("田中将司さんに見積もりを送ります");
  expect(errors).toEqual([]);
  await context.close();
});
