// The meetings list with years of meetings, in Chromium over the fake core: only the rows in and
// near the view are in the document, while order, search hits, keyboard focus, the table's size and
// each row's position, the poll and the narrow layout stay as with every row drawn.
import type { Page } from "playwright-core";
import { expect, test } from "vitest";
import { idle_answers, open_fake_page, pause_clock, shot, use_browser, window_sizes, type FakeAnswer } from "./support";

const browser = use_browser();

const total = 10_000;
// Newest first, as the core lists them; every seventh title is long enough to wrap.
const meeting = (i: number, over: Record<string, unknown> = {}) => ({
  id: total - i,
  title: i % 7 === 3 ? `${"とても長い名前の週次定例会議".repeat(6)} ${total - i}` : `定例会議 ${total - i}`,
  started_at: 1765843200 - i * 3600,
  duration_seconds: 1800 + (i % 50) * 60,
  status: i % 11 === 5 ? "failed" : i % 13 === 6 ? "recorded" : "completed",
  form: "online",
  scheduled: null,
  ...over,
});
const many = (n = total) => Array.from({ length: n }, (_, i) => meeting(i));

const base: Record<string, FakeAnswer | FakeAnswer[]> = {
  ...idle_answers,
  get_ai_parts: { value: { configured: true, ready: true, state: "complete" } },
};

const main_size = window_sizes.main!;

async function open(answers: Record<string, FakeAnswer | FakeAnswer[]>, size = main_size, prepare?: (page: Page) => Promise<void>) {
  const opened = await open_fake_page(browser(), { label: "main", answers: { ...base, ...answers } }, { viewport: size }, prepare);
  await opened.page.locator(".meeting-row").first().waitFor();
  return opened;
}

// The rendered rows: position told to assistive technology and the title shown.
const drawn = (page: Page) =>
  page.locator(".meeting-row").evaluateAll((rows) =>
    rows.map((r) => ({ at: Number(r.getAttribute("aria-rowindex")), title: r.querySelector(".meeting-title")!.textContent! })),
  );
const scroll_to = (page: Page, y: number | "end") =>
  page.evaluate((y) => {
    const main = document.querySelector(".main")!;
    main.scrollTop = y === "end" ? main.scrollHeight : y;
    main.dispatchEvent(new Event("scroll"));
  }, y);
// The row (its position) that holds the focus, or 0.
const focus_row = (page: Page) =>
  page.evaluate(() => Number(document.activeElement?.closest(".meeting-row")?.getAttribute("aria-rowindex") ?? 0));
// Whether the row at this position is inside the scrolled view.
const in_view = (page: Page, at: number) =>
  page.evaluate((at) => {
    const row = document.querySelector(`.meeting-row[aria-rowindex="${at}"]`);
    const main = document.querySelector(".main")!.getBoundingClientRect();
    if (row === null) return false;
    const box = row.getBoundingClientRect();
    return box.bottom > main.top && box.top < main.bottom;
  }, at);

// Whether the list stands still: its scroll is the same three frames later. The keys scroll it in
// animated steps, which would carry a row the focus has just brought into view away again.
const at_rest = (page: Page) =>
  page.evaluate(async () => {
    const main = document.querySelector(".main")!;
    const before = main.scrollTop;
    for (let n = 0; n < 3; n += 1) await new Promise(requestAnimationFrame);
    return main.scrollTop === before;
  });

// Whether the rows drawn reach both edges of the view: no empty band at its top or bottom.
const covered = (page: Page) =>
  page.evaluate(() => {
    const main = document.querySelector(".main")!.getBoundingClientRect();
    const list = document.querySelector(".meeting-list")!.getBoundingClientRect();
    const boxes = [...document.querySelectorAll(".meeting-row")].map((r) => r.getBoundingClientRect());
    const top = Math.max(main.top, list.top);
    const bottom = Math.min(main.bottom, list.bottom);
    return {
      top: boxes.some((b) => b.top <= top + 1 && b.bottom > top),
      bottom: boxes.some((b) => b.top < bottom && b.bottom >= bottom - 1),
    };
  });

// Rows drawn in order: each title is the one of its position, positions ascending.
function expect_in_order(rows: { at: number; title: string }[]) {
  const list = many();
  for (const row of rows) expect(row.title).toBe(list[row.at - 2]!.title);
  expect(rows.map((r) => r.at)).toEqual([...rows.map((r) => r.at)].sort((a, b) => a - b));
}

test.each([
  ["wide", main_size],
  ["narrow", { width: 759, height: 640 }],
])("10,000 meetings, %s: a few rows near the view, in the core's order, with the table's size and each row's position; the view fills wherever it is scrolled", async (_, size) => {
  {
    const { context, page } = await open({ list_meetings: { value: many() } }, size);
    const narrow = size.width < 760;
    expect(await page.locator(".meeting-table").getAttribute("aria-rowcount")).toBe(String(total + 1));
    expect(await page.locator(".meeting-head").getAttribute("aria-rowindex")).toBe("1");
    let rows = await drawn(page);
    expect(rows.length).toBeLessThan(80);
    expect(rows[0]).toEqual({ at: 2, title: "定例会議 10000" });
    // The last row stays in the document: Shift+Tab from below the list reaches it.
    expect(rows[rows.length - 1]!.at).toBe(total + 1);
    expect_in_order(rows);
    await shot(page, narrow ? "meetings-list-10000-narrow" : "meetings-list-10000");

    for (const y of [200_000, "end" as const, 1_000]) {
      await scroll_to(page, y);
      // Every row inside the view is drawn, with no empty band at the top or bottom of the view.
      await expect.poll(() => covered(page)).toEqual({ top: true, bottom: true });
      rows = await drawn(page);
      expect(rows.length).toBeLessThan(80);
      expect_in_order(rows);
      if (y === 200_000) await shot(page, narrow ? "meetings-list-10000-narrow-middle" : "meetings-list-10000-middle");
    }
    await scroll_to(page, "end");
    await expect.poll(() => covered(page)).toEqual({ top: true, bottom: true });
    expect((await drawn(page)).at(-1)).toEqual({ at: total + 1, title: many()[total - 1]!.title });
    // The narrow layout stacks each row and hides the head, as with a short list.
    const head_hidden = await page.locator(".meeting-head").evaluate((h) => h.getBoundingClientRect().width <= 1);
    expect(head_hidden).toBe(narrow);
    await context.close();
  }
});

test("10,000 meetings: Tab walks through every row across the window's edge, a focused row stays while scrolled away, and Shift+Tab comes back to it", async () => {
  const { context, page } = await open({ list_meetings: { value: many() } });
  await page.locator("#meeting-search").focus();
  // Each row has its opening button and its menu button; 90 presses reach well past the first window.
  const seen: number[] = [];
  for (let n = 0; n < 90; n += 1) {
    await page.keyboard.press("Tab");
    seen.push(await focus_row(page));
  }
  expect(seen.filter((at, i) => i === 0 || at !== seen[i - 1])).toEqual(Array.from({ length: 45 }, (_, i) => i + 2));
  await expect.poll(() => in_view(page, 46)).toBe(true);
  const label = await page.evaluate(() => document.activeElement!.getAttribute("aria-label"));
  expect(label).toBe(`「${many()[44]!.title}」の操作`);

  // The arrow and page keys scroll the list; the focused button stays in the document.
  await page.keyboard.press("Shift+Tab");
  for (let n = 0; n < 30; n += 1) await page.keyboard.press("PageDown");
  await expect.poll(() => in_view(page, 46)).toBe(false);
  await expect.poll(() => focus_row(page)).toBe(46);
  expect(await page.evaluate(() => document.activeElement!.className)).toBe("meeting-open");
  await page.keyboard.press("ArrowDown");
  await expect.poll(() => at_rest(page)).toBe(true);
  await expect.poll(() => focus_row(page)).toBe(46);

  // Shift+Tab goes to the row before it (scrolled back into view), Tab then twice to the one after.
  await page.keyboard.press("Shift+Tab");
  await expect.poll(() => focus_row(page)).toBe(45);
  await expect.poll(() => in_view(page, 45)).toBe(true);
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  await expect.poll(() => focus_row(page)).toBe(47);
  expect_in_order(await drawn(page));

  // From the end of the page backwards into the last row.
  await scroll_to(page, 0);
  await page.evaluate(() => (document.activeElement as HTMLElement).blur());
  await page.locator(".meeting-row").last().locator(".meeting-cell-menu button").focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Shift+Tab");
  await expect.poll(() => focus_row(page)).toBe(total);
  await expect.poll(() => in_view(page, total)).toBe(true);
  await context.close();
});

test("10,000 search results: hits are marked inside the drawn rows, the results' size and positions are told, and scrolling reaches the last result", async () => {
  const results = many().map((m, i) => ({
    meeting: m,
    title: null,
    hits: [
      { source: { kind: "line", position: i, start_ms: 61000 }, pieces: [{ text: "次の", matched: false }, { text: "定例", matched: true }] },
      ...(i % 3 === 0 ? [{ source: { kind: "minutes", heading: "決まったこと" }, pieces: [{ text: "定例", matched: true }] }] : []),
    ],
  }));
  const { context, page } = await open({ list_meetings: { value: many() }, search_meetings: { value: results } });
  await page.locator("#meeting-search").fill("定例");
  await expect.poll(() => page.locator(".meeting-table").getAttribute("aria-label")).toBe("会議の検索結果");
  expect(await page.locator(".meeting-table").getAttribute("aria-rowcount")).toBe(String(total + 1));
  expect(await page.locator(".search-status .visually-hidden").innerText()).toBe(`「定例」に当たる会議が ${total} 件あります。`);
  await expect.poll(() => page.locator(".meeting-row .hit").count()).toBeGreaterThan(0);
  expect(await page.locator(".meeting-row").count()).toBeLessThan(80);
  expect(await page.locator(".meeting-row").first().locator("mark.hit-word").allInnerTexts()).toEqual(["定例", "定例"]);
  await shot(page, "meetings-search-10000");
  await scroll_to(page, "end");
  await expect.poll(() => covered(page)).toEqual({ top: true, bottom: true });
  const last = page.locator(".meeting-row").last();
  expect(await last.getAttribute("aria-rowindex")).toBe(String(total + 1));
  await expect.poll(() => last.locator(".hit-source").allInnerTexts()).toEqual(["文字起こし 00:01:01", "議事録"]);
  expect(await in_view(page, total + 1)).toBe(true);
  expect_in_order(await drawn(page));
  await context.close();
});

test("poll of 10,000 meetings: only the rows whose values changed are touched, and the poll stops when none can change by itself", async () => {
  const first = many();
  first[0] = meeting(0, { status: "scheduled", scheduled: { at: 1765890000, time: "22:00", day: "tomorrow", date: "12月17日" } });
  first[2] = meeting(2, { status: "queued" });
  const second = first.map((m) => ({ ...m }));
  second[0] = { ...second[0]!, status: "processing", scheduled: null };
  const third = second.map((m) => ({ ...m }));
  third[0] = { ...third[0]!, status: "completed" };
  third[2] = { ...third[2]!, status: "completed", title: "名前の付いた会議" };
  // The list is read again every 2 s of the page's clock, which moves only when the test moves it.
  const { context, page } = await open({ list_meetings: [{ value: first }, { value: second }, { value: third }] }, main_size, async (page) => {
    await page.clock.install();
    await pause_clock(page);
  });
  const row = (at: number) => page.locator(`.meeting-row[aria-rowindex="${at}"]`);
  expect(await row(2).locator(".chip").innerText()).toBe("明日 22:00 に整形処理予定");
  // Which rows the page changes from here on.
  await page.evaluate(() => {
    const touched = new Set<string>();
    (window as unknown as { __touched: Set<string> }).__touched = touched;
    new MutationObserver((records) => {
      for (const r of records) {
        const target = r.target instanceof Element ? r.target : r.target.parentElement;
        const row = target?.closest(".meeting-row");
        if (row) touched.add(row.getAttribute("aria-rowindex")!);
        else if (r.type === "childList") touched.add("list");
      }
    }).observe(document.querySelector(".meeting-list")!, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  const touched = () => page.evaluate(() => [...(window as unknown as { __touched: Set<string> }).__touched].sort());
  await page.clock.runFor(2000);
  await expect.poll(() => row(2).locator(".chip").innerText()).not.toContain("予定");
  expect(await touched()).toEqual(["2"]);
  await page.clock.runFor(2000);
  await expect.poll(() => row(4).locator(".meeting-title").innerText()).toBe("名前の付いた会議");
  expect(await touched()).toEqual(["2", "4"]);
  expect(await row(3).locator(".meeting-title").innerText()).toBe(first[1]!.title);
  // Nothing is left that can change by itself: no further reads.
  const calls = await page.evaluate(() => (window as unknown as { __calls: { command: string }[] }).__calls.filter((c) => c.command === "list_meetings").length);
  await page.clock.runFor(4500);
  expect(await page.evaluate(() => (window as unknown as { __calls: { command: string }[] }).__calls.filter((c) => c.command === "list_meetings").length)).toBe(calls);
  await context.close();
});
