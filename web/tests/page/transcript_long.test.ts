// The transcript of a 4-hour meeting (5,000 lines) beside a short one in Chromium over the fake
// core: only the lines in and near view are in the document, yet a user gets the same transcript —
// order, bookmarks that reach a line far down, the editor with its dictionary offer and focus, Tab
// through the lines, the current line while playing, and the list's size and positions.
import type { Page } from "playwright-core";
import { expect, test } from "vitest";
import { fake_calls, open_transcript, serve_voice, shot, use_browser, wav_header } from "./support";

const browser = use_browser();

const speakers = ["own", "group:0", "group:1", "group:2"];
// A line near the end: 4,900 of 5,000.
const far = (count: number) => Math.floor(count * 0.98);
const transcript_of = (count: number) => {
  const lines = Array.from({ length: count }, (_, i) => ({
    start_ms: i * 2880,
    end_ms: i * 2880 + 2300,
    speaker: speakers[i % 4],
    // 20 to 80 characters, so lines are of different heights.
    text: `発言 ${i} ${"見積もりと来週の予定を確認しました。".repeat(1 + (i % 4))}`.slice(0, 20 + ((i * 37) % 61)),
    original_text: null,
    position: i,
  }));
  const bookmarks = [
    { at_ms: 100, line: 0 },
    { at_ms: lines[far(count)]!.start_ms + 500, line: far(count) },
  ];
  return { lines, bookmarks, tidied: [], speaker_names: {}, audio_available: true, edited_count: 0, last_merge: null };
};

async function open_meeting(count: number) {
  const meeting = { id: 9, title: "長い会議", started_at: 1765843200, duration_seconds: (count * 2880) / 1000, status: "completed", form: "online" };
  const view = transcript_of(count);
  const edited = {
    ...view,
    lines: view.lines.map((l, p) => (p === far(count) ? { ...l, text: "直した文です", original_text: l.text } : l)),
  };
  return open_transcript(
    browser(),
    meeting,
    view,
    {
      edit_transcript_line: { value: edited },
      correction_pair: { value: { before: "見積もり", after: "直した" } },
      playback_start: { value: { own_ms: 0, remote_ms: 0 } },
    },
    async (page) => {
      // A voice as long as the meeting, so that playing from a line far down plays there: the
      // header of the whole length, silence for whatever range is asked, a mebibyte at most.
      const data = (count * 2880 * 32000) / 1000;
      await serve_voice(page.context(), wav_header(data), 44 + data);
      // Played at a sixteenth of its speed: a line's 2.3 s then last longer than a slow machine
      // takes to look at the line that is playing.
      await page.addInitScript(() => {
        const play = HTMLMediaElement.prototype.play;
        HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
          this.playbackRate = 0.0625;
          return play.call(this);
        };
      });
    },
  );
}

const positions = (page: Page) => page.locator(".lines .line").evaluateAll((ls) => ls.map((l) => Number(l.getAttribute("data-position"))));

// Within the main area, clear of the sticky header and player.
async function expect_in_view(page: Page, position: number) {
  const box = (await page.locator(`.line[data-position="${position}"]`).boundingBox())!;
  const head = (await page.locator(".detail-head").boundingBox())!;
  const player = (await page.locator(".player").boundingBox())!;
  expect(box.y).toBeGreaterThanOrEqual(head.y + head.height + 7);
  expect(box.y + box.height).toBeLessThanOrEqual(player.y - 7);
}

test.each([60, 5000])("a transcript of %i lines: in order, with its size and positions, the first and last line there", async (count) => {
  const { context, page, errors } = await open_meeting(count);
  const shown = await positions(page);
  expect(shown).toEqual([...shown].sort((a, b) => a - b));
  expect(shown[0]).toBe(0);
  expect(shown[shown.length - 1]).toBe(count - 1);
  // Only the lines in and near view (and the last one) are in the document.
  expect(shown.length).toBeLessThan(Math.min(count, 200));
  const told = await page.locator(".lines .line").evaluateAll((ls) => ls.map((l) => `${l.getAttribute("aria-posinset")}/${l.getAttribute("aria-setsize")}`));
  expect(told).toEqual(shown.map((p) => `${p + 1}/${count}`));
  // The spacers say nothing.
  expect(await page.locator(".lines > :not(.line)").evaluateAll((ls) => ls.every((l) => l.getAttribute("aria-hidden") === "true"))).toBe(true);
  await shot(page, `transcript-${count}-lines`);
  expect(errors).toEqual([]);
  await context.close();
});

test("scrolled to the end of 5,000 lines, the last lines are drawn where the list says", async () => {
  const { context, page } = await open_meeting(5000);
  // Each drawing measures lines and moves the end: the end is scrolled to again until it is drawn.
  await expect
    .poll(async () => {
      await page.locator(".main").evaluate((m) => m.scrollTo(0, m.scrollHeight));
      return (await positions(page)).includes(4990);
    })
    .toBe(true);
  await expect_in_view(page, 4999);
  await context.close();
});

test("a bookmark far down renders its line, brings it into view, focuses and marks it, and plays from it", async () => {
  const { context, page } = await open_meeting(5000);
  await page.getByRole("button", { name: "しおり 03:55:12 の行へ移る" }).click();
  const target = page.locator('.line[data-position="4900"]');
  await expect.poll(() => target.getAttribute("data-found")).toBe("true");
  expect(await page.evaluate(() => document.activeElement?.getAttribute("data-position"))).toBe("4900");
  await expect_in_view(page, 4900);
  expect(await target.getAttribute("data-bookmarked")).toBe("true");
  expect((await fake_calls(page, "playback_start")).map((c) => c.args)).toContainEqual({ meetingId: 9, ownMs: 4900 * 2880 });
  await expect.poll(() => target.getAttribute("aria-current")).toBe("true");
  await shot(page, "transcript-5000-bookmark");
  await context.close();
});

test("a line far down is edited and saved, offers its pair, and the focus comes back to its 編集", async () => {
  const { context, page } = await open_meeting(5000);
  await page.getByRole("button", { name: "しおり 03:55:12 の行へ移る" }).click();
  await page.locator('.line[data-position="4900"]').waitFor();
  await page.locator('.line[data-position="4900"] .line-edit').click();
  const area = page.locator('.line[data-position="4900"] textarea');
  await area.fill("直した文です");
  // Scrolled far away, the line being edited stays.
  await page.locator(".main").evaluate((m) => m.scrollTo(0, 0));
  // The window has left the rows around it (the focused line keeps its two neighbours).
  await expect.poll(async () => (await positions(page)).filter((p) => Math.abs(p - 4900) > 1 && Math.abs(p - 4900) < 50)).toEqual([]);
  expect(await area.inputValue()).toBe("直した文です");
  await area.press("Enter");
  await expect.poll(async () => (await fake_calls(page, "edit_transcript_line")).map((c) => c.args)).toEqual([
    { meetingId: 9, position: 4900, text: "直した文です" },
  ]);
  await expect.poll(() => page.locator('.line[data-position="4900"] .line-dictionary').textContent()).toContain("見積もり → 直した");
  expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("BUTTON");
  expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toMatch(/^03:55:12 .* の文の編集$/);
  expect(await page.locator('.line[data-position="4900"]').getAttribute("data-edited")).toBe("true");
  await context.close();
});

test("Tab walks from line to line through the window, each next line there when the focus comes", async () => {
  const { context, page } = await open_meeting(5000);
  await page.locator('.line[data-position="2"] .line-time').focus();
  const seen: string[] = [];
  for (let i = 0; i < 120; i += 1) {
    await page.keyboard.press("Tab");
    seen.push(await page.evaluate(() => document.activeElement?.closest(".line")?.getAttribute("data-position") ?? "none"));
  }
  // Each line gives its time and 編集 buttons, one line after another, with no line skipped.
  const lines = seen.map(Number);
  expect(lines.every((p, i) => i === 0 || p === lines[i - 1] || p === lines[i - 1]! + 1)).toBe(true);
  expect(lines[lines.length - 1]).toBeGreaterThan(50);
  await context.close();
});
