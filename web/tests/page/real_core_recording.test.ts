// A recording from the meetings page over the real core, on the test PulseAudio server: the page
// starts it, shows its clock and meters, and stops it with a title.
import { spawn, type ChildProcess } from "node:child_process";
import { afterAll, beforeAll, expect, test } from "vitest";
import { Harness, open_core_page, use_browser, wav_bytes, pulse_server, skip_without_pulse } from "./support";

const pulse = pulse_server !== "";
const browser = use_browser(pulse);
const harness = new Harness();
let tone: ChildProcess | null = null;

beforeAll(async () => {
  if (!pulse) return;
  await harness.start();
});
afterAll(async () => {
  tone?.kill();
  if (pulse) await harness.stop();
});

// A tone into the sink whose monitor is the test server's microphone.
function play_tone(): ChildProcess {
  const child = spawn("pacat", ["--playback", "--raw", "--rate=16000", "--channels=1", "--format=s16le", "--device=sorvenda_test_mic_in"], {
    stdio: ["pipe", "ignore", "ignore"],
  });
  child.stdin!.on("error", () => {});
  child.stdin!.end(wav_bytes(20).subarray(44));
  return child;
}

test("start a recording from the list, see the clock advance and the meters move, stop it with a title", async (running) => {
  skip_without_pulse(running);
  expect(await harness.invoke("finish_onboarding", {})).toEqual({ ok: true, value: null });
  const { context, page, errors } = await open_core_page(browser(), harness, { viewport: { width: 960, height: 640 } });
  await page.locator(".guide .button-record").click();
  const view = page.locator('[data-view="recording"]');
  await view.waitFor();
  tone = play_tone();

  const clock = view.locator(".rec-time");
  const first = await clock.textContent();
  await expect.poll(() => clock.textContent()).not.toBe(first);
  expect(await clock.textContent()).toMatch(/^経過時間 00:00:0[1-9]$/);
  const own = view.locator('.meter[data-voice="own"] [role=meter]');
  await expect.poll(async () => Number(await own.getAttribute("aria-valuenow"))).toBeGreaterThan(0);

  await page.locator("#meeting-title").fill("実機の録音");
  await view.locator(".button-stop").click();
  const choice = page.locator('[data-view="choose"]');
  await choice.waitFor();
  expect(await choice.locator("h1").innerText()).toBe("録音停止");
  expect(await choice.locator(".facts").innerText()).toContain("実機の録音");

  await choice.getByRole("button", { name: "あとで決める" }).click();
  const row = page.locator(".meeting-row");
  await row.first().waitFor();
  expect(await row.count()).toBe(1);
  expect(await row.locator(".meeting-title").innerText()).toBe("実機の録音");
  expect(await row.locator(".chip").innerText()).toBe("録音済み");
  expect(errors).toEqual([]);
  await context.close();
});
