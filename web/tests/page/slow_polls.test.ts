// Every poll of the page against a core that answers each poll more slowly than the poll's
// interval (as a busy machine does while it records, transcribes or writes minutes), and against
// one that never answers one poll or a view's first read: the views still follow the core.
import type { Page } from "playwright-core";
import { expect, test } from "vitest";
import { fake_calls, open_fake_page, open_main_window, pause_clock, shot, use_browser, window_sizes, recording_status, set_answer, type FakeAnswer } from "./support";

const browser = use_browser();


const meeting = (status: string) => ({
  id: 8,
  title: "定例会議 8",
  started_at: 1765843200,
  duration_seconds: 1800,
  status,
  form: "online",
  scheduled: null,
});

const recording = (elapsed_seconds: number) => recording_status({ elapsed_seconds });

const stages = (s1: string, s2: string, s3: string) =>
  [s1, s2, s3].map((state, i) => ({
    stage: ["transcription", "speaker_attribution", "minutes"][i],
    state,
    progress: state === "done" ? 1 : state === "running" ? 0.4 : 0,
  }));

const minutes_page = (rebuild: unknown) => ({
  minutes: {
    format: "standard",
    custom_id: null,
    purpose: null,
    headings: [{ kind: "agenda", title: "議題", items: ["予算の確認"] }],
    agenda: ["予算の確認"],
    decisions: [],
    next: [],
    tasks: [],
    hand_edited: false,
  },
  note: "AI がまとめた内容です。大事なところは文字起こしで確かめてください",
  edited_count: 0,
  rebuild,
  can_rebuild: true,
  custom_formats: [],
  can_edit: true,
  edit: null,
});

// What a completed meeting's detail view reads besides its minutes.
const detail_answers = {
  get_export_state: { value: { minutes: true, transcript: true, auto_save_failure: null, auto_save_pending: false } },
  get_transcript: {
    value: { lines: [], bookmarks: [], tidied: [], speaker_names: {}, audio_available: false, edited_count: 0, last_merge: null },
  },
  meeting_name: { value: { title: "定例会議 8", provisional: false } },
};

test("recording view: with recording_status slower than 250 ms the clock moves, and a stop lands", async () => {
  const slow = (elapsed: number): FakeAnswer => ({ value: recording(elapsed), delay_ms: 400 });
  const { context, page, errors } = await open_main_window(browser(), {
    recording_status: Array.from({ length: 30 }, (_, i) => slow(i + 1)),
    set_recording_title: { value: null },
    stop_recording: { value: meeting("recorded") },
    get_ai_parts: { value: null },
  });
  const clock = page.locator(".rec-time");
  await clock.waitFor();
  await expect.poll(() => clock.innerText()).toContain("00:00:05");
  expect(await page.locator(".titlebar-rec-time").innerText()).not.toBe("00:00:00");
  await shot(page, "slow-poll-recording");

  await set_answer(page, "recording_status", { value: null, delay_ms: 400 });
  await page.locator(".rec-actions .button-stop").click();
  await page.locator('[data-view="choose"]').waitFor();
  await expect.poll(() => page.locator(".titlebar-rec").count()).toBe(0);
  await shot(page, "slow-poll-recording-stopped");
  expect(errors).toEqual([]);
  await context.close();
});

test("processing view: with processing_status slower than a second the stages show, and the end hands the meeting on", async () => {
  const { context, page, errors } = await open_main_window(browser(), {
    list_meetings: { value: [meeting("processing")] },
    get_meeting: { value: meeting("processing"), delay_ms: 1300 },
    processing_status: { value: { meeting_id: 8, stages: stages("done", "running", "pending"), remaining: null, cancelling: false, paused: false }, delay_ms: 1300 },
    ...detail_answers,
    get_minutes: { value: minutes_page(null) },
  });
  await page.locator(".meeting-open").click();
  await page.locator('[data-view="processing"]').waitFor();
  const items = page.locator(".stages .stage");
  await expect.poll(() => items.count()).toBe(3);
  expect(await items.evaluateAll((s) => s.map((e) => e.getAttribute("data-state")))).toEqual(["done", "running", "pending"]);
  await shot(page, "slow-poll-processing");

  await set_answer(page, "get_meeting", { value: meeting("completed"), delay_ms: 1300 });
  await set_answer(page, "processing_status", { value: null, delay_ms: 1300 });
  await page.locator(".detail-head").waitFor();
  expect(errors).toEqual([]);
  await context.close();
});

test("minutes tab: with get_minutes slower than a second the end of a rebuild lands", async () => {
  const running = { value: minutes_page({ state: "running", format: "detailed", progress: 0 }), delay_ms: 1300 };
  const { context, page, errors } = await open_main_window(browser(), {
    list_meetings: { value: [meeting("completed")] },
    get_meeting: { value: meeting("completed") },
    ...detail_answers,
    get_minutes: [running, running, { value: minutes_page(null), delay_ms: 1300 }],
  });
  await page.getByRole("button", { name: "定例会議 8", exact: true }).click();
  const state = page.locator(".minutes-state");
  await expect.poll(() => state.textContent()).toBe("議事録を「基本・詳しく」で作り直しています（0%）。終わるまで、前の議事録を読めます。");
  await shot(page, "slow-poll-minutes-running");
  await expect.poll(() => state.textContent()).toBe("");
  expect(await page.getByRole("button", { name: "この書式で再作成" }).getAttribute("aria-disabled")).toBeNull();
  expect((await fake_calls(page, "get_minutes")).length).toBe(3);
  await shot(page, "slow-poll-minutes-done");
  expect(errors).toEqual([]);
  await context.close();
});

test("meeting-prompt window: with meeting_prompt slower than 500 ms the prompt shows and follows the core", async () => {
  const { context, page, errors } = await open_fake_page(
    browser(),
    {
      label: "meeting-prompt",
      answers: { meeting_prompt: { value: "started", delay_ms: 700 }, dismiss_meeting_prompt: { value: null } },
    },
    { viewport: window_sizes["meeting-prompt"] },
  );
  const prompt = page.locator(".prompt");
  await expect.poll(() => prompt.getAttribute("data-prompt")).toBe("started");
  expect(await page.locator(".prompt-text").innerText()).toBe("会議が始まったようです");
  await shot(page, "slow-poll-prompt");

  await set_answer(page, "meeting_prompt", { value: "ended", delay_ms: 700 });
  await expect.poll(() => page.locator(".prompt-text").innerText()).toBe("会議が終わったようです");
  expect(errors).toEqual([]);
  await context.close();
});

test("AI model download: with get_ai_parts slower than 500 ms the progress moves", async () => {
  const parts = (done_label: string) => ({
    value: {
      configured: true,
      ready: false,
      state: "downloading",
      waiting_for_recording: false,
      waiting_for_connection: false,
      verifying: false,
      done_bytes: done_label === "100MB" ? 104_857_600 : 1_073_741_824,
      total_bytes: 5_261_334_528,
      done_label,
      total_label: "4.9GB",
      remaining_seconds: 600,
      failure: null,
      outdated: false,
      installed_bytes: 0,
      installed_label: "0MB",
    },
    delay_ms: 700,
  });
  const { context, page, errors } = await open_main_window(browser(), {
    get_onboarding: { value: { done: false } },
    get_settings: { value: { launch_at_startup: false } },
    get_system_check: { reject: "読めません" },
    get_ai_parts: [parts("100MB"), parts("1GB")],
  });
  await page.getByRole("button", { name: "準備開始", exact: true }).click();
  const amount = page.locator(".parts-amount");
  await expect.poll(() => amount.innerText()).toBe("1GB / 4.9GB");
  await shot(page, "slow-poll-ai-download");
  expect(errors).toEqual([]);
  await context.close();
});

// One answer of the view's poll never comes; the next poll goes anyway and its answer is shown.
interface LostPoll {
  view: string;
  answers: Record<string, FakeAnswer | FakeAnswer[]>;
  open: (page: Page) => Promise<void>;
  moved: (page: Page) => Promise<unknown>;
  expected: unknown;
}

const lost = { value: null, dropped: true };
const open_first_meeting = (view: string) => async (page: Page) => {
  await page.locator(".meeting-open").click();
  await page.locator(`[data-view="${view}"]`).waitFor();
};
const processing_status = (s1: string, s2: string, s3: string) => ({
  value: { meeting_id: 8, stages: stages(s1, s2, s3), remaining: null, cancelling: false, paused: false },
});
const scheduled = { ...meeting("scheduled"), scheduled: { at: 1765890000, time: "22:00", day: "today", date: "12月16日" } };

const lost_polls: LostPoll[] = [
  {
    view: "the recording clock",
    answers: {
      recording_status: [{ value: recording(5) }, lost, { value: recording(9) }],
      set_recording_title: { value: null },
      get_ai_parts: { value: null },
    },
    open: async (page) => void (await page.locator(".rec-time").waitFor()),
    moved: (page) => page.locator(".titlebar-rec-time").innerText(),
    expected: "00:00:09",
  },
  {
    view: "the processing view",
    answers: {
      list_meetings: { value: [meeting("processing")] },
      get_meeting: { value: meeting("processing") },
      processing_status: [processing_status("running", "pending", "pending"), lost, processing_status("done", "done", "running")],
    },
    open: open_first_meeting("processing"),
    moved: (page) => page.locator(".stages .stage").evaluateAll((s) => s.map((e) => e.getAttribute("data-state"))),
    expected: ["done", "done", "running"],
  },
  {
    view: "the minutes rebuild",
    answers: {
      list_meetings: { value: [meeting("completed")] },
      get_meeting: { value: meeting("completed") },
      ...detail_answers,
      get_minutes: [{ value: minutes_page({ state: "running", format: "detailed", progress: 0.2 }) }, lost, { value: minutes_page(null) }],
    },
    open: async (page) => {
      await open_first_meeting("detail")(page);
      await page.locator(".minutes-state p").waitFor();
    },
    moved: (page) => page.locator(".minutes-state").textContent(),
    expected: "",
  },
  {
    view: "the meeting list",
    answers: { list_meetings: [{ value: [meeting("processing")] }, lost, { value: [meeting("completed")] }] },
    open: async (page) => void (await page.locator(".meeting-row").waitFor()),
    moved: (page) => page.locator(".meeting-cell-status .chip").innerText(),
    expected: "完成",
  },
  {
    view: "the scheduled view",
    answers: {
      list_meetings: { value: [scheduled] },
      get_meeting: [{ value: scheduled }, { value: scheduled }, lost, { value: meeting("processing") }],
      processing_status: processing_status("running", "pending", "pending"),
    },
    open: open_first_meeting("scheduled"),
    moved: (page) => page.locator("[data-view]").getAttribute("data-view"),
    expected: "processing",
  },
];

test.each(lost_polls)("$view: a poll answer that never comes holds the view only a few intervals", async ({ view, answers, open, moved, expected }) => {
  const { context, page, errors } = await open_main_window(browser(), answers);
  await open(page);
  await expect.poll(() => moved(page)).toEqual(expected);
  await shot(page, `lost-poll-${view.replaceAll(" ", "-")}`);
  expect(errors).toEqual([]);
  await context.close();
});

// A view's first read, whose answer never comes (or comes only after the view has read again): the
// view reads again after a few seconds of the page's clock and shows the second answer.
interface LostFirstRead {
  view: string;
  answers: Record<string, FakeAnswer | FakeAnswer[]>;
  open: (page: Page) => Promise<unknown>;
  loading: string;
  shown: (page: Page) => Promise<unknown>;
  expected: unknown;
}

const completed_answers = { list_meetings: { value: [meeting("completed")] }, get_meeting: { value: meeting("completed") }, ...detail_answers };
const first_line = { start_ms: 0, end_ms: 2000, speaker: "own", text: "予算を確かめます", original_text: null };
const parts_idle = {
  configured: true, ready: false, state: "idle", waiting_for_recording: false, waiting_for_connection: false, verifying: false,
  done_bytes: 0, total_bytes: 5_261_334_528, done_label: "0MB", total_label: "4.9GB", remaining_seconds: null, failure: null,
  outdated: false, installed_bytes: 0, installed_label: "0MB",
};
const held_then = (value: unknown, later: unknown): FakeAnswer[] => [{ value, held: true }, { value: later }];
const lost_then = (value: unknown): FakeAnswer[] => [lost, { value }];
const go = (label: string) => (page: Page) => page.locator(".sidebar").getByRole("button", { name: label }).click();

const lost_first_reads: LostFirstRead[] = [
  {
    view: "the meeting list",
    answers: { list_meetings: lost_then([meeting("completed")]) },
    open: async () => {},
    loading: "会議の一覧を読み込んでいます。",
    shown: (page) => page.locator(".meeting-row .meeting-title").allInnerTexts(),
    expected: ["定例会議 8"],
  },
  {
    view: "the meeting list, its late answer dropped",
    answers: { list_meetings: held_then([], [meeting("completed")]) },
    open: async () => {},
    loading: "会議の一覧を読み込んでいます。",
    shown: async (page) => {
      await page.evaluate(async () => {
        (window as unknown as { __release: () => void }).__release();
        for (let i = 0; i < 20; i += 1) await Promise.resolve();
      });
      return page.locator(".meeting-row .meeting-title").allInnerTexts();
    },
    expected: ["定例会議 8"],
  },
  {
    view: "the ToDo page",
    answers: {
      task_list: lost_then({
        kind: "tasks",
        all: [{ meeting: meeting("completed"), tasks: [{ what: "見積もりを送る", who: null, due: null, mine: false, done: false, owner: null, nth: 0 }], speakers: [] }],
        open: [{ meeting: meeting("completed"), tasks: [{ what: "見積もりを送る", who: null, due: null, mine: false, done: false, owner: null, nth: 0 }], speakers: [] }],
        done: [],
      }),
    },
    open: go("ToDo"),
    loading: "ToDo を読み込んでいます。",
    shown: (page) => page.locator(".task-row").count(),
    expected: 1,
  },
  {
    view: "the dictionary",
    answers: { list_dictionary: lost_then([{ id: 1, correct: "ソルベダ", variants: ["そるべだ"], enabled: true, created_at: 1765843201 }]) },
    open: go("辞書"),
    loading: "辞書を読み込んでいます。",
    shown: (page) => page.locator(".dictionary-row").count(),
    expected: 1,
  },
  {
    view: "the minutes",
    answers: { ...completed_answers, get_minutes: lost_then(minutes_page(null)) },
    open: (page) => page.locator(".meeting-open").click(),
    loading: "議事録を読み込んでいます",
    shown: (page) => page.getByText("予算の確認").count(),
    expected: 1,
  },
  {
    view: "the transcript",
    answers: {
      ...completed_answers,
      get_minutes: { value: minutes_page(null) },
      get_transcript: lost_then({ ...detail_answers.get_transcript.value, lines: [first_line] }),
    },
    open: async (page) => {
      await page.locator(".meeting-open").click();
      await page.getByRole("tab", { name: "文字起こし" }).click();
    },
    loading: "文字起こしを読み込んでいます。",
    shown: (page) => page.locator(".lines .line").count(),
    expected: 1,
  },
  {
    view: "the AI model panel",
    answers: { get_settings: { value: { launch_at_startup: false, export: { format: "markdown", auto_save: false, folder: null } } }, get_ai_parts: lost_then(parts_idle) },
    open: async (page) => {
      await go("設定")(page);
      await page.getByRole("tab", { name: "整形処理" }).click();
    },
    loading: "読み込んでいます。",
    shown: (page) => page.getByText("4.9GB", { exact: false }).count(),
    expected: 1,
  },
];

test.each(lost_first_reads)("$view: a first read whose answer never comes is read again after a few seconds", async ({ view, answers, open, loading, shown, expected }) => {
  const { context, page, errors } = await open_main_window(browser(), answers, {}, (page) => page.clock.install());
  await pause_clock(page);
  await open(page);
  await page.getByText(loading, { exact: true }).waitFor();
  await page.clock.runFor(4000);
  expect(await page.getByText(loading, { exact: true }).count()).toBe(1);
  await page.clock.runFor(1000);
  await expect.poll(() => shown(page)).toEqual(expected);
  await shot(page, `lost-first-read-${view.replaceAll(" ", "-").replaceAll(",", "")}`);
  expect(errors).toEqual([]);
  await context.close();
});

test.each([
  ["never answers", lost, 2000, "detail"],
  ["answers after the bound", { value: meeting("processing"), delay_ms: 10_000 }, 2000, "detail"],
  ["fails", { reject: "読めません" }, 0, "detail"],
  ["answers in time", { value: meeting("processing"), delay_ms: 1000 }, 1000, "processing"],
] as const)("opening a meeting whose get_meeting %s opens it within 2 s, by the listed record unless a fresh one came", async (_how, answer, after_ms, view) => {
  const { context, page, errors } = await open_main_window(
    browser(),
    { ...completed_answers, get_meeting: answer, get_minutes: { value: minutes_page(null) }, processing_status: processing_status("running", "pending", "pending") },
    {},
    (page) => page.clock.install(),
  );
  await pause_clock(page);
  await page.locator(".meeting-open").click();
  if (after_ms > 0) {
    await page.clock.runFor(after_ms - 1);
    expect(await page.locator('[data-view="list"]').count()).toBe(1);
    await page.clock.runFor(1);
  }
  await page.locator(`[data-view="${view}"]`).waitFor();
  // A late answer changes nothing.
  await page.clock.runFor(10_000);
  expect(await page.locator(`[data-view="${view}"]`).count()).toBe(1);
  expect(errors).toEqual([]);
  await context.close();
});
