// Saving a line of a 4-hour meeting (5,000 lines) in Chromium over the fake core: the save changes
// that line only — the lines not drawn keep their estimated heights, so the space above the drawn
// ones stays and the drawn ones stay where they stood.
import { expect, test } from "vitest";
import { open_transcript, use_browser } from "./support";

const browser = use_browser();

// Reads `read` until two reads a quarter second apart agree: the list has measured what it drew and
// moved nothing since.
async function still<T>(read: () => Promise<T>): Promise<T> {
  let last: string | undefined;
  let value: T | undefined;
  await expect
    .poll(
      async () => {
        value = await read();
        const now = JSON.stringify(value);
        const same = now === last;
        last = now;
        return same;
      },
      { interval: 250 },
    )
    .toBe(true);
  return value!;
}

const count = 5000;
const at = 2500;
const lines = Array.from({ length: count }, (_, i) => ({
  start_ms: i * 2880,
  end_ms: i * 2880 + 2300,
  speaker: ["own", "group:0", "group:1"][i % 3],
  text: `発言 ${i} ${"見積もりと来週の予定を確認しました。".repeat(1 + (i % 4))}`.slice(0, 20 + ((i * 37) % 61)),
  original_text: null,
  position: i,
}));
const view = { lines, bookmarks: [], tidied: [], speaker_names: {}, audio_available: false, edited_count: 0, last_merge: null };
const edited = {
  ...view,
  lines: lines.map((l, p) => (p === at ? { ...l, text: `${l.text}を直した`, original_text: l.text } : l)),
  edited_count: 1,
};

test("a saved line far down grows by its marks; the space above the drawn lines and the lines on screen stay where they were", async () => {
  const meeting = { id: 4, title: "長い会議", started_at: 1765843200, duration_seconds: (count * 2880) / 1000, status: "completed", form: "online" };
  const { context, page, errors } = await open_transcript(browser(), meeting, view, {
    edit_transcript_line: { value: edited },
    correction_pair: { value: null },
  });
  // The line in the middle of the view: every line there measured first, as a user scrolls to it.
  const main = page.locator(".main");
  const drawn = () =>
    page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".lines > *")].map((e) => [e.dataset.position ?? "", e.getBoundingClientRect().top]),
    );
  for (let y = 0; y < 6; y += 1) {
    await main.evaluate((m, share) => m.scrollTo(0, m.scrollHeight * share), 0.5 - (6 - y) * 0.0005);
    await still(drawn);
  }
  await page.locator(`.line[data-position="${at}"]`).evaluate((l) => l.scrollIntoView({ block: "center" }));
  await page.locator(`.line[data-position="${at}"] .line-edit`).click();
  await page.locator("textarea.line-input").fill(`${lines[at]!.text}を直した`);

  // The space left for the lines above the drawn ones, and where a line above the saved one stands.
  const placed = () =>
    page.evaluate((at) => {
      const gap = document.querySelector<HTMLElement>(".lines > .line + .line-gap")!;
      const line = document.querySelector<HTMLElement>(`.line[data-position="${at - 3}"]`)!;
      return { gap: gap.getBoundingClientRect().height, top: line.getBoundingClientRect().top };
    }, at);
  const before = await still(placed);
  await page.keyboard.press("Enter");
  await page.locator(`.line[data-position="${at}"][data-edited="true"]`).waitFor();
  await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains("line-edit"))).toBe(true);
  const after = await still(placed);
  expect(after.gap).toBe(before.gap);
  expect(Math.abs(after.top - before.top)).toBeLessThan(1);
  expect(errors).toEqual([]);
  await context.close();
});
