// Shared set-up of the page tests: Debian's Chromium through playwright-core, the built page, and
// either a scripted fake core (an init script provides the bridge) or the real core behind the
// test harness.
import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext } from "playwright-core";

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
// A held answer waits until the test calls window.__release().
export type FakeAnswer = ({ value: unknown } | { reject: string }) & { held?: boolean };
export interface FakeCore {
  label?: unknown;
  // Reading the label throws.
  unreadable_label?: boolean;
  answers?: Record<string, FakeAnswer | FakeAnswer[]>;
}

// Where screenshots are kept (the build folder's artifacts when CTest runs the tests).
export const artifacts_dir = process.env.SORVENDA_ARTIFACTS_DIR ?? join(tmpdir(), "sorvenda-page-artifacts");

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
        if (answer.held) await new Promise((resolve) => held.push(resolve));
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

// The real core: the harness on 127.0.0.1 with a data folder of its own.
export class Harness {
  readonly token = randomBytes(16).toString("hex");
  // A folder given by the test is kept by stop(), so that a second harness can start on it.
  constructor(readonly dir = mkdtempSync(join(tmpdir(), "sorvenda-harness-")), private readonly keep = false) {}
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

// 16 kHz mono 16-bit PCM: `seconds` of a quiet tone.
export function wav_bytes(seconds: number): Buffer {
  const samples = 16000 * seconds;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) {
    data.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / 16000)), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0, "ascii");
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8, "ascii");
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36, "ascii");
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}
