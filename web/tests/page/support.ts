// Shared set-up of the page tests: Debian's Chromium through playwright-core, the built page, and
// either a scripted fake core (an init script provides the bridge) or the real core behind the
// test harness.
import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import axe from "axe-core";
import { chromium, type Browser, type BrowserContext, type CDPSession, type BrowserContextOptions, type Page, type Response } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { limits } from "./limits";

export const page_dir = process.env.SORVENDA_PAGE_DIR ?? fileURLToPath(new URL("../../dist", import.meta.url));

// Playwright gives every launch a new empty profile folder of its own.
export async function launch_browser(): Promise<{ browser: Browser }> {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  return { browser };
}

export async function close_browser(b: { browser: Browser }): Promise<void> {
  await b.browser.close();
}

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

// The built page (or another built folder) on an origin of its own.
export const FAKE_ORIGIN = "http://page.test";
export async function serve_built_page(context: BrowserContext, dir = page_dir): Promise<void> {
  await context.route(`${FAKE_ORIGIN}/**`, async (route) => {
    let path = new URL(route.request().url()).pathname;
    if (path === "/") path = "/index.html";
    const file = normalize(join(dir, path));
    if (!file.startsWith(normalize(dir))) return route.fulfill({ status: 404 });
    try {
      const body = readFileSync(file);
      return route.fulfill({ status: 200, body, contentType: types[extname(file)] ?? "application/octet-stream" });
    } catch {
      return route.fulfill({ status: 404 });
    }
  });
}

// What the fake core answers: a value, or a rejection with a bare string. A list is answered in
// turn, its last answer again and again.
// A held answer waits until the test calls window.__release(); a slow one comes after delay_ms of
// the page's clock, as from a busy core; a dropped one never comes, as from a bridge that lost it.
export type FakeAnswer = ({ value: unknown } | { reject: string }) & { held?: boolean; delay_ms?: number; dropped?: boolean };
export interface FakeCore {
  label?: unknown;
  // Reading the label throws.
  unreadable_label?: boolean;
  answers?: Record<string, FakeAnswer | FakeAnswer[]>;
}

// What the main window asks when it opens, answered as by a core with nothing going on: set up,
// not recording, no take left to keep, the app up to date.
export const idle_answers: Record<string, FakeAnswer> = {
  get_onboarding: { value: { done: true } },
  recording_status: { value: null },
  take_stopped: { value: null },
  app_update_status: { value: { kind: "up-to-date" } },
};

// A recording's status as recording_status answers it; `over` changes what a test looks at.
export const recording_status = (over: Record<string, unknown> = {}) => ({
  meeting_id: 7,
  title: "2026-12-16 10:00 の会議",
  title_is_provisional: true,
  started_at: 1765843200,
  elapsed_seconds: 65,
  stopping: false,
  own_voice_level: 0.5,
  remote_voice_level: 0.25,
  error: null,
  own_voice_health: "heard",
  remote_voice_health: "heard",
  device_notices: [],
  low_disk_minutes: null,
  bookmark_count: 0,
  last_bookmark_ms: null,
  bookmark_key_notice: null,
  bookmark_refusal: null,
  ...over,
});

// Where screenshots are kept (the build folder's artifacts when CTest runs the tests).
export const artifacts_dir = process.env.SORVENDA_ARTIFACTS_DIR ?? join(tmpdir(), "sorvenda-page-artifacts");

// The tests that record or process a meeting over the real core need the tests' own PulseAudio
// server; without it they skip, and say so beside the test (in the report and the console).
export const pulse_server = process.env.PULSE_SERVER ?? "";
export const pulse_missing =
  "skipped: no test PulseAudio server (PULSE_SERVER is not set). In the root folder, start it with " +
  'eval "$(scripts/test-pulse start build/test-pulse)", run the tests again, and stop it with ' +
  "scripts/test-pulse stop build/test-pulse";
export function skip_without_pulse(running: { skip: () => void }): void {
  if (pulse_server !== "") return;
  console.warn(pulse_missing);
  running.skip();
}

// One browser for the calling file's tests, started before them and closed after; a file whose
// tests skip without a condition (the test PulseAudio server) passes it, and no browser starts.
export function use_browser(when = true): () => Browser {
  let started: { browser: Browser } | null = null;
  beforeAll(async () => {
    if (!when) return;
    started = await launch_browser();
    mkdirSync(artifacts_dir, { recursive: true });
  });
  afterAll(async () => {
    if (started) await close_browser(started);
  });
  return () => {
    if (!started) throw new Error("the browser was not started");
    return started.browser;
  };
}

// A new context whose waits (loads, navigations, the elements an action waits for) have the
// shared limit.
export async function new_context(browser: Browser, options: BrowserContextOptions = {}): Promise<BrowserContext> {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(limits.wait_ms);
  return context;
}

// Stops the page's clock: from here on its time moves only when the test moves it, so that what a
// test counts or samples does not depend on how fast the machine runs. The pause is set a little
// ahead of the page's time, further ahead each time the page's time passed it first.
export async function pause_clock(page: Page): Promise<void> {
  for (let ahead = 200; ; ahead *= 2) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + ahead);
      return;
    } catch (failure) {
      if (ahead >= limits.wait_ms || !String(failure).includes("to the past")) throw failure;
    }
  }
}

// The built page over the fake core in a new context. `prepare` runs on the page before it loads
// (a clock, listeners that must hear the first render), with the list its uncaught errors go to.
export async function open_fake_page(
  browser: Browser,
  core: FakeCore,
  options: BrowserContextOptions = {},
  prepare?: (page: Page, errors: string[]) => Promise<void>,
): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const context = await new_context(browser, options);
  await serve_built_page(context);
  await install_fake_core(context, core);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (prepare) await prepare(page, errors);
  await page.goto(`${FAKE_ORIGIN}/index.html`);
  return { context, page, errors };
}

// The main window over the fake core with nothing going on, the export settings as set up and no
// meetings, `answers` on top; the window at its size unless `options` says otherwise.
export async function open_main_window(
  browser: Browser,
  answers: FakeCore["answers"] = {},
  options: BrowserContextOptions = {},
  prepare?: (page: Page, errors: string[]) => Promise<void>,
): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  return open_fake_page(
    browser,
    {
      label: "main",
      answers: {
        ...idle_answers,
        get_settings: { value: { export: { format: "markdown", auto_save: false, folder: null } } },
        list_meetings: { value: [] },
        ...answers,
      },
    },
    { viewport: window_sizes.main, ...options },
    prepare,
  );
}

// A completed meeting without minutes, opened at its transcript in the main window as above, its
// first line drawn; `answers` on top.
export async function open_transcript(
  browser: Browser,
  meeting: { title: string },
  transcript: unknown,
  answers: FakeCore["answers"] = {},
  prepare?: (page: Page, errors: string[]) => Promise<void>,
): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const opened = await open_main_window(
    browser,
    {
      list_meetings: { value: [meeting] },
      get_meeting: { value: meeting },
      get_export_state: { value: { minutes: true, transcript: true, auto_save_failure: null, auto_save_pending: false } },
      get_minutes: { reject: "議事録はまだありません" },
      get_transcript: { value: transcript },
      ...answers,
    },
    {},
    prepare,
  );
  await opened.page.getByRole("button", { name: meeting.title, exact: true }).click();
  await opened.page.getByRole("tab", { name: "文字起こし" }).click();
  await opened.page.locator(".lines .line").first().waitFor();
  return opened;
}

// The page the harness serves, in a new context that reaches its core; `prepare` as above.
export async function open_core_page(
  browser: Browser,
  harness: Harness,
  options: BrowserContextOptions = {},
  prepare?: (page: Page, errors: string[]) => Promise<void>,
): Promise<{ context: BrowserContext; page: Page; errors: string[]; response: Response | null }> {
  const context = await new_context(browser, options);
  await harness.connect(context);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (prepare) await prepare(page, errors);
  const response = await page.goto(`${harness.origin}/app/`);
  return { context, page, errors, response };
}

// The fake core's record of calls, oldest first; only one command's when it is named.
export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
  at: number;
}
export async function fake_calls(page: Page, command?: string): Promise<FakeCall[]> {
  const calls = await page.evaluate(() => (window as unknown as { __calls: FakeCall[] }).__calls);
  return command === undefined ? calls : calls.filter((c) => c.command === command);
}

// Changes what the fake core answers to COMMAND from its next call on.
export async function set_answer(page: Page, command: string, value: FakeAnswer | FakeAnswer[]): Promise<void> {
  await page.evaluate(([c, v]) => ((window as unknown as { __answers: Record<string, unknown> }).__answers[c as string] = v), [command, value] as const);
}

// A screenshot kept as NAME.png among the artifacts. Every view and dialog a test pictures is
// also checked with axe, in the light and the dark scheme (see expect_accessible).
export async function shot(page: Page, name: string, fullPage = false): Promise<void> {
  await page.screenshot({ path: join(artifacts_dir, `${name}.png`), fullPage });
  await expect_accessible(page, name);
}

// The impacts that fail a test; "moderate" and "minor" ones (among them the landmark best
// practices, which the one-line mini and prompt bars cannot follow) are left to judgement.
const failing_impacts = new Set(["serious", "critical"]);

// axe runs in a world of its own beside the page's: the page's policy allows no inline script,
// and a test's fake clock (which stops the page's timers) does not reach it.
const axe_worlds = new WeakMap<Page, { cdp: CDPSession; world: number }>();

async function axe_world(page: Page): Promise<{ cdp: CDPSession; world: number }> {
  const known = axe_worlds.get(page);
  if (known) {
    const alive = await known.cdp
      .send("Runtime.evaluate", { expression: "typeof axe", contextId: known.world, returnByValue: true })
      .then((r) => r.result.value === "object")
      .catch(() => false);
    if (alive) return known;
  }
  const cdp = known?.cdp ?? (await page.context().newCDPSession(page));
  const { frameTree } = await cdp.send("Page.getFrameTree");
  const { executionContextId } = await cdp.send("Page.createIsolatedWorld", { frameId: frameTree.frame.id, worldName: "axe" });
  await cdp.send("Runtime.evaluate", { expression: axe.source, contextId: executionContextId });
  const made = { cdp, world: executionContextId };
  axe_worlds.set(page, made);
  return made;
}

async function serious_violations(page: Page): Promise<string[]> {
  const { cdp, world } = await axe_world(page);
  const answer = await cdp.send("Runtime.evaluate", {
    contextId: world,
    awaitPromise: true,
    returnByValue: true,
    expression: `axe.run(document, { resultTypes: ["violations"] }).then((r) => r.violations.map((v) => ({
      id: v.id, impact: v.impact, help: v.help,
      nodes: v.nodes.map((n) => n.target.join(" ") + ": " + (n.failureSummary || "")),
    })))`,
  });
  if (answer.exceptionDetails) throw new Error(`axe: ${answer.exceptionDetails.exception?.description ?? answer.exceptionDetails.text}`);
  const found = answer.result.value as { id: string; impact: string | null; help: string; nodes: string[] }[];
  return found
    .filter((v) => v.impact !== null && failing_impacts.has(v.impact))
    .map((v) => `${v.id} (${v.impact}): ${v.help}\n  ${v.nodes.join("\n  ")}`);
}

// Colours change over short transitions, which a test's paused clock holds at their start: they
// are run to their end, so that the page shows the scheme's own colours.
async function finish_transitions(page: Page): Promise<void> {
  const { cdp, world } = await axe_world(page);
  await cdp.send("Runtime.evaluate", {
    contextId: world,
    expression: `document.getAnimations().filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity).forEach((a) => a.finish())`,
  });
}

// No violation of impact serious or critical, as the page is now, in the light and the dark
// scheme; the scheme the page had is restored, its colours settled for the pictures that follow.
export async function expect_accessible(page: Page, name: string): Promise<void> {
  const dark = await page.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches);
  const problems: string[] = [];
  for (const scheme of ["light", "dark"] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await finish_transitions(page);
    for (const v of await serious_violations(page)) problems.push(`${name}, ${scheme}: ${v}`);
  }
  await page.emulateMedia({ colorScheme: dark ? "dark" : "light" });
  await finish_transitions(page);
  if (problems.length > 0) throw new Error(`accessibility violations:\n${problems.join("\n")}`);
}

// The windows' inner sizes.
export const window_sizes: Record<string, { width: number; height: number }> = {
  main: { width: 960, height: 640 },
  mini: { width: 680, height: 64 },
  "meeting-prompt": { width: 560, height: 56 },
};

// Installs the bridge the shell would inject; every call is kept in window.__calls (window
// operations as "window:NAME"), with the page's clock at the call. window.__answers holds the
// answers and may be changed while the page runs. Drag regions behave as the shell's script makes
// them: a primary press on a marked element starts dragging, a double press toggles maximise.
export async function install_fake_core(context: BrowserContext, core: FakeCore): Promise<void> {
  await context.addInitScript((core: FakeCore) => {
    const calls: { command: string; args: unknown; at: number }[] = [];
    const answers = core.answers ?? {};
    const held: ((v: unknown) => void)[] = [];
    const operation = (name: string) => async () => {
      calls.push({ command: `window:${name}`, args: {}, at: performance.now() });
      return null;
    };
    const api = {
      invoke: async (command: string, args: unknown) => {
        calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})), at: performance.now() });
        const listed = answers[command];
        const answer = Array.isArray(listed) ? (listed.length > 1 ? listed.shift() : listed[0]) : listed;
        if (answer === undefined) throw `Command ${command} not found`;
        if (answer.dropped) await new Promise(() => {});
        if (answer.held) await new Promise((resolve) => held.push(resolve));
        if (answer.delay_ms !== undefined) await new Promise((resolve) => setTimeout(resolve, answer.delay_ms));
        if ("reject" in answer) throw answer.reject;
        return answer.value;
      },
      window: {
        minimize: operation("minimize"),
        toggle_maximize: operation("toggle_maximize"),
        close: operation("close"),
        start_dragging: operation("start_dragging"),
      },
      convert_file_src: (path: string) => `http://127.0.0.1:9/meeting-audio/s/${encodeURIComponent(path)}`,
    };
    Object.defineProperty(api, "window_label", {
      get() {
        if (core.unreadable_label) throw new Error("no label");
        return core.label;
      },
    });
    Object.defineProperty(window, "__SORVENDA__", { value: Object.freeze(api) });
    Object.defineProperty(window, "__calls", { value: calls });
    Object.defineProperty(window, "__answers", { value: answers });
    Object.defineProperty(window, "__release", { value: () => held.splice(0).forEach((r) => r(null)) });
    document.addEventListener("mousedown", (e) => {
      if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute("data-sorvenda-drag-region")) return;
      e.preventDefault();
      void (e.detail === 2 ? api.window.toggle_maximize() : api.window.start_dragging());
    });
  }, core);
}

// One scripted answer of the fake language-model server: the first whose `system_contains` is in
// a request's system text, else the one with its `index`, else the first with neither.
export interface FakeReply {
  system_contains?: string;
  index?: number;
  content: string;
  framing?: "length" | "chunked" | "close";
}

// A title for the meeting and its minutes, as the local model would write them.
export const default_replies: FakeReply[] = [
  { system_contains: "短い名前", content: "見積もりの打ち合わせ" },
  {
    content: "## 議題\n- 見積もりの確認\n## 決まったこと\n- 来週に送る\n## ToDo\n- 見積もりを送る | 自分 | 金曜\n## 次回\n- なし",
  },
];

// One segment of a transcript the fake speech-recognition program answers, in seconds.
export interface FakeSegment {
  start: number;
  end: number;
  text: string;
}

// The real core: the harness on 127.0.0.1 with a data folder of its own. With `programs` it runs
// the fake speech-recognition program and the fake language-model server as its outside programs,
// so that a recorded meeting can be processed to its minutes.
export class Harness {
  readonly token = randomBytes(16).toString("hex");
  // A folder given by the test is kept by stop(), so that a second harness can start on it.
  constructor(
    readonly dir = mkdtempSync(join(tmpdir(), "sorvenda-harness-")),
    private readonly keep = false,
    private readonly programs: { replies: FakeReply[] } | null = null,
  ) {}
  get pick_file(): string {
    return join(this.dir, "pick.txt");
  }
  origin = "";
  private child: ChildProcess | null = null;

  async start(): Promise<void> {
    const program = process.env.SORVENDA_HARNESS;
    if (!program) throw new Error("SORVENDA_HARNESS names no harness program");
    const child = spawn(program, ["--token", this.token], {
      env: {
        ...process.env,
        ...this.fake_program_env(),
        SORVENDA_DATA_DIR: join(this.dir, "data"),
        SORVENDA_PICK_AUDIO_FILE: this.pick_file,
        ASAN_OPTIONS: "detect_leaks=0",
      },
      stdio: ["ignore", "pipe", "inherit"],
    });
    this.child = child;
    const lines = createInterface({ input: child.stdout! });
    this.origin = await new Promise<string>((resolve, reject) => {
      child.once("exit", (code) => reject(new Error(`the harness ended with ${code}`)));
      lines.once("line", (line) => {
        const match = /^listening on (127\.0\.0\.1:\d+)$/.exec(line);
        if (match) resolve(`http://${match[1]}`);
        else reject(new Error(`unexpected first line: ${line}`));
      });
    });
  }

  private fake_program_env(): Record<string, string> {
    if (!this.programs) return {};
    const asr = process.env.SORVENDA_FAKE_ASR;
    const llama = process.env.SORVENDA_FAKE_LLAMA;
    if (!asr || !llama) throw new Error("SORVENDA_FAKE_ASR and SORVENDA_FAKE_LLAMA name no fake programs");
    const model = join(this.dir, "asr-model");
    mkdirSync(model, { recursive: true });
    writeFileSync(join(model, "model.bin"), "");
    writeFileSync(join(this.dir, "segmentation.onnx"), "seg");
    writeFileSync(join(this.dir, "embedding.onnx"), "emb");
    this.set_replies(this.programs.replies);
    return {
      SORVENDA_ASR_EXE: asr,
      SORVENDA_ASR_MODEL: model,
      SORVENDA_VOICE_SEGMENTATION: join(this.dir, "segmentation.onnx"),
      SORVENDA_VOICE_EMBEDDING: join(this.dir, "embedding.onnx"),
      SORVENDA_LLAMA_EXE: llama,
      SORVENDA_LLAMA_MODEL: this.llama_script,
    };
  }

  private get llama_script(): string {
    return join(this.dir, "model.gguf");
  }

  // The fake server reads its script when it starts, so new replies hold from the next minutes job.
  set_replies(replies: FakeReply[]): void {
    writeFileSync(this.llama_script, JSON.stringify({ log: join(this.dir, "llama.log"), health_503: 1, replies }));
  }

  // Every request the fake language-model server took, oldest first.
  llama_requests(): { path: string; body: string }[] {
    const log = join(this.dir, "llama.log");
    if (!existsSync(log)) return [];
    return readFileSync(log, "utf8")
      .split("\n")
      .filter((line) => line !== "")
      .map((line) => JSON.parse(line) as { path?: string; body?: string })
      .filter((r) => r.path !== undefined)
      .map((r) => ({ path: r.path!, body: r.body ?? "" }));
  }

  meeting_folder(meeting_id: number): string {
    return join(this.dir, "data", "meetings", String(meeting_id));
  }

  // A short recording on the test PulseAudio server; its meeting's id.
  async record_meeting(title: string | null = null, seconds = 1.5): Promise<number> {
    const started = await this.invoke("start_recording", {});
    if (!started.ok) throw new Error(`start_recording: ${started.error}`);
    await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
    const stopped = await this.invoke("stop_recording", { title });
    if (!stopped.ok) throw new Error(`stop_recording: ${stopped.error}`);
    // The stop's notice is taken here; a page opened later would show the processing choice.
    const taken = await this.invoke("take_stopped", {});
    if (!taken.ok) throw new Error(`take_stopped: ${taken.error}`);
    return (started.value as { id: number }).id;
  }

  // The own voice's lines the fake speech-recognition program will answer; the remote voice
  // answers one line with its file's name ("remote_voice").
  script_own_voice(meeting_id: number, segments: FakeSegment[]): void {
    const result = JSON.stringify({ event: "result", segments });
    const script = ['print {"event":"loaded"}', `print ${result}`, 'print {"event":"done"}', ""].join("\n");
    // The fake follows it for the own voice's echo-free copy too.
    writeFileSync(join(this.meeting_folder(meeting_id), "own_voice.wav.script"), script);
  }

  // Processes a meeting to its end; its status then ("completed" or "failed").
  async process_meeting(meeting_id: number, people = 2): Promise<string> {
    const started = await this.invoke("start_processing", { meetingId: meeting_id, people });
    if (!started.ok) throw new Error(`start_processing: ${started.error}`);
    const until = Date.now() + limits.processing_ms;
    for (;;) {
      const meeting = await this.invoke("get_meeting", { meetingId: meeting_id });
      const status = meeting.ok ? (meeting.value as { status: string } | null)?.status : undefined;
      if (status === "completed" || status === "failed" || Date.now() > until) return status ?? "missing";
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  // A recorded meeting processed to its minutes, its own voice answering `segments`.
  async processed_meeting(segments: FakeSegment[], title: string | null = null): Promise<number> {
    const id = await this.record_meeting(title);
    this.script_own_voice(id, segments);
    const status = await this.process_meeting(id);
    if (status !== "completed") {
      const failure = await this.invoke("processing_failure", { meetingId: id });
      throw new Error(`processing ended ${status}: ${JSON.stringify(failure)}`);
    }
    return id;
  }

  get authorization(): string {
    return `Bearer ${this.token}`;
  }

  // One command, as the shell's bridge answers it.
  async invoke(command: string, args: unknown): Promise<{ ok: true; value: unknown } | { ok: false; error: string }> {
    const res = await fetch(`${this.origin}/invoke/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { Authorization: this.authorization, "Content-Type": "application/json" },
      body: JSON.stringify(args ?? {}),
    });
    const body: unknown = JSON.parse(await res.text());
    if (res.status === 200) return { ok: true, value: body };
    return { ok: false, error: typeof body === "string" ? body : JSON.stringify(body) };
  }

  // A context whose page reaches this core: every request carries the token, and an init script
  // maps the bridge's invoke to /invoke/NAME through a binding of the test.
  async connect(context: BrowserContext, label = "main"): Promise<void> {
    await context.setExtraHTTPHeaders({ Authorization: this.authorization });
    await context.exposeFunction("__harness_invoke", (command: string, args: unknown) => this.invoke(command, args));
    await context.addInitScript((label: string) => {
      const call = (window as unknown as { __harness_invoke: (c: string, a: unknown) => Promise<{ ok: boolean; value?: unknown; error?: string }> }).__harness_invoke;
      const api = Object.freeze({
        window_label: label,
        invoke: async (command: string, args: unknown) => {
          const reply = await call(String(command), args ?? {});
          if (reply.ok) return reply.value;
          throw reply.error;
        },
        window: Object.freeze({
          minimize: async () => null,
          toggle_maximize: async () => null,
          close: async () => null,
          start_dragging: async () => null,
        }),
        convert_file_src: (path: string) => `${location.origin}/meeting-audio/${encodeURIComponent(path)}`,
      });
      Object.defineProperty(window, "__SORVENDA__", { value: api });
    }, label);
  }

  async stop(): Promise<void> {
    const child = this.child;
    if (child && child.exitCode === null) {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
    }
    if (!this.keep) rmSync(this.dir, { recursive: true, force: true });
  }
}

// The 44-byte header of a 16 kHz mono 16-bit PCM WAV whose samples take `data_bytes`.
export function wav_header(data_bytes: number): Buffer {
  const header = Buffer.alloc(44);
  header.write("RIFF", 0, "ascii");
  header.writeUInt32LE(36 + data_bytes, 4);
  header.write("WAVEfmt ", 8, "ascii");
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36, "ascii");
  header.writeUInt32LE(data_bytes, 40);
  return header;
}

// 16 kHz mono 16-bit PCM: `seconds` of a quiet tone.
export function wav_bytes(seconds: number): Buffer {
  const samples = 16000 * seconds;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) {
    data.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / 16000)), i * 2);
  }
  return Buffer.concat([wav_header(data.length), data]);
}

// The voices the page plays (the addresses convert_file_src gives), answered in byte ranges as the
// shell's audio serving answers: `voice`'s bytes, then silence up to `total` bytes, a mebibyte at
// most per answer. An address that `there` turns down is not found.
export async function serve_voice(
  context: BrowserContext,
  voice: Buffer,
  total = voice.length,
  there: (url: string) => boolean = () => true,
): Promise<void> {
  await context.route("http://127.0.0.1:9/**", (route) => {
    if (!there(decodeURIComponent(route.request().url()))) return route.fulfill({ status: 404 });
    const range = /^bytes=(\d+)-(\d*)$/.exec(route.request().headers()["range"] ?? "");
    const start = range ? Number(range[1]) : 0;
    const asked = range && range[2] !== "" ? Number(range[2]) : total - 1;
    const end = Math.min(asked, total - 1, start + 1024 * 1024 - 1);
    const body = Buffer.alloc(end - start + 1);
    if (start < voice.length) voice.copy(body, 0, start, Math.min(voice.length, end + 1));
    return route.fulfill({
      status: 206,
      body,
      headers: { "Content-Type": "audio/wav", "Accept-Ranges": "bytes", "Content-Range": `bytes ${start}-${end}/${total}` },
    });
  });
}

// The computed value of a property set to a value on a probe element (a token, a system colour).
export async function resolved(page: Page, property: string, value: string): Promise<string> {
  return page.evaluate(
    ([property, value]: string[]) => {
      const probe = document.createElement("span");
      probe.style.setProperty(property!, value!);
      document.body.append(probe);
      const v = getComputedStyle(probe).getPropertyValue(property!);
      probe.remove();
      return v;
    },
    [property, value],
  );
}

// The pixels of a region of the page as drawn (the screenshot decoded in the page): RGBA rows,
// `width` pixels each.
export interface Pixels {
  width: number;
  height: number;
  data: number[];
}
export async function pixels_of(page: Page, clip: { x: number; y: number; width: number; height: number }): Promise<Pixels> {
  const r = { x: Math.round(clip.x), y: Math.round(clip.y), width: Math.round(clip.width), height: Math.round(clip.height) };
  const png = (await page.screenshot({ clip: r, animations: "disabled" })).toString("base64");
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext("2d")!;
    g.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height, data: [...g.getImageData(0, 0, bitmap.width, bitmap.height).data] };
  }, png);
}

// Whether a pixel clearly differs from a colour (text edges move a channel by a few steps).
export function pixel_differs(p: Pixels, x: number, y: number, rgb: readonly number[], by = 40): boolean {
  const i = 4 * (y * p.width + x);
  return [0, 1, 2].some((c) => Math.abs(p.data[i + c]! - rgb[c]!) > by);
}
