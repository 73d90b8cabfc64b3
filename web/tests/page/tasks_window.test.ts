// The ToDo page over the items of 10,000 meetings in Chromium over the fake core: only the groups
// in and near view are in the document, yet the user gets the whole list — the first and the last
// group, and a toggle in the open section far down that hands the focus to the next item.
import { expect, test } from "vitest";
import type { Page } from "playwright-core";
import { open_main_window, shot, use_browser } from "./support";

const browser = use_browser();

const count = 10_000;
// Every part of the scrolled view is covered by a drawn group: no spacer shows at its top or bottom.
const covered = (page: Page) =>
  page.evaluate(() => {
    const main = document.querySelector(".main")!.getBoundingClientRect();
    const list = document.querySelector(".task-list")!.getBoundingClientRect();
    const boxes = [...document.querySelectorAll(".task-group")].map((g) => g.getBoundingClientRect());
    const top = Math.max(main.top, list.top);
    const bottom = Math.min(main.bottom, list.bottom);
    return {
      top: boxes.some((b) => b.top <= top + 1 && b.bottom > top),
      bottom: boxes.some((b) => b.top < bottom && b.bottom >= bottom - 1),
    };
  });

function task_view(done_at: number | null) {
  const groups = Array.from({ length: count }, (_, i) => {
    const id = count - i;
    const meeting = { id, title: `定例 ${id}`, started_at: 1765843200 - i * 86400, duration_seconds: 1800, status: "completed", form: "online", scheduled: null };
    const tasks = [0, 1].map((k) => ({ what: `ToDo ${id}-${k}`, who: null, due: null, mine: false, done: id === done_at && k === 0, owner: null, nth: 0 }));
    return { meeting, tasks, speakers: [] };
  });
  const pick = (keep: (done: boolean) => boolean) =>
    groups.map((g) => ({ ...g, tasks: g.tasks.filter((t) => keep(t.done)) })).filter((g) => g.tasks.length > 0);
  return { kind: "tasks", all: groups, open: pick((d) => !d), done: pick((d) => d) };
}

test("10,000 meetings: a few groups drawn, the last one reached by scrolling, and a toggle far down hands focus to the next item", async () => {
  const far = 5000;
  const { context, page, errors } = await open_main_window(
    browser(),
    { task_list: [{ value: task_view(null) }, { value: task_view(far) }], set_task_done: { value: null } },
    { timezoneId: "Asia/Tokyo", locale: "ja-JP" },
  );
  await page.locator(".sidebar").getByRole("button", { name: "ToDo" }).click();
  await page.locator(".task-row").first().waitFor();
  expect(await page.getByRole("tab").allInnerTexts()).toEqual(["すべて 20000", "未完了 20000", "完了 0"]);
  const drawn = await page.locator(".task-group").count();
  expect(drawn).toBeGreaterThan(2);
  expect(drawn).toBeLessThan(100);
  // The first and the last group are always there, in order.
  const ids = () => page.locator(".task-group").evaluateAll((gs) => gs.map((g) => Number(g.getAttribute("data-group-key"))));
  expect((await ids())[0]).toBe(count);
  expect((await ids()).at(-1)).toBe(1);
  await shot(page, "tasks-10000");

  await page.getByRole("tab", { name: "未完了 20000" }).click();
  const main = page.locator(".main");
  await main.evaluate((m) => m.scrollTo(0, m.scrollHeight / 2));
  await expect.poll(() => covered(page)).toEqual({ top: true, bottom: true });
  await shot(page, "tasks-10000-middle");
  const key = `${far}:ToDo ${far}-0#0`;
  // Scrolled until the item's group is drawn, as a user scrolls to it.
  await expect
    .poll(async () => {
      const shown = await ids();
      const middle = shown[Math.floor(shown.length / 2)]!;
      if (shown.includes(far)) return true;
      await main.evaluate((m, step) => m.scrollBy(0, step), middle > far ? 400 : -400);
      return false;
    })
    .toBe(true);
  await page.locator(`.task-row[data-row-key="${key}"] input`).scrollIntoViewIfNeeded();
  await page.locator(`.task-row[data-row-key="${key}"] input`).click();
  await expect.poll(() => page.evaluate(() => document.activeElement?.closest<HTMLElement>(".task-row")?.dataset.rowKey)).toBe(`${far}:ToDo ${far}-1#0`);
  expect(await page.locator(`.task-row[data-row-key="${key}"]`).count()).toBe(0);
  await main.evaluate((m) => m.scrollTo(0, m.scrollHeight));
  await expect.poll(async () => (await page.locator(".task-group-name").allInnerTexts()).at(-1)).toBe("定例 1");
  // The last group is always in the document: reached means inside the scrolled view.
  const last_in_view = () =>
    page.evaluate(() => {
      const view = document.querySelector(".main")!.getBoundingClientRect();
      const box = [...document.querySelectorAll(".task-group")].at(-1)!.getBoundingClientRect();
      return box.top >= view.top && box.bottom <= view.bottom;
    });
  await expect.poll(last_in_view).toBe(true);
  expect(errors).toEqual([]);
  await context.close();
});
