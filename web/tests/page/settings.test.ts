// The settings page in Chromium over the fake core.
import type { Page } from "playwright-core";
import { expect, test } from "vitest";
import { limits } from "./limits";
import { fake_calls, idle_answers, open_fake_page, pixel_differs, pixels_of, set_answer, shot, use_browser, window_sizes, type FakeAnswer, type FakeCall } from "./support";

const browser = use_browser();

type Answers = Record<string, FakeAnswer | FakeAnswer[]>;

const parts = (over: Record<string, unknown> = {}) => ({
  configured: true,
  ready: false,
  state: "idle",
  waiting_for_recording: false,
  waiting_for_connection: false,
  verifying: false,
  done_bytes: 0,
  total_bytes: 5_261_334_528,
  done_label: "0MB",
  total_label: "4.9GB",
  remaining_seconds: null,
  failure: null,
  outdated: false,
  installed_bytes: 0,
  installed_label: "0MB",
  ...over,
});

const file_name = { form: "{日付} {時刻} {会議の名前}", date_format: "hyphen", time_format: "compact" };
const exported = { format: "markdown", auto_save: false, folder: null };
const settings = {
  default_finish_time: "22:00",
  default_finish_start: { at: 0, time: "22:00", day: "today", date: "12月16日" },
  launch_at_startup: false,
  export: exported,
  file_name,
  audio_retention: "never",
  microphone: null,
  meeting_prompt: true,
};

const base: Answers = {
  ...idle_answers,
  get_settings: { value: settings },
  list_meetings: { value: [] },
  list_microphones: { value: ["USB マイク", "内蔵マイク"] },
  get_ai_parts: { value: parts() },
  get_file_name_sample: { value: "2026-11-14 1000 週次定例 議事録.md" },
};

async function open(answers: Answers = {}, tab = "録音") {
  const { context, page, errors } = await open_fake_page(browser(), { label: "main", answers: { ...base, ...answers } }, { viewport: window_sizes.main });
  await page.locator(".sidebar").getByRole("button", { name: "設定" }).click();
  await page.locator('[data-view="settings"]').waitFor();
  if (tab !== "録音") await page.getByRole("tab", { name: tab }).click();
  return { context, page, errors };
}

const calls = async (page: Page, command: string) => (await fake_calls(page, command)).map((c) => c.args);
const notice = (page: Page) => page.locator(".notice-area-page");
const problem = (page: Page) => page.locator(".start-problem");
const row = (page: Page, name: string) => page.locator(`[data-setting="${name}"]`);

interface SaveCase {
  name: string;
  tab: string;
  answers: Answers;
  act: (page: Page) => Promise<unknown>;
  command: string;
  args: Record<string, unknown>;
  text: string;
}

const save_cases: SaveCase[] = [
  {
    name: "microphone",
    tab: "録音",
    answers: { set_microphone: { value: null } },
    act: (p) => p.locator("#setting-microphone").selectOption("USB マイク"),
    command: "set_microphone",
    args: { name: "USB マイク" },
    text: "保存しました。次の録音から、「USB マイク」を使います。見つからないときは、既定のマイクで録音します。",
  },
  {
    name: "meeting prompt",
    tab: "録音",
    answers: { set_meeting_prompt: { value: null } },
    act: (p) => row(p, "meeting-prompt").getByRole("switch").click(),
    command: "set_meeting_prompt",
    args: { enabled: false },
    text: "保存しました。会議アプリがマイクを使い始めても、録音するかは聞きません。",
  },
  {
    name: "retention without deletion",
    tab: "録音",
    answers: { audio_retention_preview: { value: 0 }, set_audio_retention: { value: 0 } },
    act: (p) => p.locator("#setting-audio-retention").selectOption("days90"),
    command: "set_audio_retention",
    args: { retention: "days90" },
    text: "保存しました。これからも、整形処理が終わってから 90 日を過ぎた会議の音声を削除します（起動したときと、1 時間ごと）。文字起こしと議事録は残ります。",
  },
  {
    name: "default finish time",
    tab: "整形処理",
    answers: { set_default_finish_time: { value: null } },
    act: (p) => p.locator("#default-finish-time").fill("07:30"),
    command: "set_default_finish_time",
    args: { time: "07:30" },
    text: "保存しました。止めたあとの画面に、この時刻が最初から入ります。",
  },
  {
    name: "export format",
    tab: "保存",
    answers: { set_export_format: { value: { ...exported, format: "text" } } },
    act: (p) => p.locator("#export-format").selectOption("text"),
    command: "set_export_format",
    args: { format: "text" },
    text: "保存しました。コピーと自動保存は、テキスト（.txt） で書き出します。",
  },
  {
    name: "date format",
    tab: "保存",
    answers: { set_file_name_date_format: { value: { ...file_name, date_format: "japanese" } } },
    act: (p) => p.locator("#file-name-date").selectOption("japanese"),
    command: "set_file_name_date_format",
    args: { format: "japanese" },
    text: "保存しました。日付の形式を替えました。次に保存するファイルから使います。",
  },
  {
    name: "time format",
    tab: "保存",
    answers: { set_file_name_time_format: { value: { ...file_name, time_format: "japanese" } } },
    act: (p) => p.locator("#file-name-time").selectOption("japanese"),
    command: "set_file_name_time_format",
    args: { format: "japanese" },
    text: "保存しました。時刻の形式を替えました。次に保存するファイルから使います。",
  },
  {
    name: "folder",
    tab: "保存",
    answers: { choose_auto_save_folder: { value: { ...exported, folder: "/home/ユーザー/議事録" } } },
    act: (p) => p.getByRole("button", { name: "フォルダの選択" }).click(),
    command: "choose_auto_save_folder",
    args: {},
    text: "保存しました。自動保存先: /home/ユーザー/議事録",
  },
  {
    name: "start at login",
    tab: "起動と更新",
    answers: { set_launch_at_startup: { value: null } },
    act: (p) => row(p, "startup").getByRole("switch").click(),
    command: "set_launch_at_startup",
    args: { enabled: true },
    text: "保存しました。次にパソコンを起動したときから、ソルベダも起動します。",
  },
];

test.each(save_cases)("$name: the command and its saved notice", async (c) => {
  const { context, page, errors } = await open(c.answers, c.tab);
  await page.locator(".settings-list .setting").first().waitFor();
  await c.act(page);
  await notice(page).locator(".notice", { hasText: "保存しました" }).waitFor();
  expect(await notice(page).innerText()).toBe(c.text);
  expect(await calls(page, c.command)).toEqual([c.args]);
  expect(errors).toEqual([]);
  await context.close();
});

test("the switches show the saved value; the finish time tells the frame; an emptied time field saves nothing", async () => {
  const { context, page } = await open({ set_default_finish_time: { value: null }, set_launch_at_startup: { value: null } }, "整形処理");
  const field = page.locator("#default-finish-time");
  await field.waitFor();
  const loads = (await calls(page, "get_settings")).length;
  await field.focus();
  await page.keyboard.press("Backspace");
  await page.waitForTimeout(100);
  expect(await calls(page, "set_default_finish_time")).toEqual([]);
  expect(await notice(page).innerText()).toBe("");
  await page.keyboard.type("0615");
  await notice(page).locator(".notice").waitFor();
  await page.waitForFunction((n) => (window as unknown as { __calls: FakeCall[] }).__calls.filter((c) => c.command === "get_settings").length > n, loads);
  await shot(page, "settings-process", true);

  await page.getByRole("tab", { name: "起動と更新" }).click();
  const toggle = row(page, "startup").getByRole("switch");
  expect(await toggle.getAttribute("aria-checked")).toBe("false");
  expect(await row(page, "startup").locator(".setting-name").innerText()).toBe("デスクトップの起動時に起動");
  await toggle.click();
  await page.waitForFunction(() => document.querySelector('[data-setting="startup"] [role="switch"]')?.getAttribute("aria-checked") === "true");
  await context.close();
});

test("a failure on one tab is hidden on another and shown again on its return; a later notice replaces nothing elsewhere", async () => {
  const { context, page } = await open({ set_meeting_prompt: { reject: "設定を書けません" }, set_export_format: { value: exported } });
  await row(page, "meeting-prompt").getByRole("switch").click();
  await problem(page).locator(".alert").waitFor();
  expect(await problem(page).innerText()).toBe("設定を変えられませんでした。\n\n原因: 設定を書けません");
  expect(await row(page, "meeting-prompt").getByRole("switch").getAttribute("aria-checked")).toBe("true");
  await shot(page, "settings-record-problem", true);
  await page.getByRole("tab", { name: "保存" }).click();
  await row(page, "export-format").waitFor();
  expect(await problem(page).innerText()).toBe("");
  await page.getByRole("tab", { name: "録音" }).click();
  await problem(page).locator(".alert").waitFor();
  expect(await problem(page).innerText()).toContain("原因: 設定を書けません");
  await context.close();
});

test("a save that answers after the tab changed shows its notice on no tab", async () => {
  const { context, page } = await open({ set_meeting_prompt: { value: null, held: true } });
  await row(page, "meeting-prompt").getByRole("switch").click();
  await page.getByRole("tab", { name: "保存" }).click();
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await page.waitForTimeout(100);
  expect(await notice(page).innerText()).toBe("");
  await page.getByRole("tab", { name: "録音" }).click();
  expect(await notice(page).innerText()).toBe("");
  expect(await row(page, "meeting-prompt").getByRole("switch").getAttribute("aria-checked")).toBe("false");
  await context.close();
});

test("the microphone list: the default, the devices, a stored name not found; refreshed on focus", async () => {
  const { context, page } = await open({
    get_settings: { value: { ...settings, microphone: "会議室マイク" } },
    list_microphones: [{ value: [] }, { value: ["会議室マイク"] }],
  });
  const list = page.locator("#setting-microphone");
  await list.waitFor();
  await page.waitForFunction(() => (window as unknown as { __calls: FakeCall[] }).__calls.some((c) => c.command === "list_microphones"));
  expect(await list.locator("option").allInnerTexts()).toEqual(["既定のマイク（デスクトップの設定）", "会議室マイク（見つかりません）"]);
  expect(await list.inputValue()).toBe("会議室マイク");
  await list.focus();
  await list.locator("option", { hasText: /^会議室マイク$/ }).waitFor({ state: "attached" });
  expect(await list.locator("option").allInnerTexts()).toEqual(["既定のマイク（デスクトップの設定）", "会議室マイク"]);
  await context.close();
});

test("the microphone choice: a label longer than the control ends in an ellipsis, not a cut character; the list holds it whole", async () => {
  const { context, page } = await open({ list_microphones: { value: [] } });
  const list = page.locator("#setting-microphone");
  await list.waitFor();
  expect(await list.locator("option").first().innerText()).toBe("既定のマイク（デスクトップの設定）");
  const box = await list.evaluate((e) => {
    const r = e.getBoundingClientRect();
    const s = getComputedStyle(e);
    const [red = 0, green = 0, blue = 0] = s.backgroundColor.match(/\d+/g)!.map(Number);
    return {
      left: r.left + parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft),
      content_right: r.right - parseFloat(s.borderRightWidth) - parseFloat(s.paddingRight),
      top: r.top + 4,
      bottom: r.bottom - 4,
      ground: [red, green, blue],
    };
  });
  await list.blur();
  const picture = await pixels_of(page, { x: box.left, y: box.top, width: box.content_right - box.left, height: box.bottom - box.top });
  let last = -1;
  for (let x = 0; x < picture.width; x += 1)
    for (let y = 0; y < picture.height; y += 1) if (pixel_differs(picture, x, y, box.ground as number[])) last = x;
  expect(last).toBeGreaterThan(picture.width / 2);
  // A glyph cut at the edge runs up to it; the ellipsis ends clear of it.
  expect(last).toBeLessThan(picture.width - 2);
  await shot(page, "settings-record-microphone");
  await context.close();
});

test("retention: the preview's count in the question, nothing stored until confirmed, focus back on the list when cancelled", async () => {
  const { context, page } = await open({
    audio_retention_preview: { value: 3 },
    set_audio_retention: { value: 3 },
  });
  const list = page.locator("#setting-audio-retention");
  await list.selectOption("never");
  await page.waitForTimeout(100);
  expect(await calls(page, "audio_retention_preview")).toEqual([]);

  await list.selectOption("days30");
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  expect(await dialog.locator("h2, [id$=title]").first().innerText()).toBe("3 件の会議の音声を、いま削除しますか？");
  expect(await dialog.innerText()).toContain(
    "「30 日」にすると、整形処理が終わってから 30 日を過ぎた 3 件の会議の音声が、いま削除されます。削除した音声は、元に戻せません。",
  );
  expect(await calls(page, "set_audio_retention")).toEqual([]);
  await shot(page, "settings-retention-question", true);
  await dialog.getByRole("button", { name: "キャンセル" }).click();
  await dialog.waitFor({ state: "detached" });
  expect(await page.evaluate(() => document.activeElement?.id)).toBe("setting-audio-retention");
  expect(await list.inputValue()).toBe("never");
  expect(await calls(page, "set_audio_retention")).toEqual([]);

  await list.selectOption("days30");
  await dialog.getByRole("button", { name: "削除して保存" }).click();
  await dialog.waitFor({ state: "detached" });
  expect(await notice(page).innerText()).toBe(
    "保存しました。3 件の会議の音声を削除しました。これからも、整形処理が終わってから 30 日を過ぎた会議の音声を削除します（起動したときと、1 時間ごと）。文字起こしと議事録は残ります。",
  );
  expect(await list.inputValue()).toBe("days30");
  expect(await page.evaluate(() => document.activeElement?.id)).toBe("setting-audio-retention");
  await context.close();
});

test("the save tab: the sample, insertion at the caret, an emptied template refused and put back", async () => {
  const { context, page, errors } = await open(
    {
      get_file_name_sample: [
        { value: "2026-11-14 1000 週次定例 議事録.md" },
        { value: "2026-11-14 1000 週次定例 議事録.txt" },
      ],
      set_export_format: { value: { ...exported, format: "text" } },
      set_file_name_form: [{ reject: "ファイル名を入れてください。" }, { value: { ...file_name, form: "{日付}{時刻} {会議の名前}" } }],
    },
    "保存",
  );
  const sample = page.locator(".file-name-sample");
  await sample.locator(".file-name-sample-value", { hasText: "議事録.md" }).waitFor();
  expect(await sample.innerText()).toBe("見本（例）: 2026-11-14 1000 週次定例 議事録.md");
  await shot(page, "settings-save", true);
  await page.locator("#export-format").selectOption("text");
  await sample.locator(".file-name-sample-value", { hasText: "議事録.txt" }).waitFor();

  const field = page.locator("#file-name-form");
  await field.fill("");
  await field.blur();
  const refusal = page.locator("#file-name-problem");
  await refusal.waitFor();
  expect(await refusal.innerText()).toBe("ファイル名を入れてください。");
  expect(await field.inputValue()).toBe("{日付} {時刻} {会議の名前}");
  expect(await field.getAttribute("aria-invalid")).toBe("true");
  expect(await calls(page, "set_file_name_form")).toEqual([{ form: "" }]);
  await shot(page, "settings-save-refused", true);

  // The caret after the fourth character: "{日付}" then the token goes in, the space after it is replaced.
  await field.focus();
  await field.evaluate((e: HTMLInputElement) => e.setSelectionRange(4, 5));
  await page.getByRole("button", { name: "時刻", exact: true }).click();
  expect(await field.inputValue()).toBe("{日付}{時刻}{時刻} {会議の名前}");
  expect(await page.evaluate(() => document.activeElement?.id)).toBe("file-name-form");
  expect(await field.evaluate((e: HTMLInputElement) => [e.selectionStart, e.selectionEnd])).toEqual([8, 8]);
  expect(await refusal.count()).toBe(0);

  // Spaces around the stored form send nothing.
  await field.fill("  {日付} {時刻} {会議の名前} ");
  await field.blur();
  await page.waitForTimeout(100);
  expect(await calls(page, "set_file_name_form")).toHaveLength(1);
  expect(errors).toEqual([]);
  await context.close();
});

test("the save tab: a token that would pass 100 characters is refused by the core under the field", async () => {
  const long = "あ".repeat(95);
  const { context, page } = await open(
    {
      get_settings: { value: { ...settings, file_name: { ...file_name, form: long } } },
      set_file_name_form: { reject: "ファイル名は 100 字までです。" },
    },
    "保存",
  );
  const field = page.locator("#file-name-form");
  await field.waitFor();
  await page.getByRole("button", { name: "会議の名前", exact: true }).click();
  await page.locator("#file-name-problem", { hasText: "ファイル名は 100 字までです。" }).waitFor();
  expect(await field.inputValue()).toBe(long);
  expect(await calls(page, "set_file_name_form")).toEqual([{ form: `${long}{会議の名前}` }]);
  await context.close();
});

test("automatic saving: no folder opens the dialog first; closing it switches nothing on; the dialog blocks the switch", async () => {
  const { context, page } = await open(
    { choose_auto_save_folder: { value: null, held: true }, set_auto_save: { value: { ...exported, auto_save: true } } },
    "保存",
  );
  const toggle = row(page, "auto-save").getByRole("switch");
  await toggle.click();
  await page.waitForFunction(() => document.querySelector('[data-setting="auto-save"] [role="switch"]')?.getAttribute("aria-disabled") === "true");
  await toggle.click({ force: true });
  await page.getByRole("button", { name: "フォルダの選択" }).click({ force: true });
  expect(await calls(page, "choose_auto_save_folder")).toHaveLength(1);
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await notice(page).locator(".notice").waitFor();
  expect(await notice(page).innerText()).toBe("フォルダを選ばなかったので、自動保存は入れていません。");
  expect(await calls(page, "set_auto_save")).toEqual([]);
  expect(await toggle.getAttribute("aria-checked")).toBe("false");
  await context.close();
});

const ready = parts({ ready: true, state: "complete", done_bytes: 5_261_334_528, installed_bytes: 5_261_334_528, installed_label: "4.9GB" });
test.each([
  ["fresh", parts(), ["ダウンロード"], "まだダウンロードしていません。整形処理には、AI モデル（約 4.9GB）が要ります。"],
  ["downloading", parts({ state: "downloading", done_bytes: 5 }), ["一時停止"], "ダウンロードしています"],
  ["waiting for the connection", parts({ state: "downloading", done_bytes: 5, waiting_for_connection: true }), ["ダウンロードの再開", "一時停止"], "ダウンロードしています"],
  ["paused", parts({ state: "paused", done_bytes: 5 }), ["再開"], null],
  ["interrupted", parts({ done_bytes: 5 }), ["ダウンロードの再開"], null],
  ["no space", parts({ state: "failed", failure: { kind: "no_space", message: "空きが足りません", shortage_bytes: 1 } }), ["再確認"], "まだダウンロードしていません。整形処理には、AI モデル（約 4.9GB）が要ります。"],
  // Without a source no download size is given; the panel's warning says the source is missing.
  ["unconfigured", parts({ configured: false }), [], "まだダウンロードしていません。整形処理には、AI モデルが要ります。"],
  ["ready", ready, ["更新の確認"], "ダウンロード済み（4.9GB）"],
  ["ready and outdated", { ...ready, outdated: true }, ["更新の確認", "再ダウンロード"], "ダウンロード済み（4.9GB）"],
] as const)("the AI model row, %s: its buttons and state", async (name, state, buttons, text) => {
  const { context, page } = await open({ get_ai_parts: { value: state } }, "整形処理");
  const ai = row(page, "ai-parts");
  await ai.locator(".setting-status > :not([role=status])").first().waitFor();
  expect(await ai.locator(".parts-actions button").allInnerTexts()).toEqual(buttons);
  const shown = ai.locator(".parts-state");
  expect(text === null ? await shown.count() : await shown.innerText()).toBe(text === null ? 0 : text);
  await shot(page, `settings-ai-${name.replaceAll(" ", "-")}`, true);
  await context.close();
});

test("the AI model check: one check for two quick clicks; the result replaces the refresh line", async () => {
  const { context, page } = await open(
    {
      get_ai_parts: { value: { ...ready, outdated: true } },
      check_ai_parts_update: [{ value: { result: "refresh_available" }, held: true }, { reject: "インターネットに接続できませんでした。接続を確かめてから、もう一度試してください。" }],
    },
    "整形処理",
  );
  const ai = row(page, "ai-parts");
  await ai.locator(".parts-outdated").waitFor();
  const check = ai.getByRole("button", { name: "更新の確認" });
  await check.click();
  expect(await check.getAttribute("aria-disabled")).toBe("true");
  await check.click({ force: true });
  expect(await calls(page, "check_ai_parts_update")).toHaveLength(1);
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await ai.locator(".parts-check p").waitFor();
  expect(await ai.locator(".parts-check").innerText()).toBe(
    "新しいバージョンの AI モデルがあります。「再ダウンロード」を押すと、ダウンロードできます。",
  );
  expect(await ai.locator(".parts-outdated").count()).toBe(0);
  await check.click();
  await ai.getByRole("alert").filter({ hasText: "更新を確認できませんでした" }).waitFor();
  expect(await ai.getByRole("alert").filter({ hasText: "更新を確認できませんでした" }).innerText()).toBe(
    "更新を確認できませんでした。原因: インターネットに接続できませんでした。接続を確かめてから、もう一度試してください。",
  );
  await context.close();
});

// The core downloads from the press on; its answer to the start comes late, fails late or never.
test.each([
  ["answered late", { value: parts({ state: "downloading", done_bytes: 9 }), held: true }, null],
  ["failed late", { reject: "ディスクに書けません", held: true }, "ダウンロードを始められませんでした。ディスクに書けません"],
  ["never answered", { value: null, dropped: true }, null],
] as const)("the AI model start %s: the button busy from the press, one start for two presses, the panel following the core and offering 一時停止", async (name, start, problem_text) => {
  const downloading = parts({ state: "downloading", done_bytes: 1_073_741_824, done_label: "1GB" });
  const { context, page } = await open({ get_ai_parts: [{ value: parts() }, { value: downloading }], start_ai_parts: start }, "整形処理");
  const ai = row(page, "ai-parts");
  const button = ai.locator(".parts-actions .button-primary");
  await button.click();
  expect(await button.getAttribute("aria-disabled")).toBe("true");
  await button.click({ force: true });
  await expect.poll(() => ai.locator(".parts-state").innerText()).toBe("ダウンロードしています");
  expect(await ai.locator(".parts-amount").innerText()).toBe("1GB / 4.9GB");
  expect(await calls(page, "start_ai_parts")).toHaveLength(1);
  // The core is seen downloading: 一時停止 is offered whatever becomes of the start's answer.
  await expect.poll(() => button.getAttribute("aria-disabled")).toBeNull();
  expect(await button.innerText()).toBe("一時停止");
  if (name === "answered late") await shot(page, "settings-ai-start-unanswered", true);

  if (name !== "never answered") {
    await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
    await expect.poll(() => ai.locator(".parts-live [role=alert]").first().innerText()).toBe(problem_text ?? "");
    expect(await button.getAttribute("aria-disabled")).toBeNull();
    expect(await button.innerText()).toBe("一時停止");
    expect(await ai.locator(".parts-state").innerText()).toBe("ダウンロードしています");
  } else {
    await set_answer(page, "pause_ai_parts", { value: parts({ state: "paused", done_bytes: 1_073_741_824, done_label: "1GB" }) });
    await set_answer(page, "get_ai_parts", { value: parts({ state: "paused", done_bytes: 1_073_741_824, done_label: "1GB" }) });
    await button.click();
    await expect.poll(() => calls(page, "pause_ai_parts")).toHaveLength(1);
    await expect.poll(() => button.innerText()).not.toBe("一時停止");
    await shot(page, "settings-ai-start-never-answered-paused", true);
  }
  await context.close();
});

test("the update row: opened from the sidebar card, the install button takes the focus once", async () => {
  const { context, page } = await open_fake_page(
    browser(),
    { label: "main", answers: { ...base, app_update_status: { value: { kind: "install-failed", version: "1.4.0", reason: "verify" } } } },
    { viewport: window_sizes.main },
  );
  await page.locator(".update-notice").click();
  const update = row(page, "app-update");
  await update.getByRole("button", { name: "更新の再試行" }).waitFor();
  expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("更新の再試行");
  expect(await update.innerText()).toContain("更新ファイルの署名を確かめられなかったので、入れていません。");
  await shot(page, "settings-update", true);
  await page.getByRole("tab", { name: "情報" }).click();
  await page.getByRole("tab", { name: "起動と更新" }).click();
  await update.waitFor();
  expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("tab");
  await context.close();
});

test("the information tab: the two privacy entries, the legal documents and support, without the load text", async () => {
  const { context, page } = await open(
    {
      get_settings: { value: settings, held: true },
      open_legal_document: [{ reject: "ブラウザで規約とポリシーを開けませんでした。しばらくしてから、もう一度試してください（詳細: no browser）" }, { value: null, held: true }],
      open_support_page: { value: null },
    },
    "情報",
  );
  const entries = page.locator(".outside-entry");
  await entries.first().waitFor();
  expect(await entries.evaluateAll((e) => e.map((x) => [x.getAttribute("data-contact"), x.getAttribute("data-status")]))).toEqual([
    ["ai-parts", "active"],
    ["app-update", "active"],
  ]);
  for (const entry of await entries.all())
    expect(await entry.locator("dt").allInnerTexts()).toEqual(["タイミング", "送信する内容", "受信する内容"]);
  expect(await page.getByText("設定を読み込んでいます。").count()).toBe(0);
  expect(await page.locator(".notice-area-page, .start-problem").count()).toBe(0);

  await page.getByRole("button", { name: "利用規約" }).click();
  await page.locator(".legal-problem .alert").waitFor();
  expect(await page.locator(".legal-problem").innerText()).toBe(
    "規約とポリシーを開けませんでした。\n\n原因: ブラウザで規約とポリシーを開けませんでした。しばらくしてから、もう一度試してください（詳細: no browser）",
  );
  await page.getByRole("button", { name: "利用規約" }).click();
  await page.getByRole("button", { name: "プライバシーポリシー" }).click();
  expect(await page.locator(".legal-problem").innerText()).toBe("");
  await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
  await page.locator(".legal-status .notice-inline").waitFor();
  expect(await page.locator(".legal-status").innerText()).toBe("ブラウザで「利用規約」を開きます。");
  expect(await calls(page, "open_legal_document")).toEqual([{ document: "terms" }, { document: "terms" }]);

  await page.getByRole("button", { name: "Ko-fi で応援する" }).click();
  await page.locator(".support-status .notice-inline").waitFor();
  await shot(page, "settings-about", true);
  await context.close();
});

test("the five drop-downs are design selects of control height; the file-name template is a field's input", async () => {
  const { context, page } = await open();
  const look = (selector: string) =>
    page.locator(selector).evaluate((e) => {
      const s = getComputedStyle(e);
      return { appearance: s.appearance, height: e.getBoundingClientRect().height, border: s.borderTopWidth, radius: s.borderTopLeftRadius };
    });
  const designed = { appearance: "none", height: 32, border: "1px", radius: "6px" };
  for (const id of ["#setting-microphone", "#setting-audio-retention"]) expect(await look(id)).toEqual(designed);
  await page.getByRole("tab", { name: "保存" }).click();
  await page.locator("#file-name-form").waitFor();
  for (const id of ["#export-format", "#file-name-date", "#file-name-time"]) expect(await look(id)).toEqual(designed);
  expect(await look("#file-name-form")).toEqual({ ...designed, appearance: "auto" });
  const inserts = await page.locator(".file-name-inserts .button").evaluateAll((bs) => bs.map((b) => b.getBoundingClientRect().width));
  expect(inserts.length).toBe(3);
  for (const w of inserts) expect(w).toBeGreaterThanOrEqual(112);
  await shot(page, "look-settings-save");
  await context.close();
});

test("at 700 px the five settings tabs stay on one row", async () => {
  const { context, page } = await open();
  await page.setViewportSize({ width: 700, height: 640 });
  const tops = () => page.getByRole("tab").evaluateAll((ts) => ts.map((t) => Math.round(t.getBoundingClientRect().top)));
  // Measured once the resized page has been laid out again.
  await expect.poll(async () => (await tops()).length, { timeout: limits.wait_ms }).toBe(5);
  await expect.poll(async () => new Set(await tops()).size, { timeout: limits.wait_ms }).toBe(1);
  await shot(page, "look-settings-700");
  await context.close();
});

test("a setting row: the control column of 264 px at the right from a 524 px list, under the text at the start below it", async () => {
  const { context, page } = await open({}, "起動と更新");
  const list = page.locator(".settings-list");
  await row(page, "startup").waitFor();
  await page.setViewportSize({ width: 700, height: 640 });
  const narrow = (await list.boundingBox())!.width;
  const frame = 700 - narrow;
  for (const width of [524, 523]) {
    await page.setViewportSize({ width: width + frame, height: 640 });
    expect((await list.boundingBox())!.width).toBe(width);
    const outer = (await list.boundingBox())!;
    const text = (await row(page, "startup").locator(".setting-text").boundingBox())!;
    const control = (await row(page, "startup").locator(".setting-control").boundingBox())!;
    const cell = await row(page, "startup").evaluate((e) => getComputedStyle(e).gridTemplateColumns);
    if (width === 524) {
      expect(cell.split(" ").at(-1)).toBe("264px");
      expect(control.x + control.width).toBeCloseTo(outer.x + outer.width, 0);
      expect(control.y).toBeLessThan(text.y + text.height);
    } else {
      expect(cell.split(" ")).toHaveLength(1);
      expect(control.x).toBeCloseTo(outer.x, 0);
      expect(control.y).toBeGreaterThanOrEqual(text.y + text.height);
    }
    await shot(page, `settings-row-${width}`, true);
  }
  await context.close();
});
