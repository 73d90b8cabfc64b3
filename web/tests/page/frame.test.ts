// The main window's frame in Chromium over the fake core: title bar, navigation, themes, the
// onboarding gate, the update card, the running recording and where a meeting opens.
import type { Page } from "playwright-core";
import { expect, test } from "vitest";
import { fake_calls, idle_answers, open_fake_page, pause_clock, pixels_of, resolved, shot, use_browser, window_sizes, recording_status, set_answer, type FakeAnswer } from "./support";

const browser = use_browser();

type Answers = Record<string, FakeAnswer | FakeAnswer[]>;

const meeting = (id: number, status: string, title = `定例会議 ${id}`) => ({
  id,
  title,
  started_at: 1765843200,
  duration_seconds: 1800,
  status,
  form: "online",
});

const recording = (over: Record<string, unknown> = {}) =>
  recording_status({ title: "週次の打ち合わせ", title_is_provisional: false, own_voice_level: 0.2, remote_voice_level: 0.1, ...over });

const base: Answers = {
  ...idle_answers,
  get_settings: {
    value: {
      default_finish_time: "22:00",
      default_finish_start: { at: 0, time: "22:00", day: "today", date: "12/16" },
      launch_at_startup: false,
      export: { format: "markdown", auto_save: false, folder: null },
    },
  },
  list_meetings: { value: [] },
};

interface Options {
  answers?: Answers;
  size?: { width: number; height: number };
  dark?: boolean;
  reduced?: boolean;
  clock?: boolean;
}

async function open_main(options: Options = {}) {
  const { context, page, errors } = await open_fake_page(
    browser(),
    { label: "main", answers: { ...base, ...options.answers } },
    {
      viewport: options.size ?? window_sizes.main,
      colorScheme: options.dark ? "dark" : "light",
      reducedMotion: options.reduced ? "reduce" : "no-preference",
    },
    options.clock ? (page) => page.clock.install() : undefined,
  );
  await page.locator(".titlebar").waitFor();
  // From here on the page's time moves only when a test moves it.
  if (options.clock) await pause_clock(page);
  return { context, page, errors };
}

const count = async (page: Page, command: string) => (await fake_calls(page, command)).length;
const style = (page: Page, selector: string, property: string, pseudo?: string) =>
  page.locator(selector).first().evaluate((e, [p, s]) => getComputedStyle(e, s ?? null).getPropertyValue(p as string), [property, pseudo] as const);

test("the title bar: 40 px, the icon and name at the left, three window buttons at the right", async () => {
  const { context, page, errors } = await open_main();
  await page.locator(".sidebar").waitFor();
  await shot(page, "frame-main-light");
  const bar = (await page.locator(".titlebar").boundingBox())!;
  expect(bar).toMatchObject({ x: 0, y: 0, width: 960, height: 40 });
  const icon = (await page.locator(".titlebar-name img").boundingBox())!;
  expect(icon.width).toBe(20);
  expect(icon.height).toBe(20);
  expect(icon.x).toBe(16);
  expect(await page.locator(".titlebar-name img").getAttribute("alt")).toBe("");
  expect(await page.locator(".titlebar-name").innerText()).toBe("ソルベダ");

  const buttons = page.locator(".window-controls .window-control");
  const labels = ["最小化", "最大化または元に戻す", "閉じる（タスクトレイに残ります）"];
  expect(await buttons.evaluateAll((b) => b.map((e) => [e.getAttribute("aria-label"), e.getAttribute("title")]))).toEqual(
    labels.map((l) => [l, l]),
  );
  const boxes = await buttons.evaluateAll((b) => b.map((e) => e.getBoundingClientRect().toJSON() as DOMRect));
  expect(boxes.map((b) => b.width)).toEqual([46, 46, 46]);
  expect(boxes.map((b) => b.height)).toEqual([39, 39, 39]);
  expect(boxes[2]!.right).toBe(960);
  expect(boxes[1]!.right).toBe(boxes[2]!.left);
  expect(await page.locator(".window-control-close").evaluate((e) => e.classList.contains("window-control"))).toBe(true);

  await page.locator(".window-control-close").hover();
  const err = await resolved(page, "background-color", "var(--err)");
  await expect.poll(() => style(page, ".window-control-close", "background-color")).toBe(err);
  await shot(page, "frame-close-hover");

  for (const b of labels) await page.getByRole("button", { name: b, exact: true }).click();
  expect((await fake_calls(page)).filter((c) => c.command.startsWith("window:")).map((c) => c.command)).toEqual([
    "window:minimize",
    "window:toggle_maximize",
    "window:close",
  ]);
  expect(errors).toEqual([]);
  await context.close();
});

test("a double press on the bar or on the name block toggles maximise; a single press drags", async () => {
  const { context, page } = await open_main();
  await page.locator(".sidebar").waitFor();
  const ops = async () => (await fake_calls(page)).filter((c) => c.command.startsWith("window:")).map((c) => c.command);
  await page.mouse.dblclick(400, 20);
  expect(await ops()).toEqual(["window:start_dragging", "window:toggle_maximize"]);
  await page.mouse.dblclick(50, 20);
  expect(await ops()).toEqual([
    "window:start_dragging",
    "window:toggle_maximize",
    "window:start_dragging",
    "window:toggle_maximize",
  ]);
  // The window buttons are not drag regions.
  await page.mouse.dblclick(960 - 23, 20);
  expect((await ops()).filter((c) => c === "window:toggle_maximize")).toHaveLength(2);
  await context.close();
});

test.each([
  [960, 200],
  [899, 160],
])("at %i px wide the navigation is %i px with the six pages, the current one marked", async (width, nav) => {
  const { context, page } = await open_main({ size: { width, height: 640 } });
  await page.locator(".sidebar").waitFor();
  const box = (await page.locator(".sidebar").boundingBox())!;
  expect(box).toMatchObject({ x: 0, y: 40, width: nav, height: 600 });
  const main = (await page.locator("main.main").boundingBox())!;
  expect(main).toMatchObject({ x: nav, width: width - nav });
  expect(await page.getByRole("navigation", { name: "ページ" }).locator(".nav-link").allInnerTexts()).toEqual([
    "会議",
    "ToDo",
    "辞書",
    "書式",
    "設定",
    "ヘルプ",
  ]);
  const current = page.locator('.nav-link[aria-current="page"]');
  expect(await current.allInnerTexts()).toEqual(["会議"]);
  expect(await style(page, '.nav-link[aria-current="page"]', "background-color")).toBe("rgb(232, 231, 227)");
  expect(await style(page, '.nav-link[aria-current="page"]', "font-weight")).toBe("600");
  await page.getByRole("button", { name: "辞書" }).click();
  expect(await current.allInnerTexts()).toEqual(["辞書"]);
  expect(await page.locator('[data-view="dictionary"]').count()).toBe(1);
  await page.mouse.move(600, 400);
  await shot(page, `frame-nav-${width}`);
  await context.close();
});

test("dark scheme: the dark grounds and text; the frame's lines and the current page follow", async () => {
  const { context, page } = await open_main({ dark: true });
  await page.locator(".sidebar").waitFor();
  await shot(page, "frame-main-dark");
  expect(await style(page, "body", "background-color")).toBe("rgb(30, 29, 28)");
  expect(await style(page, "body", "color")).toBe("rgb(242, 240, 236)");
  expect(await style(page, ".titlebar", "background-color")).toBe("rgb(30, 29, 28)");
  expect(await style(page, "main.main", "background-color")).toBe("rgb(40, 39, 37)");
  expect(await style(page, '.nav-link[aria-current="page"]', "background-color")).toBe("rgb(54, 52, 49)");
  expect(await style(page, ".sidebar", "border-right-color")).toBe("rgb(58, 56, 53)");
  await context.close();
});

test.each([
  [false, "rec-blink"],
  [true, "none"],
])("reduced motion %s: the recording dot's animation is %s", async (reduced, animation) => {
  const { context, page } = await open_main({ reduced, answers: { recording_status: { value: recording() } } });
  await page.locator(".titlebar-rec").waitFor();
  expect(await style(page, ".titlebar-rec", "animation-name", "::before")).toBe(animation);
  expect(await style(page, ".titlebar-rec", "content", "::before")).toContain("●");
  await context.close();
});

test("onboarding not done: only the title bar and the onboarding area; a failed read shows the full app", async () => {
  const needed = await open_main({ answers: { get_onboarding: { value: { done: false } } } });
  await needed.page.locator('[data-view="onboarding"]').waitFor();
  expect(await needed.page.locator(".sidebar").count()).toBe(0);
  expect(await needed.page.locator(".shell").getAttribute("class")).toBe("shell shell-solo");
  const area = (await needed.page.locator("main.main").boundingBox())!;
  expect(area).toMatchObject({ x: 0, y: 40, width: 960, height: 600 });
  await shot(needed.page, "frame-onboarding");
  await needed.context.close();

  const failed = await open_main({ answers: { get_onboarding: { reject: "データベースを開けませんでした" } } });
  await failed.page.locator(".sidebar").waitFor();
  expect(await failed.page.locator(".shell").getAttribute("class")).toBe("shell");
  expect(await failed.page.locator('[data-view="list"]').count()).toBe(1);
  await failed.context.close();
});

test("an offered update: the sidebar card with its two lines opens the start and update tab", async () => {
  const { context, page } = await open_main({
    answers: { app_update_status: { value: { kind: "available", version: "1.4.0" } } },
  });
  const card = page.locator(".sidebar-foot .update-notice[data-app-update-notice]");
  await card.waitFor();
  expect(await card.getAttribute("title")).toBe("設定の「アプリの更新」");
  expect(await card.locator("strong").innerText()).toBe("新しいバージョンがあります");
  expect(await card.locator("span").innerText()).toBe("1.4.0 へ更新できます");
  const foot = (await page.locator(".sidebar-foot").boundingBox())!;
  expect(foot.y + foot.height).toBe(640 - 12);
  await shot(page, "frame-update-card");
  await card.click();
  const tab = page.locator('[data-view="settings"] [role="tab"][aria-selected="true"]');
  expect(await tab.getAttribute("id")).toBe("tab-startup");
  await page.locator('[data-setting="app-update"] .button-primary').waitFor();
  expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("更新");
  expect(await page.locator('.nav-link[aria-current="page"]').innerText()).toBe("設定");
  // Choosing the settings page while on it keeps the tab; from another page it starts on record.
  await page.getByRole("button", { name: "設定" }).click();
  expect(await tab.getAttribute("id")).toBe("tab-startup");
  await page.getByRole("button", { name: "会議" }).click();
  await page.getByRole("button", { name: "設定" }).click();
  expect(await tab.getAttribute("id")).toBe("tab-record");
  await context.close();
});

test("a recording: the badge with its clock, polls every 250 ms, then every 2 s once it has ended", async () => {
  const { context, page } = await open_main({ clock: true, answers: { recording_status: { value: recording() } } });
  const badge = page.locator(".titlebar-rec.rec-mark");
  await badge.waitFor();
  expect(await badge.getAttribute("title")).toBe("録音中の画面");
  expect(await badge.innerText()).toContain("録音中");
  expect(await page.locator(".titlebar-rec-time").innerText()).toBe("00:01:05");
  expect(await page.locator(".titlebar-rec-warn").count()).toBe(0);
  expect(await page.locator('[data-view="recording"] #meeting-title').inputValue()).toBe("週次の打ち合わせ");

  const before = await count(page, "recording_status");
  await page.clock.runFor(1000);
  expect((await count(page, "recording_status")) - before).toBe(4);

  await set_answer(page, "recording_status", { value: recording({ own_voice_health: "silent", elapsed_seconds: 66 }) });
  await page.clock.runFor(250);
  expect(await page.locator(".titlebar-rec-warn").innerText()).toBe("自分の声が届いていません");
  await shot(page, "frame-recording");
  expect(await count(page, "take_stopped")).toBe(0);

  // Stopped elsewhere: the next poll finds none and takes the stopped record once.
  await set_answer(page, "take_stopped", {
    value: { meeting: meeting(7, "recorded", "週次の打ち合わせ"), notice: "4 時間たったので、録音を止めました。" },
  });
  await set_answer(page, "recording_status", { value: null });
  await page.clock.runFor(250);
  const choice = page.locator('[data-view="choose"]');
  await choice.waitFor();
  expect(await choice.locator("h1").innerText()).toBe("録音停止");
  expect(await choice.locator(".facts").innerText()).toContain("週次の打ち合わせ");
  expect(await choice.locator(".stop-notice").innerText()).toBe("4 時間たったので、録音を止めました。");
  expect(await badge.count()).toBe(0);

  const idle = await count(page, "recording_status");
  await page.clock.runFor(6000);
  expect((await count(page, "recording_status")) - idle).toBe(3);
  expect(await count(page, "take_stopped")).toBe(1);
  await context.close();
});

test("no recording when the window opens: the first poll takes a stopped record; showing the window again asks at once", async () => {
  const { context, page } = await open_main({
    answers: { take_stopped: [{ value: { meeting: meeting(3, "recorded"), notice: null } }, { value: null }] },
  });
  await page.locator('[data-view="choose"]').waitFor();
  expect(await page.locator('[data-view="choose"] .stop-notice').count()).toBe(0);
  expect(await count(page, "take_stopped")).toBe(1);
  await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
  await expect.poll(() => count(page, "take_stopped")).toBe(2);
  await context.close();
});

test.each([
  ["own silent only", "silent", "heard", "自分の声が届いていません"],
  ["both silent", "silent", "silent", "自分と相手の声が届いていません"],
  ["still waiting", "waiting", "heard", null],
])("the title bar's warning, %s", async (_name, own, remote, warning) => {
  const { context, page } = await open_main({
    answers: { recording_status: { value: recording({ own_voice_health: own, remote_voice_health: remote }) } },
  });
  await page.locator(".titlebar-rec").waitFor();
  const warn = page.locator(".titlebar-rec-warn");
  if (warning === null) expect(await warn.count()).toBe(0);
  else expect(await warn.innerText()).toBe(warning);
  await context.close();
});

const failure = { meeting_id: 1, stage: "minutes", reason: null, transcript_saved: true, recording_kept: true, stages: [] };
test.each([
  ["scheduled", "scheduled", {}],
  ["processing", "processing", {}],
  ["queued", "processing", {}],
  ["completed", "detail", {}],
  ["recorded", "choose", {}],
  ["failed", "failed", { processing_failure: { value: failure } }],
  ["failed", "failed", { processing_failure: { reject: "読めません" } }],
  ["recording", "list", {}],
] as [string, string, Answers][])("opening a %s meeting shows the %s view", async (status, view, more) => {
  const m = meeting(1, status);
  const { context, page } = await open_main({
    answers: { list_meetings: { value: [m] }, get_meeting: { value: m }, ...more },
  });
  // A meeting being recorded is not offered for opening.
  if (status === "recording") expect(await page.locator("button.meeting-open").count()).toBe(0);
  else await page.getByRole("button", { name: m.title, exact: true }).click();
  await expect.poll(() => page.locator(`main [data-view="${view}"]`).count()).toBe(1);
  if (view === "failed") {
    const stage = page.locator('[data-view="failed"] .stages');
    expect(await stage.count()).toBe("value" in (more.processing_failure as FakeAnswer) ? 1 : 0);
  }
  await context.close();
});

const listed = meeting(2, "processing");
test.each([
  ["a completed fresh record", "detail", { value: { ...listed, status: "completed" } }],
  ["no fresh record", "processing", { value: null }],
  ["a failed read", "processing", { reject: "会議が見つかりません" }],
] as [string, string, FakeAnswer][])("a meeting listed as processing, with %s, opens the %s view", async (_name, view, fresh) => {
  const { context, page } = await open_main({ answers: { list_meetings: { value: [listed] }, get_meeting: fresh } });
  await page.getByRole("button", { name: listed.title, exact: true }).click();
  await page.locator(`[data-view="${view}"]`).waitFor();
  // The meetings view persists across pages.
  await page.getByRole("button", { name: "ToDo" }).click();
  await page.getByRole("button", { name: "会議" }).click();
  expect(await page.locator(`[data-view="${view}"]`).count()).toBe(1);
  await context.close();
});

test("a recording stopped while the settings page shows: the page stays, the meetings page holds the choice; the badge opens the recording", async () => {
  const { context, page } = await open_main({ answers: { recording_status: { value: recording() } } });
  await page.locator(".titlebar-rec").waitFor();
  await page.getByRole("button", { name: "設定" }).click();
  expect(await page.locator('main [data-view="settings"]').count()).toBe(1);
  await page.locator(".titlebar-rec").click();
  expect(await page.locator('main [data-view="recording"]').count()).toBe(1);
  expect(await page.locator('.nav-link[aria-current="page"]').innerText()).toBe("会議");

  await page.getByRole("button", { name: "設定" }).click();
  await set_answer(page, "take_stopped", { value: { meeting: meeting(7, "recorded"), notice: "空き容量が少ないので、録音を止めました。" } });
  await set_answer(page, "recording_status", { value: null });
  await expect.poll(() => page.locator(".titlebar-rec").count()).toBe(0);
  expect(await page.locator('main [data-view="settings"]').count()).toBe(1);
  await page.getByRole("button", { name: "会議" }).click();
  expect(await page.locator('[data-view="choose"] .stop-notice').innerText()).toBe("空き容量が少ないので、録音を止めました。");
  await context.close();
});

// The stop's own answer and the stopped record both hand the same meeting over, in either order:
// the second one leaves the view the user went on to.
test.each(["the stop's answer", "the stopped record"] as const)("a stop handed over twice: %s coming second does not bring the choice back", async (second) => {
  const stopped = meeting(7, "recorded");
  const late_stop = second === "the stop's answer";
  const { context, page } = await open_main({
    answers: {
      recording_status: { value: recording() },
      set_recording_title: { value: null },
      get_ai_parts: { value: null },
      stop_recording: { value: stopped, held: late_stop },
      take_stopped: late_stop ? { value: null } : { value: { meeting: stopped, notice: null }, held: true },
    },
  });
  await page.locator(".rec-actions .button-stop").waitFor();
  // The core reads as stopped, and its record comes, once the press is made: on a slow machine
  // the poll would otherwise take the recording view away before the press could land.
  await page.locator(".rec-actions .button-stop").click();
  await set_answer(page, "recording_status", { value: null });
  if (late_stop) await set_answer(page, "take_stopped", { value: { meeting: stopped, notice: null } });
  await page.locator('[data-view="choose"]').waitFor();
  await page.getByRole("button", { name: "あとで決める" }).click();
  await page.locator('[data-view="list"]').waitFor();
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await expect.poll(() => count(page, late_stop ? "stop_recording" : "take_stopped")).toBeGreaterThan(0);
  // Two of the list's own round trips after the answer: time for a choice to come back.
  for (let i = 0; i < 2; i += 1) await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
  expect(await page.locator('[data-view="list"]').count()).toBe(1);
  await context.close();
});

test("during onboarding the recording badge shows but opens nothing", async () => {
  const { context, page } = await open_main({
    answers: { get_onboarding: { value: { done: false } }, recording_status: { value: recording() } },
  });
  await page.locator(".titlebar-rec").click();
  expect(await page.locator('main [data-view="onboarding"]').count()).toBe(1);
  expect(await page.locator(".sidebar").count()).toBe(0);
  await context.close();
});

// Only the faces the machine has are drawn: a weight between them falls to Regular.
test("buttons and names are drawn a step heavier than body text", async () => {
  const { context, page } = await open_main();
  await page.locator(".sidebar .nav-link").first().waitFor();
  const ink = async (weight: string) => {
    const box = await page.evaluate((w) => {
      document.getElementById("weight-probe")?.remove();
      const probe = document.createElement("span");
      probe.id = "weight-probe";
      probe.textContent = "名前の変更と録音開始";
      Object.assign(probe.style, { position: "fixed", left: "300px", top: "300px", zIndex: "99", padding: "4px", background: "#fff", color: "#000", fontWeight: w });
      document.body.append(probe);
      return probe.getBoundingClientRect().toJSON();
    }, weight);
    const p = await pixels_of(page, box);
    let sum = 0;
    for (let i = 0; i < p.data.length; i += 4) sum += 255 - p.data[i]!;
    return sum;
  };
  const body = await ink("normal");
  for (const token of ["var(--weight-button)", "var(--weight-name)"]) expect(await ink(token)).toBeGreaterThan(body * 1.15);
  await context.close();
});
