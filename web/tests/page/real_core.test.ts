// The built page in Chromium over the real core: the harness serves the page at /app/ and answers
// its commands at /invoke/NAME, on a database the test fills through the commands.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { Harness, open_core_page, use_browser, wav_bytes } from "./support";

const browser = use_browser();
const harness = new Harness();

beforeAll(async () => {
  await harness.start();
});
afterAll(async () => {
  await harness.stop();
});

async function import_meeting(name: string): Promise<number> {
  const wav = join(harness.dir, name);
  writeFileSync(wav, wav_bytes(2));
  writeFileSync(harness.pick_file, `${wav}\n`);
  expect(await harness.invoke("pick_recording_file", {})).toEqual({ ok: true, value: name });
  const imported = await harness.invoke("import_recording_file", {});
  if (!imported.ok) throw new Error(imported.error);
  return (imported.value as { id: number }).id;
}

test("the page from the harness renders and reads the meetings the test recorded", async () => {
  const id = await import_meeting("週次定例.wav");
  // Every request the page makes is answered (the browser asks for an icon unless the document
  // names one), and the console stays free of errors.
  const failed: string[] = [];
  const { context, page, errors, response } = await open_core_page(browser(), harness, { viewport: { width: 960, height: 640 } }, async (page, errors) => {
    page.on("response", (r) => {
      if (r.status() >= 400) failed.push(`${r.status()} ${new URL(r.url()).pathname}`);
    });
    page.on("console", (m) => {
      if (m.type() === "error") errors.push(m.text());
    });
  });
  expect(response?.status()).toBe(200);
  await page.locator("#root > .app").waitFor();
  await page.waitForLoadState("load");
  await page.waitForTimeout(500);
  expect(failed).toEqual([]);

  const meetings = await page.evaluate(() => window.__SORVENDA__!.invoke("list_meetings", {}));
  expect(meetings).toEqual([
    expect.objectContaining({ id, status: "recorded", form: "file", scheduled: null }),
  ]);
  const refused = await page.evaluate(async () => {
    try {
      await window.__SORVENDA__!.invoke("stop_recording", { title: null });
      return "resolved";
    } catch (e) {
      return e;
    }
  });
  expect(refused).toBe("録音していません");
  expect(errors).toEqual([]);
  await context.close();
});

test("the harness serves the document at /app/ and the assets it names", async () => {
  const headers = { Authorization: harness.authorization };
  const document = await fetch(`${harness.origin}/app/`, { headers });
  expect(document.status).toBe(200);
  expect(document.headers.get("content-type")).toContain("text/html");
  const html = await document.text();
  const keys = [...html.matchAll(/(?:src|href)="(\/assets\/index-[^"]+)"/g)].map((m) => m[1]!);
  expect(keys).toHaveLength(2);
  for (const key of keys) {
    const asset = await fetch(`${harness.origin}${key}`, { headers });
    expect(asset.status).toBe(200);
  }
  const missing = await fetch(`${harness.origin}/assets/missing.js`, { headers });
  expect(missing.status).toBe(404);
});
