// The help page in Chromium over the fake core: the topics, the keyboard, the remedies, and the
// page as the failure view opens it, with its retry.
import type { Page } from "playwright-core";
import { expect, test } from "vitest";
import { fake_calls, idle_answers, open_fake_page, shot, use_browser, window_sizes, type FakeAnswer } from "./support";

const browser = use_browser();

type Answers = Record<string, FakeAnswer | FakeAnswer[]>;

const meeting = (id: number, status: string) => ({
  id,
  title: `定例会議 ${id}`,
  started_at: 1765843200,
  duration_seconds: 1800,
  status,
  form: "online",
  scheduled: null,
});
const stages = (s1: string, s2: string, s3: string) =>
  [s1, s2, s3].map((state, i) => ({ stage: ["transcription", "speaker_attribution", "minutes"][i], state, progress: state === "done" ? 1 : 0 }));
const failure = (transcript_saved: boolean) => ({
  meeting_id: 8,
  stage: "speaker_attribution",
  reason: "メモリが足りません",
  transcript_saved,
  recording_kept: true,
  stages: stages("done", "failed", "pending"),
});

const base: Answers = {
  ...idle_answers,
  get_settings: {
    value: {
      default_finish_time: "22:00",
      default_finish_start: { at: 0, time: "22:00", day: "today", date: "12月16日" },
      launch_at_startup: false,
      export: { format: "markdown", auto_save: false, folder: null },
      file_name: { form: "{日付} {時刻} {会議の名前}", date_format: "hyphen", time_format: "compact" },
      audio_retention: "never",
      microphone: null,
      meeting_prompt: true,
    },
  },
  list_meetings: { value: [] },
  list_microphones: { value: [] },
  get_file_name_sample: { value: "2026-11-14 1000 週次定例 議事録.md" },
};

async function open_page(answers: Answers = {}, reduced = false) {
  return open_fake_page(
    browser(),
    { label: "main", answers: { ...base, ...answers } },
    { viewport: window_sizes.main, reducedMotion: reduced ? "reduce" : "no-preference" },
    // Before the page loads: the first render's warnings count too.
    async (page, errors) => {
      page.on("console", (m) => {
        if (m.type() === "error" && m.text().startsWith("Warning:")) errors.push(m.text());
      });
    },
  );
}

// From the sidebar.
async function open_help(answers: Answers = {}, reduced = false) {
  const opened = await open_page(answers, reduced);
  await opened.page.locator(".sidebar").getByRole("button", { name: "ヘルプ" }).click();
  await opened.page.locator('[data-view="help"]').waitFor();
  return opened;
}

// The real route: the list, the failed meeting's view, its 対処方法.
async function open_from_failure(answers: Answers = {}, transcript_saved = false) {
  const failed = meeting(8, "failed");
  const opened = await open_page({
    list_meetings: { value: [failed] },
    get_meeting: { value: failed },
    processing_failure: { value: failure(transcript_saved) },
    ...answers,
  });
  await opened.page.locator(".meeting-open").click();
  await opened.page.locator('[data-view="failed"]').getByRole("button", { name: "対処方法" }).click();
  await opened.page.locator('[data-view="help"]').waitFor();
  return opened;
}

const calls = async (page: Page, command: string) => (await fake_calls(page, command)).map((c) => c.args);
const release = (page: Page) => page.evaluate(() => (window as unknown as { __release: () => void }).__release());
const topic = (page: Page, id: string) => page.locator(`[data-help="${id}"]`);
const focused_id = (page: Page) => page.evaluate(() => document.activeElement?.id ?? "");
// A press on a topic's toggle, then the end of its panel's movement: a button still clipped by the
// growing panel would take the press meant for it elsewhere.
const toggle = async (page: Page, id: string) => {
  await page.locator(`#help-${id}`).click();
  await topic(page, id).evaluate((section) =>
    Promise.all(section.querySelector(".help-panel")!.getAnimations().map((a) => a.finished)),
  );
};
// Every movement on the page run to its own end, for the picture that follows.
const settled = (page: Page) =>
  page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => null)),
    ),
  );
const topic_ids = ["no-microphone", "no-remote-voice", "no-space", "finish-failed", "meeting-prompt", "bookmark-key"];

// What a topic shows of its state: the toggle's state, the panel's height and visibility.
const state = (page: Page, id: string) =>
  topic(page, id).evaluate((section) => {
    const panel = section.querySelector<HTMLElement>(".help-panel")!;
    return {
      open: section.hasAttribute("data-open"),
      expanded: section.querySelector(".help-toggle")!.getAttribute("aria-expanded"),
      inert: panel.inert,
      height: panel.getBoundingClientRect().height,
      visibility: getComputedStyle(panel).visibility,
    };
  });

test("from the sidebar: the heading, no lead, six closed topics, and 会議の一覧 in the finishing topic", async () => {
  const { context, page, errors } = await open_help();
  await shot(page, "help-closed");
  expect(await page.locator("#page-title").innerText()).toBe("ヘルプ");
  expect(await page.locator(".help-lead").count()).toBe(0);
  expect(await page.locator(".help-toggle").allInnerTexts()).toEqual([
    "マイクが見つからない",
    "相手の音が録れていない",
    "空き容量が足りない",
    "整形処理に失敗した",
    "会議の通知が、会議でないときに出る・出ない",
    "しおりのキー（Ctrl+Alt+B）が効かない",
  ]);
  for (const id of topic_ids) {
    expect(await state(page, id)).toEqual({ open: false, expanded: "false", inert: true, height: 0, visibility: "hidden" });
  }
  // The page moves no focus of its own: the pressed navigation button keeps it.
  expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("ヘルプ");
  const actions = (id: string) => topic(page, id).locator("[data-help-action]").evaluateAll((b) => b.map((e) => e.getAttribute("data-help-action")));
  expect(await actions("finish-failed")).toEqual(["meetings"]);
  expect(await actions("bookmark-key")).toEqual([]);
  expect(await page.locator('[data-help-action="sound"]').evaluateAll((b) => b.map((e) => [e.textContent, e.getAttribute("aria-label")]))).toEqual([
    ["デスクトップのサウンドの設定", "デスクトップのサウンドの設定（マイクが見つからない）"],
    ["デスクトップのサウンドの設定", "デスクトップのサウンドの設定（相手の音が録れていない）"],
  ]);

  await toggle(page, "finish-failed");
  await topic(page, "finish-failed").getByRole("button", { name: "会議の一覧" }).click();
  await page.locator('[data-view="list"]').waitFor();
  expect(await focused_id(page)).toBe("page-title");
  expect(errors).toEqual([]);
  await context.close();
});

test("at 480 px every action button's label breaks between words only", async () => {
  const { context, page } = await open_help();
  await page.setViewportSize({ width: 480, height: 640 });
  for (const id of topic_ids) await toggle(page, id);
  // The offsets in its label where a button's text starts a new line.
  const breaks = await page.locator("[data-help-action]").evaluateAll((buttons) =>
    buttons.map((b) => {
      const text = b.textContent ?? "";
      const found: number[] = [];
      const walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
      let offset = 0;
      let top: number | null = null;
      for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
        for (let i = 0; i < (node.textContent ?? "").length; i += 1) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const t = Math.round(range.getBoundingClientRect().top);
          if (top !== null && t > top) found.push(offset + i);
          top = t;
        }
        offset += (node.textContent ?? "").length;
      }
      return [text, found] as const;
    }),
  );
  const sound = breaks.filter(([text]) => text === "デスクトップのサウンドの設定");
  expect(sound.length).toBe(2);
  // Where it wraps at all, the sound button's label wraps after "デスクトップの".
  for (const [text, at] of breaks) {
    if (text === "デスクトップのサウンドの設定") expect(at.every((i) => i === 7)).toBe(true);
    else expect(at).toEqual([]);
  }
  await page.locator('[data-help-action="sound"]').first().scrollIntoViewIfNeeded();
  await shot(page, "look-help-480");
  await context.close();
});

test("the keyboard passes over closed panels and into an open one; topics open and close independently", async () => {
  const { context, page } = await open_help();
  await page.locator("#help-no-microphone").focus();
  const visited: string[] = [];
  for (let i = 0; i < topic_ids.length - 1; i += 1) {
    await page.keyboard.press("Tab");
    visited.push(await focused_id(page));
  }
  expect(visited).toEqual(topic_ids.slice(1).map((id) => `help-${id}`));

  await page.locator("#help-no-microphone").press("Enter");
  await toggle(page, "no-space");
  expect((await state(page, "no-microphone")).expanded).toBe("true");
  expect((await state(page, "no-space")).expanded).toBe("true");
  await page.locator("#help-no-microphone").focus();
  await page.keyboard.press("Tab");
  expect(await page.evaluate(() => document.activeElement?.getAttribute("data-help-action"))).toBe("sound");
  await page.keyboard.press("Tab");
  expect(await page.evaluate(() => document.activeElement?.getAttribute("data-help-action"))).toBe("settings");
  await page.keyboard.press("Tab");
  expect(await focused_id(page)).toBe("help-no-remote-voice");

  await toggle(page, "no-microphone");
  expect(await state(page, "no-microphone")).toMatchObject({ open: false, inert: true, height: 0, visibility: "hidden" });
  expect((await state(page, "no-space")).open).toBe(true);
  const panel = topic(page, "no-space").locator(".help-panel");
  expect(await panel.getAttribute("role")).toBe("region");
  expect(await panel.getAttribute("aria-labelledby")).toBe("help-no-space");
  expect(await panel.locator("h3").allInnerTexts()).toEqual(["原因", "対処方法"]);
  expect(await panel.locator("ol > li").count()).toBe(3);
  await context.close();
});

test.each([
  ["no-microphone", "録音"],
  ["no-space", "保存"],
  ["meeting-prompt", "録音"],
])("%s: 設定 lands on the settings tab %s", async (id, tab) => {
  const { context, page, errors } = await open_help();
  await toggle(page, id);
  await topic(page, id).locator('[data-help-action="settings"]').click();
  await page.locator('[data-view="settings"]').waitFor();
  expect(await page.getByRole("tab", { selected: true }).innerText()).toBe(tab);
  expect(await focused_id(page)).toBe("page-title");
  expect(errors).toEqual([]);
  await context.close();
});

test.each([
  ["no-remote-voice", "sound", "open_sound_settings", "デスクトップのサウンドの設定を開けませんでした。アプリの一覧から「設定」を開いて、「サウンド」を開いてください（詳細: gnome-control-center がありません）"],
  ["no-space", "storage", "open_storage_settings", "デスクトップのストレージの設定を開けませんでした。アプリの一覧から「ディスク使用量アナライザー」を開いてください（詳細: baobab がありません）"],
])("%s: a failed %s opening shows in its own topic, reopening it; the next try clears it", async (id, kind, command, text) => {
  const { context, page } = await open_help({ [command]: [{ reject: text, held: true }, { value: null }] });
  await toggle(page, id);
  if (id === "no-remote-voice") await toggle(page, "no-microphone");
  await topic(page, id).locator(`[data-help-action="${kind}"]`).click();
  // Closed while the command runs: the problem opens the topic again.
  await page.locator(`#help-${id}`).click();
  await release(page);
  const problem = topic(page, id).locator(".help-problem");
  await expect.poll(() => problem.locator("p").allInnerTexts()).toEqual(["操作できませんでした。", `原因: ${text}`]);
  expect((await state(page, id)).open).toBe(true);
  const others = await page.locator(".help-problem").evaluateAll((p) => p.filter((e) => e.textContent !== "").length);
  expect(others).toBe(1);
  await settled(page);
  await shot(page, `help-problem-${kind}`);

  await topic(page, id).locator(`[data-help-action="${kind}"]`).click();
  await expect.poll(() => problem.innerText()).toBe("");
  expect(await calls(page, command)).toEqual([{}, {}]);
  await context.close();
});

test("from a failed meeting: the lead, the finishing topic open and focused, and only 再試行 without a saved transcript", async () => {
  const { context, page, errors } = await open_from_failure();
  await settled(page);
  await shot(page, "help-from-failure");
  expect(await page.locator(".help-lead").innerText()).toBe(
    "「定例会議 8」の整形処理が止まっています。下の「整形処理に失敗した」から、続けられます。",
  );
  expect(await focused_id(page)).toBe("help-finish-failed");
  const open = await state(page, "finish-failed");
  expect(open).toMatchObject({ open: true, expanded: "true", inert: false, visibility: "visible" });
  expect(open.height).toBeGreaterThan(100);
  for (const id of topic_ids.filter((t) => t !== "finish-failed")) expect((await state(page, id)).open).toBe(false);
  expect(await topic(page, "finish-failed").locator(".help-actions").innerText()).toBe("再試行（続きから）");
  // The topic is scrolled to the top of the main area as far as the page can scroll.
  const place = await page.evaluate(() => {
    const main = document.querySelector(".main")!;
    const top = document.querySelector('[data-help="finish-failed"]')!.getBoundingClientRect().top;
    return { offset: top - main.getBoundingClientRect().top, scrolled: main.scrollTop, most: main.scrollHeight - main.clientHeight };
  });
  expect(place.scrolled).toBeGreaterThan(0);
  if (place.scrolled < place.most) expect(Math.abs(place.offset)).toBeLessThan(1);
  expect(errors).toEqual([]);
  await context.close();
});

test("再試行: a refusal shows in the topic and frees the button; two quick presses send one retry, whose meeting opens in progress", async () => {
  const refusal = "この会議は、整形処理が止まった状態ではありません";
  const { context, page, errors } = await open_from_failure({
    retry_processing: [{ reject: refusal }, { value: meeting(8, "processing"), held: true }],
    processing_status: { value: { meeting_id: 8, stages: stages("done", "running", "pending"), remaining: null, cancelling: false, paused: false } },
  });
  const retry = topic(page, "finish-failed").getByRole("button", { name: "再試行（続きから）" });
  await retry.click();
  const problem = topic(page, "finish-failed").locator(".help-problem");
  await expect.poll(() => problem.locator("p").allInnerTexts()).toEqual(["操作できませんでした。", `原因: ${refusal}`]);
  expect(await retry.getAttribute("aria-disabled")).toBe("false");

  await retry.click({ clickCount: 2 });
  expect(await problem.innerText()).toBe("");
  expect(await retry.getAttribute("aria-disabled")).toBe("true");
  // Busy: a press is ignored while the retry runs.
  await retry.click({ force: true });
  await release(page);
  const view = page.locator('[data-view="processing"]');
  await view.waitFor();
  expect(await calls(page, "retry_processing")).toEqual([{ meetingId: 8 }, { meetingId: 8 }]);
  expect(await view.locator("#page-title").innerText()).toBe("定例会議 8");
  expect(await page.locator(".sidebar [aria-current='page']").innerText()).toBe("会議");
  expect(errors).toEqual([]);
  await context.close();
});

test("with a saved transcript, 文字起こしの表示 opens the failed meeting's transcript, whose back link returns to the failure", async () => {
  const { context, page } = await open_from_failure({}, true);
  const actions = topic(page, "finish-failed").locator("[data-help-action]");
  expect(await actions.evaluateAll((b) => b.map((e) => e.getAttribute("data-help-action")))).toEqual(["retry", "transcript"]);
  await topic(page, "finish-failed").getByRole("button", { name: "文字起こしの表示" }).click();
  const detail = page.locator('[data-view="detail"]');
  await detail.waitFor();
  await detail.locator(".back-link").click();
  await page.locator('[data-view="failed"]').waitFor();
  await context.close();
});

// The page's animations and transitions stand still from here on (each stays where it starts), so
// that a later sample finds them where the test puts them however slowly the machine runs.
const hold_animations = async (page: Page) => {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Animation.enable");
  await cdp.send("Animation.setPlaybackRate", { playbackRate: 0 });
};

// The panel's transitions, held half way through.
const halfway = (page: Page, id: string) =>
  topic(page, id).evaluate((section) => {
    const animations = [...section.querySelectorAll(".help-panel, .help-toggle-mark")].flatMap((e) => e.getAnimations());
    for (const a of animations) {
      a.pause();
      a.currentTime = 100;
    }
    const panel = section.querySelector<HTMLElement>(".help-panel")!;
    const full = section.querySelector<HTMLElement>(".help-panel-inner")!.scrollHeight;
    const turn = new DOMMatrix(getComputedStyle(section.querySelector(".help-toggle-mark")!).transform);
    return {
      count: animations.length,
      share: panel.getBoundingClientRect().height / full,
      degrees: Math.round((Math.atan2(turn.b, turn.a) * 180) / Math.PI),
      visibility: getComputedStyle(panel).visibility,
    };
  });
const finish = (page: Page, id: string) =>
  topic(page, id).evaluate((section) => {
    for (const e of section.querySelectorAll(".help-panel, .help-toggle-mark")) for (const a of e.getAnimations()) a.finish();
  });

test("opening grows the panel and turns the mark; closing shrinks it and only then hides it", async () => {
  const { context, page } = await open_help();
  await hold_animations(page);
  await page.locator("#help-no-space").click();
  const opening = await halfway(page, "no-space");
  expect(opening.visibility).toBe("visible");
  expect(opening.share).toBeGreaterThan(0.1);
  expect(opening.share).toBeLessThan(0.9);
  expect(opening.degrees).toBeGreaterThan(10);
  expect(opening.degrees).toBeLessThan(80);
  await shot(page, "help-opening");
  await finish(page, "no-space");
  expect(await state(page, "no-space")).toMatchObject({ visibility: "visible" });
  expect((await state(page, "no-space")).height).toBeGreaterThan(100);

  await page.locator("#help-no-space").click();
  const closing = await halfway(page, "no-space");
  expect(closing.visibility).toBe("visible");
  expect(closing.share).toBeGreaterThan(0.1);
  expect(closing.share).toBeLessThan(0.9);
  await finish(page, "no-space");
  expect(await state(page, "no-space")).toMatchObject({ height: 0, visibility: "hidden", inert: true });
  await context.close();
});

test("with reduced motion the panel opens and closes at once", async () => {
  const { context, page } = await open_help({}, true);
  await page.locator("#help-no-space").click();
  const opened = await halfway(page, "no-space");
  expect(opened.count).toBe(0);
  expect(opened.share).toBeCloseTo(1, 2);
  expect(opened.degrees).toBe(90);
  await page.locator("#help-no-space").click();
  expect(await state(page, "no-space")).toMatchObject({ height: 0, visibility: "hidden" });
  await context.close();
});
