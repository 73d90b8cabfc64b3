// A custom format over the real core: made in the editor from the minutes tab's link, stored as the
// editor sent it, and chosen in the minutes tab to rebuild a processed meeting's minutes, whose
// request to the language model carries its headings and instruction.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { default_replies, Harness, open_core_page, shot, use_browser, pulse_server, skip_without_pulse } from "./support";

// Recording the meeting needs the test PulseAudio server.
const pulse = pulse_server !== "";
const risk_minutes = "## 議題\n- 見積もりの確認\n## リスク\n- 納期が遅れるかもしれない\n## ToDo\n- 見積もりを送る | 自分 | 金曜";
const harness = new Harness(undefined, false, {
  replies: [default_replies[0]!, { system_contains: "## リスク", content: risk_minutes }, ...default_replies.slice(1)],
});
const browser = use_browser(pulse);

beforeAll(async () => {
  if (!pulse) return;
  await harness.start();
});
afterAll(async () => {
  if (pulse) await harness.stop();
});

const heading_menu = async (page: Page, label: string, item: string) => {
  await page.getByRole("button", { name: `「${label}」の操作` }).click();
  await page.getByRole("menuitem", { name: item }).click();
};

test("a format saved from the editor rebuilds a meeting's minutes with its headings", async (running) => {
  skip_without_pulse(running);
  expect(await harness.invoke("finish_onboarding", {})).toEqual({ ok: true, value: null });
  const meeting = await harness.processed_meeting([{ start: 0, end: 1.2, text: "見積もりを金曜までに送ります" }], "見積もりの打ち合わせ");

  const { context, page, errors } = await open_core_page(browser(), harness, { viewport: { width: 960, height: 640 } });
  await page.locator("button.meeting-open", { hasText: "見積もりの打ち合わせ" }).click();
  await page.getByRole("button", { name: "書式の管理" }).click();
  await page.locator('[data-view="formats"]').waitFor();
  await page.getByText("まだ、作成した書式はありません。").waitFor();

  await page.locator("#format-create").click();
  await page.locator("#format-name").fill("  リスク確認  ");
  await heading_menu(page, "決まったこと", "削除");
  await heading_menu(page, "次回", "削除");
  await page.getByRole("button", { name: "見出しの追加" }).click();
  await page.keyboard.type("リスク");
  await page.getByRole("textbox", { name: "「リスク」の AI への指示（任意）" }).fill("箇条書きで 2 つまで");
  await page.getByRole("button", { name: "「リスク」の並べ替え（Space で持ち上げ、↑ ↓ で動かす）" }).focus();
  await page.keyboard.press("Space");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("Space");
  await page.getByRole("button", { name: "保存", exact: true }).click();

  // The notice names the format as the core stored it.
  await page.locator(".formats-notice", { hasText: "「リスク確認」を作りました。議事録のタブの「書式」に並びます。" }).waitFor();
  await shot(page, "formats-real-core-saved", true);
  const row = page.locator(".format-list").first().locator(".format-row");
  await expect.poll(() => row.locator(".format-order-title").allInnerTexts()).toEqual(["議題", "リスク", "ToDo"]);
  const listed = await harness.invoke("list_custom_formats", {});
  expect(listed).toMatchObject({
    ok: true,
    value: [
      {
        name: "リスク確認",
        headings: [
          { kind: "agenda", name: "", instruction: "" },
          { kind: "named", name: "リスク", instruction: "箇条書きで 2 つまで" },
          { kind: "tasks", name: "", instruction: "" },
        ],
      },
    ],
  });
  const format_id = (listed as { value: { id: number }[] }).value[0]!.id;

  // Back on the meetings page the frame shows the meeting that was open, or the list.
  await page.locator(".sidebar").getByRole("button", { name: "会議" }).click();
  await page.locator('[data-view="detail"], [data-view="list"]').waitFor();
  if ((await page.locator('[data-view="list"]').count()) > 0) {
    await page.locator("button.meeting-open", { hasText: "見積もりの打ち合わせ" }).click();
  }
  await page.getByRole("radio", { name: "リスク確認" }).check();
  await page.getByRole("button", { name: "この書式で再作成" }).click();
  await expect
    .poll(() => page.locator(".minutes-section h2").allInnerTexts())
    .toEqual(["議題", "リスク", "ToDo"]);
  await page.locator(".minutes-section", { hasText: "納期が遅れるかもしれない" }).waitFor();
  await shot(page, "formats-real-core-rebuilt", true);

  const minutes = await harness.invoke("get_minutes", { meetingId: meeting });
  expect(minutes).toMatchObject({ ok: true, value: { minutes: { custom_id: format_id } } });
  const systems = harness
    .llama_requests()
    .map((r) => {
      try {
        return (JSON.parse(r.body) as { messages?: { content?: string }[] }).messages?.[0]?.content ?? "";
      } catch {
        return "";
      }
    })
    .filter((s) => s.includes("## リスク"));
  expect(systems.length).toBeGreaterThan(0);
  for (const s of systems) {
    expect(s).toContain("## 議題\n## リスク\n## ToDo");
    expect(s).toContain("- リスク: 箇条書きで 2 つまで");
  }
  expect(errors).toEqual([]);
  await context.close();
});
