// A meeting recorded on the test PulseAudio server and processed by the real core with the fake
// outside programs, in its detail view: the scripted minutes and transcript, a corrected line that
// the core stores, and both voices played from the audio the harness serves.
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

interface Line {
  text: string;
  original_text: string | null;
}

test("a processed meeting: its minutes and transcript, a corrected line stored, both voices played", async (running) => {
  skip_without_pulse(running);
  expect(await harness.invoke("finish_onboarding", {})).toEqual({ ok: true, value: null });
  const id = await harness.record_meeting(null, 3);
  harness.script_own_voice(id, [
    { start: 0.2, end: 1.2, text: "見積もりを金曜までに送ります" },
    { start: 1.6, end: 2.6, text: "資料はあした出します" },
  ]);
  const status = await harness.process_meeting(id);
  expect(status, JSON.stringify(await harness.invoke("processing_failure", { meetingId: id }))).toBe("completed");

  // What the media elements ask the audio serving for.
  const audio: { voice: string; range: string | undefined }[] = [];
  const { context, page, errors } = await open_core_page(browser(), harness, { viewport: { width: 960, height: 640 } }, async (page) => {
    page.on("request", (request) => {
      const match = /\/meeting-audio\/([^?]+)$/.exec(request.url());
      if (match) audio.push({ voice: decodeURIComponent(match[1]!), range: request.headers()["range"] });
    });
  });
  await page.getByRole("button", { name: "見積もりの打ち合わせ", exact: true }).click();

  // The minutes the fake language model wrote, under their headings.
  await page.locator(".minutes h2").first().waitFor();
  expect(await page.locator("#page-title").textContent()).toBe("見積もりの打ち合わせ");
  expect(await page.locator(".minutes h2").allTextContents()).toEqual(["議題", "決まったこと", "ToDo", "次回"]);
  expect(await page.locator(".minutes-items li").allTextContents()).toEqual(["見積もりの確認", "来週に送る"]);
  const task = await page.locator(".minutes-tasks tbody tr").first().locator("td").allTextContents();
  expect(task).toEqual(["見積もりを送る", "自分", "金曜"]);

  // The transcript holds the scripted lines of the own voice.
  await page.getByRole("tab", { name: "文字起こし" }).click();
  await page.locator(".lines .line").first().waitFor();
  const texts = await page.locator(".lines .line-text").allTextContents();
  expect(texts).toEqual(expect.arrayContaining(["見積もりを金曜までに送ります", "資料はあした出します"]));

  // A corrected line is stored: the core reads it back with the text it replaced.
  const line = page.locator(".lines .line", { hasText: "見積もりを金曜までに送ります" });
  const position = Number(await line.getAttribute("data-position"));
  await line.locator('[data-action="edit"]').click();
  await line.locator("textarea").fill("見積もりを木曜までに送ります");
  await page.keyboard.press("Enter");
  const edited = page.locator(`.line[data-position="${position}"]`);
  await expect.poll(() => edited.getAttribute("data-edited")).toBe("true");
  expect(await edited.locator(".line-text").textContent()).toBe("見積もりを木曜までに送ります");
  const stored = await harness.invoke("get_transcript", { meetingId: id });
  if (!stored.ok) throw new Error(stored.error);
  const stored_line = (stored.value as { lines: Line[] }).lines[position];
  expect(stored_line).toMatchObject({ text: "見積もりを木曜までに送ります", original_text: "見積もりを金曜までに送ります" });

  // Both voices are fetched in ranges and played; the position moves on.
  await page.locator(".player-toggle").click();
  await expect.poll(() => page.locator(".player-toggle").textContent()).toBe("一時停止");
  // The shown position, "HH:MM:SS / HH:MM:SS", passes its first second.
  const seconds = async () => Number((await page.locator(".player-time").textContent())?.slice(6, 8));
  await expect.poll(seconds).toBeGreaterThanOrEqual(1);
  expect(await page.locator(".player-note").textContent()).toBe("");
  await shot(page, "meeting-real-core-playing");
  const asked = (voice: string) => audio.filter((a) => a.voice === `${id}-${voice}`);
  expect(asked("own").length).toBeGreaterThan(0);
  expect(asked("remote").length).toBeGreaterThan(0);
  for (const a of [...asked("own"), ...asked("remote")]) expect(a.range).toMatch(/^bytes=\d+-\d*$/);

  // Back on the minutes, the correction is counted against them; the player paused meanwhile.
  await page.getByRole("tab", { name: "議事録" }).click();
  await expect.poll(() => page.locator(".edit-notice-text").textContent()).toBe(
    "文字起こしを 1 か所直しました。議事録は直す前の文でできています",
  );
  await page.getByRole("tab", { name: "文字起こし" }).click();
  expect(await page.locator(".player-toggle").textContent()).toBe("再生");
  expect(errors).toEqual([]);
  await context.close();
});
