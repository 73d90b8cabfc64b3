// The views of a processed meeting in Chromium over the fake core: header, export notices,
// minutes with their rebuild and editor, transcript editing and speakers, and the player.
import type { BrowserContext, Page } from "playwright-core";
import { expect, test } from "vitest";
import { expect_accessible, fake_calls, idle_answers, open_fake_page, pause_clock, resolved, shot, use_browser, serve_voice, wav_bytes, window_sizes, type FakeAnswer } from "./support";

const browser = use_browser();

type Answers = Record<string, FakeAnswer | FakeAnswer[]>;

const meeting = { id: 5, title: "週次の打ち合わせ", started_at: 1765843200, duration_seconds: 1800, status: "completed", form: "online" };

const minutes_view = {
  format: "standard",
  custom_id: null,
  purpose: null,
  headings: [
    { kind: "agenda", title: "議題", items: ["予算の確認", "<b>日程</b>"] },
    { kind: "decisions", title: "決まったこと", items: [] },
    { kind: "tasks", title: "ToDo", items: [] },
    { kind: "named", title: "リスク", items: ["納期"] },
  ],
  agenda: ["予算の確認", "<b>日程</b>"],
  decisions: [],
  next: ["来週"],
  tasks: [
    { what: "見積もりを送る", who: "自分", due: null },
    { what: "資料の用意", who: null, due: "12/20" },
  ],
  hand_edited: false,
};

const minutes_page = (over: Record<string, unknown> = {}) => ({
  minutes: minutes_view,
  note: "AI がまとめた内容です。大事なところは文字起こしで確かめてください",
  edited_count: 0,
  rebuild: null,
  can_rebuild: true,
  custom_formats: [],
  can_edit: true,
  edit: {
    tasks: [
      { what: "見積もりを送る", who: { speaker: "own" }, due: null },
      { what: "資料の用意", who: null, due: "12/20" },
    ],
    speakers: [
      { speaker: "own", label: "自分" },
      { speaker: "remote", label: "相手" },
    ],
    revision: 3,
  },
  ...over,
});

const line = (start: number, speaker: string, text: string, original_text: string | null = null) => ({
  start_ms: start,
  end_ms: start + 4000,
  speaker,
  text,
  original_text,
});

// Each line is stored at its index unless the test gives its position.
const transcript = (over: Record<string, unknown> = {}) => {
  const view = {
    lines: [
      line(0, "own", "おはようございます"),
      line(5000, "group:0", "きょうはよさんの話です"),
      line(10000, "group:1", "はい"),
      line(15000, "group:2", "了解です"),
    ],
    bookmarks: [],
    tidied: [[], [{ text: "きょうは", original: null }, { text: "予算", original: "よさん" }, { text: "の話です", original: null }], [], []],
    speaker_names: {},
    audio_available: true,
    edited_count: 0,
    last_merge: null,
    ...over,
  };
  return { ...view, lines: (view.lines as object[]).map((l, position) => ({ position, ...l })) };
};

const export_state = { value: { minutes: true, transcript: true, auto_save_failure: null, auto_save_pending: false } };

const base: Answers = {
  ...idle_answers,
  get_settings: { value: { export: { format: "markdown", auto_save: false, folder: null } } },
  list_meetings: { value: [meeting] },
  get_meeting: { value: meeting },
  get_export_state: export_state,
  get_minutes: { value: minutes_page() },
  get_transcript: { value: transcript() },
  playback_start: { value: { own_ms: 0, remote_ms: 0 } },
};

interface Options {
  answers?: Answers;
  clock?: boolean;
  size?: { width: number; height: number };
  audio?: { own: boolean; remote: boolean };
}

type Opened = { context: BrowserContext; page: Page; errors: string[]; audio: string[] };

// The meetings page, before any meeting is opened.
async function open_list(options: Options = {}): Promise<Opened> {
  const audio: string[] = [];
  const voices = options.audio ?? { own: true, remote: true };
  const { context, page, errors } = await open_fake_page(
    browser(),
    { label: "main", answers: { ...base, ...options.answers } },
    { viewport: options.size ?? window_sizes.main },
    async (page) => {
      const voice = wav_bytes(8);
      await serve_voice(page.context(), voice, voice.length, (url) => {
        audio.push(url);
        return url.endsWith("-own") ? voices.own : voices.remote;
      });
      if (options.clock) await page.clock.install();
    },
  );
  return { context, page, errors, audio };
}

async function open_detail(options: Options = {}): Promise<Opened> {
  const opened = await open_list(options);
  await opened.page.getByRole("button", { name: meeting.title, exact: true }).click();
  await opened.page.locator(".detail-head").waitFor();
  // From here on the page's time moves only when a test moves it.
  if (options.clock) await pause_clock(opened.page);
  return opened;
}

test("a completed meeting opens on its minutes under the header line and chip", async () => {
  const { context, page, errors } = await open_detail();
  await expect.poll(() => page.locator(".detail-meta").textContent()).toMatch(/^.+ から ・ 30 分.*完成$/);
  expect(await page.locator("#tab-minutes").getAttribute("aria-selected")).toBe("true");
  expect(await page.locator("#panel-transcript").isHidden()).toBe(true);
  expect(await page.evaluate(() => document.activeElement?.id)).toBe("page-title");
  const ids = await page.locator(".minutes h2").evaluateAll((hs) => hs.map((h) => `${h.id}:${h.textContent}`));
  expect(ids).toEqual(["minutes-agenda:議題", "minutes-decisions:決まったこと", "minutes-tasks:ToDo", "minutes-named-3:リスク"]);
  expect(await page.locator(".minutes-items li").nth(1).textContent()).toBe("<b>日程</b>");
  const rows = await page.locator(".minutes-tasks tbody tr").evaluateAll((trs) =>
    trs.map((tr) => [...tr.children].map((td) => `${td.textContent}${td.classList.contains("minutes-unknown") ? "?" : ""}`)),
  );
  expect(rows).toEqual([
    ["見積もりを送る", "自分", "未定?"],
    ["資料の用意", "未定?", "12/20"],
  ]);
  expect(await page.locator("#minutes-decisions + .muted").textContent()).toBe("なし");
  expect(await page.locator(".minutes-note").textContent()).toBe(minutes_page().note);
  // The header stays on top: scrolled down, its box still starts at the main area's top.
  await page.locator(".main").evaluate((m) => m.scrollTo(0, m.scrollHeight));
  const head = await page.locator(".detail-head").boundingBox();
  const main = await page.locator(".main").boundingBox();
  expect(Math.abs((head?.y ?? -1) - (main?.y ?? 0))).toBeLessThan(1);
  const height = await page.locator(".detail").evaluate((s) => s.style.getPropertyValue("--detail-head-height"));
  expect(parseFloat(height)).toBeCloseTo(head?.height ?? 0, 0);
  await shot(page, "meeting-minutes");
  expect(errors).toEqual([]);
  await context.close();
});

test("a window at most 479 px high has no sticky header", async () => {
  const { context, page } = await open_detail({ size: { width: 960, height: 470 } });
  await expect.poll(() => page.locator(".detail").evaluate((s) => s.style.getPropertyValue("--detail-head-height"))).toBe("0px");
  await context.close();
});

test("copy shows its notice for 4 s, a second notice restarts it, and save names only the file", async () => {
  const { context, page } = await open_detail({
    clock: true,
    answers: {
      copy_export: { value: null },
      save_export_as: [{ value: { path: "C:\\Users\\u\\議事録\\週次.md", format: "markdown" }, held: true }, { value: null }],
    },
  });
  const notice = page.locator(".export-notice");
  await page.getByRole("button", { name: "議事録をコピー" }).click();
  await expect.poll(() => notice.textContent()).toBe("コピーしました");
  await page.clock.runFor(3000);
  await page.getByRole("button", { name: "ファイルに保存" }).click();
  // The save dialog is open: a second press sends nothing.
  await page.getByRole("button", { name: "ファイルに保存" }).dispatchEvent("click");
  expect(await page.getByRole("button", { name: "ファイルに保存" }).getAttribute("aria-disabled")).toBe("true");
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await expect.poll(() => notice.textContent()).toBe("保存しました: 週次.md");
  expect((await fake_calls(page, "save_export_as")).map((c) => c.args)).toEqual([{ meetingId: 5, kind: "minutes" }]);
  await page.clock.runFor(3900);
  expect(await notice.textContent()).toBe("保存しました: 週次.md");
  await page.clock.runFor(200);
  await expect.poll(() => notice.textContent()).toBe("");
  await context.close();
});

test("a failed automatic save shows its reason and 再保存; a failed retry says so", async () => {
  const failure = { value: { minutes: true, transcript: true, auto_save_failure: "フォルダーに書き込めません", auto_save_pending: false } };
  const { context, page } = await open_detail({
    answers: { get_export_state: failure, retry_auto_save: { reject: "フォルダーがありません" } },
  });
  const alert = page.locator(".export-alerts .alert");
  await expect.poll(() => alert.textContent()).toBe("自動保存できませんでした。原因: フォルダーに書き込めません再保存");
  await page.getByRole("button", { name: "再保存" }).click();
  await expect.poll(() => alert.textContent()).toContain("もう一度試しましたが、保存できませんでした。");
  expect(await alert.textContent()).not.toContain("フォルダーがありません");
  await context.close();
});

test("while a save is pending the export state is asked for every 500 ms, then the stored failure shows", async () => {
  const pending = { value: { minutes: true, transcript: true, auto_save_failure: null, auto_save_pending: true } };
  const done = { value: { minutes: true, transcript: true, auto_save_failure: "容量が足りません", auto_save_pending: false } };
  const { context, page } = await open_detail({ clock: true, answers: { get_export_state: [pending, pending, pending, done] } });
  await page.clock.runFor(2000);
  await expect.poll(() => page.locator(".export-alerts").textContent()).toContain("原因: 容量が足りません");
  const asked = (await fake_calls(page, "get_export_state")).length;
  expect(asked).toBe(4);
  await page.clock.runFor(2000);
  expect((await fake_calls(page, "get_export_state")).length).toBe(asked);
  await context.close();
});

test("a running rebuild shows its line with the percentage and is polled every second, also while hidden", async () => {
  const running = (progress: number) => ({ value: minutes_page({ rebuild: { state: "running", format: "standard", progress } }) });
  const { context, page } = await open_detail({
    clock: true,
    answers: {
      get_minutes: [running(0.999), running(0.999), running(0.999), { value: minutes_page() }],
      meeting_name: { value: { title: "予算の打ち合わせ", provisional: false } },
    },
  });
  const state = page.locator(".minutes-state");
  await expect.poll(() => state.textContent()).toBe(
    "議事録を「基本・標準」で作り直しています（99%）。終わるまで、前の議事録を読めます。",
  );
  expect(await page.getByRole("button", { name: "編集", exact: true }).getAttribute("aria-disabled")).toBe("true");
  await page.getByRole("tab", { name: "文字起こし" }).click();
  await page.clock.runFor(3100);
  await expect.poll(() => state.textContent()).toBe("");
  expect((await fake_calls(page, "get_minutes")).length).toBe(4);
  // The end of the rebuild reloads the export state and takes the title the minutes propose.
  await expect.poll(() => page.locator("#page-title").textContent()).toBe("予算の打ち合わせ");
  expect((await fake_calls(page, "meeting_name")).length).toBe(1);
  await context.close();
});

test("hand-edited minutes ask before a rebuild; cancelling sends nothing and returns the focus", async () => {
  const edited = minutes_page({ minutes: { ...minutes_view, hand_edited: true } });
  const { context, page } = await open_detail({ answers: { get_minutes: { value: edited }, rebuild_minutes: { value: edited } } });
  const button = page.getByRole("button", { name: "この書式で再作成" });
  await button.click();
  await page.getByRole("dialog").getByRole("button", { name: "キャンセル" }).click();
  await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("この書式で再作成");
  await page.getByRole("radio", { name: "詳しく" }).check();
  await button.click();
  await page.getByRole("dialog").getByRole("button", { name: "再作成" }).click();
  await expect.poll(async () => (await fake_calls(page, "rebuild_minutes")).map((c) => c.args)).toEqual([
    { meetingId: 5, format: "detailed" },
  ]);
  await context.close();
});

test("the editor: rows added and removed with their focus, the edit sent as typed, a refusal keeps the input", async () => {
  const refusal = "直した内容を保存できません。議事録が別の操作で変わったかもしれません。";
  const { context, page } = await open_detail({
    answers: { edit_minutes: [{ reject: refusal }, { value: minutes_page() }] },
  });
  await page.getByRole("button", { name: "編集", exact: true }).click();
  expect(await page.evaluate(() => document.activeElement?.id)).toBe("minutes-edit-title");
  // The ToDo rows: each a list item holding its labelled group.
  expect(await page.locator(".edit-tasks > li > [role=group]").count()).toBe(2);
  await expect_accessible(page, "minutes-editor");
  expect(await page.getByRole("button", { name: "議事録をコピー" }).getAttribute("aria-disabled")).toBe("true");
  expect(await page.locator("#minutes-edit-agenda").getAttribute("rows")).toBe("3");
  await page.locator("#minutes-edit-agenda").fill("予算の確認\n\n  \n日程");
  expect(await page.locator("#minutes-edit-agenda").getAttribute("rows")).toBe("5");
  // Removing the first row focuses the one that followed; removing the last focuses 行の追加.
  await page.getByRole("button", { name: "ToDo 1 の削除" }).click();
  expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).value)).toBe("資料の用意");
  await page.getByRole("button", { name: "ToDo 1 の削除" }).click();
  expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("行の追加");
  await page.getByRole("button", { name: "行の追加" }).click();
  await page.keyboard.type("見積もりを送る");
  const row = page.getByRole("group", { name: "ToDo 1" });
  await row.getByRole("combobox").selectOption("text");
  await row.getByLabel("担当の名前").fill("佐藤");
  await page.getByRole("button", { name: "保存", exact: true }).click();
  const alert = page.locator(".minutes-editor [role=alert]");
  await expect.poll(() => alert.textContent()).toBe(`保存できませんでした。入力した内容は残っています。原因: ${refusal}`);
  // The alert and the 編集 button take the focus a frame after they are drawn.
  await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("alert");
  expect(await page.locator("#minutes-edit-agenda").inputValue()).toBe("予算の確認\n\n  \n日程");
  const sent = await fake_calls(page, "edit_minutes");
  expect(sent[0]?.args).toEqual({
    meetingId: 5,
    revision: 3,
    edit: {
      agenda: ["予算の確認", "", "  ", "日程"],
      decisions: [""],
      next: ["来週"],
      named: [{ name: "リスク", items: ["納期"] }],
      tasks: [{ origin: null, what: "見積もりを送る", who: { text: "佐藤" }, due: null }],
    },
  });
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await expect.poll(() => page.locator(".minutes-editor").count()).toBe(0);
  await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("編集");
  expect(await page.getByRole("button", { name: "議事録をコピー" }).getAttribute("aria-disabled")).toBeNull();
  await context.close();
});

async function open_transcript(options: Options = {}) {
  const opened = await open_detail(options);
  await opened.page.getByRole("tab", { name: "文字起こし" }).click();
  await opened.page.locator(".lines .line").first().waitFor();
  return opened;
}

test("the header starts at the top of the main area with no empty band; under forced colours the tab indicator is CanvasText", async () => {
  const { context, page } = await open_detail();
  const main = (await page.locator(".main").boundingBox())!;
  const back = (await page.locator(".detail-head .back-link").boundingBox())!;
  expect(back.y - main.y).toBeLessThanOrEqual(16);
  // With neither a rebuild nor an edit notice the minutes start at the top of their column.
  const column = (await page.locator(".minutes").boundingBox())!;
  expect((await page.locator(".minutes-actions").boundingBox())!.y).toBe(column.y);
  await page.emulateMedia({ forcedColors: "active" });
  const indicator = page.locator(".detail-head .tab-indicator");
  expect(await indicator.evaluate((e) => getComputedStyle(e).backgroundColor)).toBe(await resolved(page, "background-color", "CanvasText"));
  await context.close();
});

test("the rebuild state and the edit notice share one 93 px slot: switching between them does not move the minutes", async () => {
  const running = { value: minutes_page({ rebuild: { state: "running", format: "standard", progress: 0.5 } }) };
  const edited = { value: minutes_page({ edited_count: 2 }) };
  // The rebuild is polled every second of the page's clock: it stays running until the test moves
  // the clock on.
  const { context, page } = await open_detail({ clock: true, answers: { get_minutes: [running, running, edited] } });
  const state = page.locator(".minutes-state p");
  await state.waitFor();
  const top_running = (await page.locator(".minutes-section").first().boundingBox())!.y;
  expect((await state.boundingBox())!.height).toBe(93);
  await shot(page, "look-minutes-rebuild-state");
  const notice = page.locator(".edit-notice");
  await page.clock.runFor(3100);
  await notice.waitFor();
  expect((await notice.boundingBox())!.height).toBe(93);
  expect((await page.locator(".minutes-section").first().boundingBox())!.y).toBe(top_running);
  await shot(page, "look-minutes-edit-notice");
  await context.close();
});

// From the last of the minutes editor's `fields`, back through them with Shift+Tab: after each
// step, how far the focused element reaches up under the editor's head (0 for one that is not
// among the fields, or is in the head).
async function tab_back_covers(page: Page, fields: string): Promise<number[]> {
  const all = page.locator(fields);
  await all.last().focus();
  const covers: number[] = [];
  for (let i = (await all.count()) - 1; i >= 0; i -= 1) {
    await page.keyboard.press("Shift+Tab");
    covers.push(
      await page.evaluate((fields) => {
        const f = document.activeElement as HTMLElement;
        if (!f.matches(fields) || f.closest(".minutes-edit-head")) return 0;
        const head = document.querySelector(".minutes-edit-head")!.getBoundingClientRect();
        return Math.max(0, head.bottom - f.getBoundingClientRect().top);
      }, fields),
    );
  }
  return covers;
}

test("a field of the minutes editor reached with Tab stops below the sticky header and the editor's head", async () => {
  const { context, page } = await open_detail({ size: { width: 960, height: 520 } });
  await page.getByRole("button", { name: "編集", exact: true }).click();
  await page.locator(".minutes-editor").waitFor();
  // Down to the end, then back up field by field: each stops in view below both bars.
  for (const cover of await tab_back_covers(page, ".minutes-editor :is(input, textarea, select)")) expect(cover).toBeLessThanOrEqual(1);
  await shot(page, "look-minutes-editor");
  // At most 640 px wide a ToDo row has two columns, its text across both.
  const columns = () => page.locator(".edit-task").first().evaluate((e) => getComputedStyle(e).gridTemplateColumns.split(" ").length);
  expect(await columns()).toBe(4);
  await page.setViewportSize({ width: 640, height: 520 });
  expect(await columns()).toBe(2);
  const what = (await page.locator(".edit-task-what").first().boundingBox())!;
  const row = (await page.locator(".edit-task").first().boundingBox())!;
  expect(what.width).toBeCloseTo(row.width, 0);
  await shot(page, "look-minutes-editor-640");
  await context.close();
});

test("a field of the minutes editor reached with Tab is never under the sticky bars at the default window size", async () => {
  const { context, page } = await open_detail();
  await page.getByRole("button", { name: "編集", exact: true }).click();
  await page.locator(".minutes-editor").waitFor();
  for (const cover of await tab_back_covers(page, ".minutes-editor :is(input, textarea, select, button)")) expect(cover).toBeLessThan(1);
  await context.close();
});

test("each tab opens at its own place: the minutes scrolled down do not move the transcript", async () => {
  const many = Array.from({ length: 40 }, (_, i) => `項目 ${i + 1}`);
  const { context, page } = await open_detail({
    answers: {
      get_minutes: { value: minutes_page({ minutes: { ...minutes_view, headings: [{ kind: "agenda", title: "議題", items: many }, ...minutes_view.headings.slice(1)], agenda: many } }) },
      get_transcript: { value: transcript({ lines: Array.from({ length: 60 }, (_, i) => line(i * 5000, "own", `発言 ${i + 1}`)), tidied: [] }) },
    },
  });
  const main = page.locator(".main");
  const top = () => main.evaluate((m) => Math.round(m.scrollTop));
  await page.locator(".minutes-items li").nth(39).waitFor();
  await main.evaluate((m) => m.scrollTo(0, m.scrollHeight));
  const minutes_place = await top();
  expect(minutes_place).toBeGreaterThan(300);
  await page.getByRole("tab", { name: "文字起こし" }).click();
  await page.locator('.lines .line[data-position="59"]').waitFor();
  expect(await top()).toBe(0);
  await main.evaluate((m) => m.scrollTo(0, 250));
  await page.getByRole("tab", { name: "議事録" }).click();
  expect(await top()).toBe(minutes_place);
  await page.getByRole("tab", { name: "文字起こし" }).click();
  expect(await top()).toBe(250);
  await context.close();
});

test("the rename button's label stays on one line beside a long title", async () => {
  const long = { ...meeting, title: "第三四半期の予算と来期の採用計画についての部門横断の打ち合わせと、その後の進め方の確認" };
  for (const size of [{ width: 960, height: 640 }, { width: 800, height: 480 }]) {
    const { context, page } = await open_list({ size, answers: { list_meetings: { value: [long] }, get_meeting: { value: long } } });
    await page.locator(".meeting-open").click();
    await page.locator(".detail-head").waitFor();
    const button = page.locator(".detail-head .rename-button");
    const lines = await button.evaluate((b) => {
      const range = document.createRange();
      range.selectNodeContents(b);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
    expect(lines).toBe(1);
    await shot(page, `meeting-long-title-${size.width}`);
    await context.close();
  }
});

test("transcript lines: time, mark and name, and a dictionary replacement with its original word", async () => {
  const { context, page } = await open_transcript();
  const second = page.locator('.line[data-position="1"]');
  expect(await second.locator(".line-time").textContent()).toBe("00:00:05");
  expect(await second.locator(".line-speaker").textContent()).toBe("話し手 A");
  expect(await second.locator(".line-speaker .speaker-mark").count()).toBe(1);
  expect(await second.locator(".line-replaced").getAttribute("title")).toBe("元の語: よさん");
  await second.locator(".line-replaced").focus();
  expect(await second.locator(".line-replaced-note").isVisible()).toBe(true);
  await shot(page, "meeting-transcript");
  await context.close();
});

test("line editing: Enter saves except during IME composition, Shift+Enter does nothing, one dirty line at a time", async () => {
  const edited = transcript({
    lines: [
      line(0, "own", "おはようございます"),
      line(5000, "group:0", "きょうは予算の話です", "きょうはよさんの話です"),
      line(10000, "group:1", "はい"),
      line(15000, "group:2", "了解です"),
    ],
    tidied: [[], [{ text: "きょうは予算の話です", original: null }], [], []],
  });
  const { context, page } = await open_transcript({
    answers: { edit_transcript_line: { value: edited }, correction_pair: { value: { before: "よさん", after: "予算" } } },
  });
  await page.getByRole("button", { name: "00:00:05 話し手 A の文の編集" }).click();
  const area = page.getByRole("textbox", { name: "00:00:05 話し手 A の文の編集" });
  expect(await area.inputValue()).toBe("きょうはよさんの話です");
  await area.fill("きょうは予算の話です");
  await area.evaluate((el) => el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true })));
  await page.keyboard.press("Shift+Enter");
  expect(await area.inputValue()).toBe("きょうは予算の話です");
  expect(await fake_calls(page, "edit_transcript_line")).toEqual([]);
  // Another line's edit is refused while this one holds a change.
  await page.getByRole("button", { name: "00:00:10 話し手 B の文の編集" }).click();
  expect(await page.locator('.line[data-position="1"] .line-error').textContent()).toBe(
    "いま直している行を、先に保存するか、やめてください（Enter で保存・Esc でキャンセル）。",
  );
  expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
  await page.keyboard.press("Enter");
  await expect.poll(async () => (await fake_calls(page, "edit_transcript_line")).map((c) => c.args)).toEqual([
    { meetingId: 5, position: 1, text: "きょうは予算の話です" },
  ]);
  // The pair is built from the texts as shown, the dictionary applied.
  await expect.poll(async () => (await fake_calls(page, "correction_pair")).map((c) => c.args)).toEqual([
    { before: "きょうは予算の話です", after: "きょうは予算の話です" },
  ]);
  await expect.poll(() => page.locator(".line-dictionary").textContent()).toContain("よさん → 予算");
  expect(await page.locator('.line[data-position="1"]').getAttribute("data-edited")).toBe("true");
  expect(await page.locator('.line[data-position="1"] .line-original').textContent()).toBe("元の文: きょうはよさんの話です");
  await context.close();
});

// The registration's outcome is its answer's, shown while the transcript's reload is still held;
// a registration the user moved away from still shows it, without taking the focus.
test.each([
  ["answered, the reload held", { value: { change: { entry: { id: 1, correct: "予算", variants: ["よさん"], enabled: true, created_at: 0 }, replaced: 1, merged: false }, in_this_meeting: 1, in_other_meetings: 2 } }, false, "辞書に登録しました。置き換えました（この会議 1 か所・ほか 2 か所）"],
  ["answered after the offer was left", { value: { change: { entry: { id: 1, correct: "予算", variants: ["よさん"], enabled: true, created_at: 0 }, replaced: 0, merged: false }, in_this_meeting: 0, in_other_meetings: 0 }, held: true }, true, "辞書に登録しました。"],
  ["refused after the offer was left", { reject: "辞書の項目は 1,000 個までです。いらない項目を削除してから追加してください", held: true }, true, "辞書の項目は 1,000 個までです。いらない項目を削除してから追加してください"],
] as const)("the dictionary offer: a registration %s shows its outcome", async (how, answer, leave, text) => {
  const edited = transcript({ lines: [line(0, "own", "おはようございます"), line(5000, "group:0", "きょうは予算の話です", "きょうはよさんの話です")], tidied: [] });
  const { context, page } = await open_transcript({
    answers: {
      get_transcript: [{ value: transcript() }, { value: edited, held: true }],
      edit_transcript_line: { value: edited },
      correction_pair: { value: { before: "よさん", after: "予算" } },
      register_dictionary_pair: answer,
    },
  });
  await page.getByRole("button", { name: "00:00:05 話し手 A の文の編集" }).click();
  await page.getByRole("textbox", { name: "00:00:05 話し手 A の文の編集" }).fill("きょうは予算の話です");
  await page.keyboard.press("Enter");
  const offer = page.locator('.line[data-position="1"] .line-dictionary');
  await offer.getByRole("button", { name: "「よさん」を「予算」として辞書に登録" }).click();
  if (leave) {
    await expect.poll(() => offer.getByRole("button").innerText()).toBe("登録中…");
    await page.locator('.line[data-position="0"] .line-time').click();
    expect(await offer.getByRole("button").innerText()).toBe("登録中…");
    await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  }
  await expect.poll(() => offer.innerText()).toContain(text);
  if (how.startsWith("refused")) expect(await offer.getByRole("button").innerText()).toBe("辞書に登録");
  else expect(await offer.getByRole("button").count()).toBe(0);
  if (leave) expect(await page.evaluate(() => document.activeElement?.textContent)).not.toBe("編集");
  await shot(page, `meeting-dictionary-offer-${how.split(" ")[0]}${leave ? "-left" : ""}`);
  await context.close();
});

test("with a line gone before it, a line's edit and restore name the position it is stored at", async () => {
  // Another program deleted the line stored at 0: the page's second line is stored at 2.
  const gap = (second: string, original: string | null) =>
    transcript({
      lines: [
        { ...line(5000, "group:0", "きょうは予算の話です"), position: 1 },
        { ...line(10000, "group:1", second, original), position: 2 },
        { ...line(15000, "group:2", "了解です"), position: 3 },
      ],
      tidied: [],
    });
  const { context, page } = await open_transcript({
    answers: {
      get_transcript: { value: gap("はい", null) },
      edit_transcript_line: { value: gap("はいそうです", "はい") },
      restore_transcript_line: { value: gap("はい", null) },
      correction_pair: { value: null },
    },
  });
  await page.getByRole("button", { name: "00:00:10 話し手 B の文の編集" }).click();
  await page.getByRole("textbox", { name: "00:00:10 話し手 B の文の編集" }).fill("はいそうです");
  await page.keyboard.press("Enter");
  await expect.poll(async () => (await fake_calls(page, "edit_transcript_line")).map((c) => c.args)).toEqual([
    { meetingId: 5, position: 2, text: "はいそうです" },
  ]);
  const second = page.locator('.line[data-position="1"]');
  await expect.poll(() => second.getAttribute("data-edited")).toBe("true");
  await second.getByRole("button", { name: "元に戻す" }).click();
  await expect.poll(async () => (await fake_calls(page, "restore_transcript_line")).map((c) => c.args)).toEqual([
    { meetingId: 5, position: 2 },
  ]);
  await expect.poll(() => second.getAttribute("data-edited")).toBeNull();
  await context.close();
});

test("a restore whose answer no longer holds a line above it focuses the restored line's 編集", async () => {
  const restored = line(10000, "group:1", "はい");
  const { context, page } = await open_transcript({
    answers: {
      get_transcript: { value: transcript({ lines: [line(5000, "group:0", "きょうは予算の話です"), line(10000, "group:1", "はいそうです", "はい")], tidied: [] }) },
      // Another program deleted the first line meanwhile.
      restore_transcript_line: { value: transcript({ lines: [{ ...restored, position: 1 }], tidied: [] }) },
    },
  });
  await page.locator('.line[data-position="1"]').getByRole("button", { name: "元に戻す" }).click();
  await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("00:00:10 話し手 B の文の編集");
  await shot(page, "transcript-restored-after-gap");
  await context.close();
});

test("Enter on an unchanged line closes it without a command; Esc cancels and focuses 編集", async () => {
  const { context, page } = await open_transcript();
  await page.getByRole("button", { name: "00:00:00 自分 の文の編集" }).click();
  await page.keyboard.press("Enter");
  await expect.poll(() => page.locator("textarea").count()).toBe(0);
  await page.getByRole("button", { name: "00:00:00 自分 の文の編集" }).click();
  await page.keyboard.type("追加");
  await page.keyboard.press("Escape");
  await expect.poll(() => page.locator("textarea").count()).toBe(0);
  expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("00:00:00 自分 の文の編集");
  expect(await fake_calls(page, "edit_transcript_line")).toEqual([]);
  await context.close();
});

test("the merge dialog with three voice groups offers the two others, the first chosen", async () => {
  const { context, page } = await open_transcript({ answers: { merge_speakers: { value: transcript() } } });
  await page.getByRole("button", { name: "話し手 Bを、ほかの話し手と同じ人としてまとめる" }).click();
  const dialog = page.getByRole("dialog");
  expect(await dialog.getByRole("heading").first().textContent()).toBe("「話し手 B」を「話し手 A」と同じ人としてまとめますか？");
  expect(await dialog.textContent()).toContain("「話し手 B」の発言が、すべて「話し手 A」になります。名前を付けていれば、その名前は外れます。議事録があれば、その ToDo の「担当」もそろいます。");
  const radios = dialog.getByRole("radio");
  expect(await radios.evaluateAll((rs) => rs.map((r) => `${r.parentElement?.textContent}:${(r as HTMLInputElement).checked}`))).toEqual([
    "話し手 A:true",
    "話し手 C:false",
  ]);
  await dialog.getByRole("radio", { name: "話し手 C" }).check();
  await dialog.getByRole("button", { name: "まとめる" }).click();
  await expect.poll(async () => (await fake_calls(page, "merge_speakers")).map((c) => c.args)).toEqual([
    { meetingId: 5, from: "group:1", into: "group:2" },
  ]);
  await context.close();
});

test("transcript look: ▶ before the times, 編集 beside the text, 直した as a tag, the play button with its mark", async () => {
  const lines = transcript({
    lines: [line(0, "own", "おはようございます"), line(5000, "group:0", "きょうは予算の話です", "きょうはよさんの話です"), line(10000, "group:1", "はい")],
  });
  const { context, page } = await open_transcript({ answers: { get_transcript: { value: lines } } });
  const time = page.locator(".line-time").first();
  expect(await time.evaluate((e) => getComputedStyle(e, "::before").content)).toContain("▶");
  for (const position of [0, 1]) {
    const row = page.locator(`.line[data-position="${position}"]`);
    const text = (await row.locator(".line-text").boundingBox())!;
    const edit = (await row.locator(".line-edit").boundingBox())!;
    // On the text's row, not a row of its own; not underlined.
    expect(edit.y).toBeLessThan(text.y + text.height);
    expect(edit.x).toBeGreaterThan(text.x);
    expect(await row.locator(".line-edit").evaluate((e) => getComputedStyle(e).textDecorationLine)).toBe("none");
  }
  const plain = (await page.locator('.line[data-position="0"]').boundingBox())!;
  expect(plain.height).toBeLessThan(48);
  const fixed = page.locator('.line[data-position="1"] .line-fixed');
  expect(await fixed.textContent()).toBe("直した");
  expect(await fixed.evaluate((e) => getComputedStyle(e).borderTopWidth)).toBe("1px");
  const toggle = page.locator(".player-toggle");
  expect((await toggle.boundingBox())!.width).toBeGreaterThanOrEqual(112);
  expect(await toggle.evaluate((e) => getComputedStyle(e, "::before").content)).toContain("▶");
  await shot(page, "look-transcript");
  await toggle.click();
  await expect.poll(() => toggle.getAttribute("data-playing")).toBe("true");
  expect(await toggle.evaluate((e) => getComputedStyle(e, "::before").content)).toContain("❚❚");
  await toggle.click();

  // At 599 px the text goes under time and speaker, across the line.
  await page.setViewportSize({ width: 599, height: 640 });
  const row = page.locator('.line[data-position="1"]');
  const t = (await row.locator(".line-time").boundingBox())!;
  const body = (await row.locator(".line-body").boundingBox())!;
  expect(body.y).toBeGreaterThanOrEqual(t.y + t.height);
  expect(Math.abs(body.x - t.x)).toBeLessThanOrEqual(1);
  await shot(page, "look-transcript-599");
  await page.setViewportSize({ width: 600, height: 640 });
  const wide_body = (await row.locator(".line-body").boundingBox())!;
  expect(wide_body.x).toBeGreaterThan(t.x + 150);
  await context.close();
});

test("the speaker-name and merge dialogs are shared dialogs: sized, framed, on a dimmed ground; the merge targets stacked", async () => {
  const { context, page } = await open_transcript();
  await page.getByRole("button", { name: "自分の名前の設定" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  // Measured once the opening animation has ended.
  const look = () =>
    dialog.evaluate(async (d) => {
      await Promise.all(d.getAnimations().map((a) => a.finished));
      const s = getComputedStyle(d);
      return { width: d.getBoundingClientRect().width, border: s.borderTopColor, ground: getComputedStyle(d, "::backdrop").backgroundColor };
    });
  const wide = await look();
  expect(wide.width).toBe(420);
  expect(wide.border).toBe(await resolved(page, "color", "var(--line-strong)"));
  expect(wide.ground).toBe(await resolved(page, "background-color", "var(--scrim)"));
  await shot(page, "look-speaker-name-dialog");
  await page.setViewportSize({ width: 300, height: 640 });
  expect((await look()).width).toBe(268);
  await page.setViewportSize(window_sizes.main!);
  await dialog.getByRole("button", { name: "キャンセル" }).click();

  await page.getByRole("button", { name: "話し手 Bを、ほかの話し手と同じ人としてまとめる" }).click();
  const group = dialog.locator("fieldset.merge-target");
  await group.waitFor();
  expect(await group.evaluate((e) => getComputedStyle(e).borderTopStyle)).toBe("none");
  expect((await look()).ground).toBe(await resolved(page, "background-color", "var(--scrim)"));
  const [a, b] = await group.locator("label").evaluateAll((ls) => ls.map((l) => l.getBoundingClientRect().toJSON()));
  expect(b.top).toBeGreaterThanOrEqual(a.bottom);
  expect(a.height).toBeGreaterThanOrEqual(32);
  await shot(page, "look-merge-dialog");
  await context.close();
});

test("the player plays the own voice and says so when the remote voice cannot load", async () => {
  const { context, page, audio } = await open_transcript({ audio: { own: true, remote: false } });
  await page.getByRole("button", { name: "00:00:00 から再生" }).click();
  await expect.poll(() => page.locator(".player-note").textContent()).toBe(
    "相手の声の音声を読み込めなかったので、自分の声だけを再生しています。",
  );
  await expect.poll(() => page.locator(".player-toggle").textContent()).toBe("一時停止");
  expect(audio.some((u) => u.endsWith("5-own"))).toBe(true);
  expect(audio.some((u) => u.endsWith("5-remote"))).toBe(true);
  expect((await fake_calls(page, "playback_start")).map((c) => c.args)).toEqual([{ meetingId: 5, ownMs: 0 }]);
  await shot(page, "meeting-player-partial");
  await context.close();
});

test("the player's toggle keeps one width while it plays and while it is paused", async () => {
  const { context, page } = await open_transcript();
  const toggle = page.locator(".player-toggle");
  const look = () => toggle.evaluate((b) => ({ width: b.getBoundingClientRect().width, fits: b.scrollWidth <= b.clientWidth }));
  const paused = await look();
  await toggle.click();
  await expect.poll(() => toggle.textContent()).toBe("一時停止");
  const playing = await look();
  expect(playing.width).toBeGreaterThanOrEqual(112);
  expect(playing.width).toBeCloseTo(paused.width, 1);
  expect(playing.fits && paused.fits).toBe(true);
  await context.close();
});

test("with the own voice missing the remote voice plays, and its position counts on the own voice's time line", async () => {
  const { context, page } = await open_transcript({
    audio: { own: false, remote: true },
    answers: { playback_start: { value: { own_ms: 5000, remote_ms: 3000 } } },
  });
  await page.getByRole("button", { name: "00:00:05 から再生" }).click();
  await expect.poll(() => page.locator(".player-note").textContent()).toBe(
    "自分の声の音声を読み込めなかったので、相手の声だけを再生しています。",
  );
  await expect.poll(() => page.locator(".player-toggle").textContent()).toBe("一時停止");
  // 3 s into the remote voice is 5 s on the own voice's: a second on, 00:00:06 and its line.
  await expect.poll(() => page.locator(".player-time").textContent(), { interval: 50 }).toBe("00:00:06 / 00:30:00");
  expect(await page.locator(".line[data-playing]").getAttribute("data-position")).toBe("1");
  await context.close();
});

test("a start still under way when the tab is left does not play on in the hidden tab", async () => {
  const { context, page, audio } = await open_transcript({
    answers: { playback_start: { value: { own_ms: 0, remote_ms: 0 }, held: true } },
  });
  await page.getByRole("button", { name: "00:00:00 から再生" }).click();
  await page.getByRole("tab", { name: "議事録" }).click();
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  // Time for the voices to load and play, were they asked to.
  await expect.poll(() => audio.length).toBeGreaterThanOrEqual(2);
  await page.waitForTimeout(1000);
  await page.getByRole("tab", { name: "文字起こし" }).click();
  expect(await page.locator(".player-toggle").textContent()).toBe("再生");
  expect(await page.locator(".player-time").textContent()).toBe("00:00:00 / 00:30:00");
  await context.close();
});

test("a meeting imported from a file plays its one voice, never asks for the other and has no partial note", async () => {
  const file = { ...meeting, form: "file" };
  const { context, page, audio } = await open_transcript({ answers: { list_meetings: { value: [file] }, get_meeting: { value: file } } });
  await page.getByRole("button", { name: "00:00:00 から再生" }).click();
  await expect.poll(() => page.locator(".player-toggle").textContent()).toBe("一時停止");
  await expect.poll(() => page.locator(".player-time").textContent(), { interval: 50 }).toBe("00:00:01 / 00:30:00");
  expect(await page.locator(".player-note").textContent()).toBe("");
  expect(audio.length).toBeGreaterThan(0);
  expect(audio.filter((u) => !u.endsWith("5-own"))).toEqual([]);
  await context.close();
});

test("the slider while paused only moves the position; 再生 after the end starts again at 0:00", async () => {
  const { context, page } = await open_transcript();
  const slider = page.getByRole("slider", { name: "再生位置" });
  await slider.focus();
  await page.keyboard.press("ArrowRight");
  await expect.poll(() => page.locator(".player-time").textContent()).toBe("00:00:01 / 00:30:00");
  expect(await page.locator(".player-toggle").textContent()).toBe("再生");
  // The voices are 8 s long: played from 00:00:05 they end, and so does the playback.
  await page.getByRole("button", { name: "00:00:05 から再生" }).click();
  await expect.poll(() => page.locator(".player-toggle").textContent()).toBe("一時停止");
  await expect.poll(() => page.locator(".player-toggle").textContent()).toBe("再生");
  await page.locator(".player-toggle").click();
  await expect.poll(() => page.locator(".player-toggle").textContent()).toBe("一時停止");
  expect((await fake_calls(page, "playback_start")).map((c) => c.args)).toEqual([
    { meetingId: 5, ownMs: 1000 },
    { meetingId: 5, ownMs: 5000 },
    { meetingId: 5, ownMs: 0 },
  ]);
  await context.close();
});

test("without audio the time buttons and the player are disabled and the note explains it", async () => {
  const { context, page, audio } = await open_transcript({ answers: { get_transcript: { value: transcript({ audio_available: false }) } } });
  const note = "音声が残っていないので、聞き直せません。文字起こしは読めます。";
  expect(await page.locator(".player-note").textContent()).toBe(note);
  expect(await page.locator(".player-note").getAttribute("role")).toBeNull();
  expect(await page.locator(".player-toggle").isDisabled()).toBe(true);
  expect(await page.locator(".player-seek").isDisabled()).toBe(true);
  const time = page.getByRole("button", { name: "00:00:00 から再生" });
  expect(await time.isDisabled()).toBe(true);
  const described = await time.getAttribute("aria-describedby");
  expect(await page.locator(`[id="${described}"]`).textContent()).toBe(note);
  expect(audio).toEqual([]);
  await context.close();
});

// The line is brought into view as a search hit brings it: through a bookmark jump, since the
// list's search that hands over a target is another view.
test("a revealed line is focused, highlighted and kept clear of the header and the player", async () => {
  const many = Array.from({ length: 60 }, (_, i) => line(i * 5000, i % 2 ? "own" : "remote", `発言 ${i}`));
  const opened = await open_transcript({
    answers: { get_transcript: { value: transcript({ lines: many, tidied: [], bookmarks: [{ at_ms: 200000, line: 40 }] }) } },
  });
  await opened.page.getByRole("button", { name: "しおり 00:03:20 の行へ移る" }).click();
  const target = opened.page.locator('.line[data-position="40"]');
  await expect.poll(() => target.getAttribute("data-found")).toBe("true");
  // The focus follows once the screen shows the line, which may be a frame after the mark.
  await expect.poll(() => opened.page.evaluate(() => document.activeElement?.getAttribute("data-position"))).toBe("40");
  const box = await target.boundingBox();
  const head = await opened.page.locator(".detail-head").boundingBox();
  const player = await opened.page.locator(".player").boundingBox();
  expect(box!.y).toBeGreaterThanOrEqual(head!.y + head!.height + 7);
  expect(box!.y + box!.height).toBeLessThanOrEqual(player!.y - 7);
  await opened.page.keyboard.press("Tab");
  await expect.poll(() => target.getAttribute("data-found")).toBeNull();
  await opened.context.close();
});

test("a failed meeting's saved transcript opens from the failure view on the transcript tab, and back leads there again", async () => {
  const failed = { ...meeting, status: "failed" };
  const { context, page, errors } = await open_list({
    answers: {
      list_meetings: { value: [failed] },
      get_meeting: { value: failed },
      processing_failure: {
        value: {
          meeting_id: 5,
          stage: "minutes",
          reason: "言語モデルが止まりました",
          transcript_saved: true,
          recording_kept: true,
          stages: [
            { stage: "transcription", state: "done", progress: 1 },
            { stage: "speaker_attribution", state: "done", progress: 1 },
            { stage: "minutes", state: "failed", progress: 0 },
          ],
        },
      },
    },
  });
  await page.getByRole("button", { name: meeting.title, exact: true }).click();
  await page.locator('[data-view="failed"]').getByRole("button", { name: "文字起こしの表示" }).click();
  await page.locator(".lines .line").first().waitFor();
  expect(await page.locator("#tab-transcript").getAttribute("aria-selected")).toBe("true");
  expect(await page.locator("#panel-minutes").isHidden()).toBe(true);
  const panel = page.locator("#panel-transcript");
  expect(await panel.locator(".notice-inline").textContent()).toBe(
    "整形処理は途中で止まっています。ここに出ているのは、止まるまでにできた文字起こしです。",
  );
  expect(await panel.locator('[data-notice="voice-groups"]').textContent()).toBe("相手側を声で 3 人に分けてから止まりました");
  expect(await panel.locator(".speakers, [data-action=edit], [data-action=restore]").count()).toBe(0);
  expect(await panel.locator(".player").count()).toBe(1);
  expect(await fake_calls(page, "get_minutes")).toEqual([]);
  await page.getByRole("tab", { name: "議事録" }).click();
  expect(await page.locator("#panel-minutes").textContent()).toBe(
    "議事録は、整形処理が終わると読めます。文字起こしは「文字起こし」のタブで読めます。",
  );
  await shot(page, "meeting-failed-transcript");
  await page.locator(".back-link").click();
  await page.locator('[data-view="failed"]').waitFor();
  expect(errors).toEqual([]);
  await context.close();
});

test("a search hit in a transcript line opens the transcript with that line centred, focused and clear of the header and player", async () => {
  const many = Array.from({ length: 60 }, (_, i) => line(i * 5000, i % 2 ? "own" : "remote", `発言 ${i}`));
  const hit = {
    meeting,
    title: null,
    hits: [{ source: { kind: "line", position: 40, start_ms: 200000 }, pieces: [{ text: "発言 40", matched: true }] }],
  };
  const { context, page, errors } = await open_list({
    answers: { search_meetings: { value: [hit] }, get_transcript: { value: transcript({ lines: many, tidied: [] }) } },
  });
  await page.locator("#meeting-search").fill("発言 40");
  await page.locator(".hit").click();
  const target = page.locator('.line[data-position="40"]');
  await expect.poll(() => target.getAttribute("data-found")).toBe("true");
  expect(await page.locator("#tab-transcript").getAttribute("aria-selected")).toBe("true");
  expect(await page.evaluate(() => document.activeElement?.getAttribute("data-position"))).toBe("40");
  // Once the export tools have come, the header is at its final height.
  await page.getByRole("button", { name: "文字起こしをコピー" }).waitFor();
  const box = (await target.boundingBox())!;
  const head = (await page.locator(".detail-head").boundingBox())!;
  const player = (await page.locator(".player").boundingBox())!;
  // In the middle of the main area above the player's 152 px, unless that put it under the
  // header: then 8 px below the header.
  const main = (await page.locator(".main").boundingBox())!;
  const centre = box.y + box.height / 2;
  const below_head = head.y + head.height + 8;
  if (main.y + (main.height - 152) / 2 - box.height / 2 < below_head) expect(box.y).toBeCloseTo(below_head, 0);
  else expect(centre).toBeCloseTo(main.y + (main.height - 152) / 2, 0);
  expect(box.y).toBeGreaterThanOrEqual(below_head - 1);
  expect(box.y + box.height).toBeLessThanOrEqual(player.y - 8);
  expect(await target.evaluate((e) => getComputedStyle(e).backgroundColor)).not.toBe("rgba(0, 0, 0, 0)");
  await shot(page, "meeting-search-hit-line");
  await page.keyboard.press("Tab");
  await expect.poll(() => target.getAttribute("data-found")).toBeNull();
  expect(errors).toEqual([]);
  await context.close();
});
