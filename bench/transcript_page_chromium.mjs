// A meeting at the longest recording (4 hours: 5,000 transcript lines over four speakers, 50
// bookmarks, 30 ToDo items, two 4-hour voices) beside a 5-minute one (60 lines), in Chromium over a
// fake core: opening onto the minutes, the transcript tab until its lines are painted, the elements
// in the page, scrolling, a key in a line's editor until the next frame, saving a corrected line,
// and what 30 s of playing costs the page's process. The voices are served from a real HTTP server
// on 127.0.0.1 in byte ranges, as the shell's audio server answers them.
//   node bench/transcript_page_chromium.mjs [PAGE_FOLDER] [RUNS]
import { closeSync, mkdtempSync, openSync, readSync, rmSync, statSync, writeSync, ftruncateSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { idle_answers, launch, median, origin, page_folder, serve_page } from "./page_chromium.mjs";

const dir = page_folder(process.argv[2]);
const runs = Number(process.argv[3] ?? 3);
const rate = 16_000;

// ---- the two meetings ----
const words = ["見積もり", "来週の予定", "資料", "確認しました", "予算", "お客様の要望", "進め方", "担当", "締め切り", "そうですね", "はい", "了解です"];
function sentence(i) {
  const length = 20 + ((i * 37) % 61);
  let s = "";
  for (let k = 0; s.length < length; k += 1) s += words[(i + k * 5) % words.length] + (k % 3 === 2 ? "、" : "");
  return s.slice(0, length - 1) + "。";
}
const speakers = ["own", "group:0", "group:1", "group:2"];
function meeting_of(id, minutes, line_count, bookmark_count, task_count) {
  const length_ms = minutes * 60_000;
  const step = Math.floor(length_ms / line_count);
  const lines = Array.from({ length: line_count }, (_, i) => ({
    start_ms: i * step,
    end_ms: i * step + Math.floor(step * 0.8),
    speaker: speakers[(i * 7 + (i >> 3)) % 4],
    text: sentence(i),
    original_text: null,
    position: i,
  }));
  const bookmarks = Array.from({ length: bookmark_count }, (_, b) => {
    const line = Math.floor(((b + 0.5) * line_count) / bookmark_count);
    return { at_ms: lines[line].start_ms + 500, line };
  });
  const record = { id, title: `${minutes >= 60 ? "長い" : "短い"}会議 ${id}`, started_at: 1765843200 - id * 86400, duration_seconds: minutes * 60, status: "completed", form: "online" };
  const transcript = { lines, bookmarks, tidied: [], speaker_names: { "group:0": "佐藤さん" }, audio_available: true, edited_count: 0, last_merge: null };
  const tasks = Array.from({ length: task_count }, (_, t) => ({ what: `${sentence(t * 11).slice(0, 18)}`, who: t % 2 ? "自分" : null, due: t % 3 ? null : "12/20" }));
  const minutes_page = {
    minutes: {
      format: "standard",
      custom_id: null,
      purpose: null,
      headings: [
        { kind: "agenda", title: "議題", items: ["予算の確認", "日程"] },
        { kind: "decisions", title: "決まったこと", items: ["来週までに見積もりを出す"] },
        { kind: "tasks", title: "ToDo", items: [] },
      ],
      agenda: ["予算の確認", "日程"],
      decisions: ["来週までに見積もりを出す"],
      next: [],
      tasks,
      hand_edited: false,
    },
    note: "AI がまとめた内容です。大事なところは文字起こしで確かめてください",
    edited_count: 0,
    rebuild: null,
    can_rebuild: true,
    custom_formats: [],
    can_edit: true,
    edit: { tasks: tasks.map((t) => ({ what: t.what, who: t.who === null ? null : { speaker: "own" }, due: t.due })), speakers: [{ speaker: "own", label: "自分" }], revision: 1 },
  };
  return { record, transcript, minutes_page, length_ms };
}
const short = meeting_of(1, 5, 60, 2, 3);
const long = meeting_of(2, 240, 5000, 50, 30);

// ---- the voices: sparse WAV files of silence, served in ranges ----
const audio_dir = mkdtempSync(join(tmpdir(), "transcript-bench-"));
function write_wav(path, ms) {
  const data = Math.floor((rate * ms) / 1000) * 2;
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data, 40);
  const fd = openSync(path, "w");
  writeSync(fd, head);
  ftruncateSync(fd, 44 + data);
  closeSync(fd);
}
for (const m of [short, long]) for (const voice of ["own", "remote"]) write_wav(join(audio_dir, `${m.record.id}-${voice}`), m.length_ms);
const requests = { count: 0, bytes: 0 };
const piece = 2 * 1024 * 1024;
const server = createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\//, "");
  const file = join(audio_dir, name);
  let size;
  try {
    size = statSync(file).size;
  } catch {
    res.writeHead(404).end();
    return;
  }
  requests.count += 1;
  const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? "");
  const start = m ? Number(m[1]) : 0;
  const end = m && m[2] !== "" ? Math.min(Number(m[2]), size - 1) : size - 1;
  res.writeHead(206, { "Content-Type": "audio/wav", "Accept-Ranges": "bytes", "Content-Range": `bytes ${start}-${end}/${size}`, "Content-Length": end - start + 1 });
  const fd = openSync(file, "r");
  let at = start;
  const pump = () => {
    while (at <= end) {
      const n = Math.min(piece, end - at + 1);
      const b = Buffer.alloc(n);
      readSync(fd, b, 0, n, at);
      at += n;
      requests.bytes += n;
      if (!res.write(b)) return void res.once("drain", pump);
    }
    closeSync(fd);
    res.end();
  };
  res.on("close", () => {
    if (at <= end) {
      at = end + 1;
      try {
        closeSync(fd);
      } catch {}
    }
  });
  pump();
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const audio_base = `http://127.0.0.1:${server.address().port}/`;

// ---- the page ----
async function open(browser, m) {
  const context = await browser.newContext({ viewport: { width: 960, height: 640 } });
  await serve_page(context, dir);
  await context.addInitScript(
    ({ meeting, audio_base, idle }) => {
      const answers = {
        ...idle,
        list_meetings: [meeting.record],
        get_meeting: meeting.record,
        get_export_state: { minutes: true, transcript: true, auto_save_failure: null, auto_save_pending: false },
        get_minutes: meeting.minutes_page,
        playback_start: { own_ms: 0, remote_ms: 0 },
        correction_pair: null,
      };
      // A long reply is parsed once and handed over frozen, as the shell's bridge does.
      const freeze = window.__freeze;
      let view = freeze(meeting.transcript);
      const api = {
        window_label: "main",
        invoke: async (command, args) => {
          if (command === "get_transcript") return view;
          if (command === "playback_start") return { own_ms: args.ownMs, remote_ms: args.ownMs };
          if (command === "edit_transcript_line") {
            const lines = view.lines.map((l) => (l.position === args.position ? { ...l, text: args.text.trim(), original_text: l.original_text ?? l.text } : l));
            view = freeze({ ...view, lines, edited_count: view.edited_count + 1 });
            return view;
          }
          if (command in answers) return answers[command];
          throw `Command ${command} not found`;
        },
        window: { minimize: async () => null, toggle_maximize: async () => null, close: async () => null, start_dragging: async () => null },
        convert_file_src: (path) => audio_base + encodeURIComponent(String(path)),
      };
      Object.defineProperty(window, "__SORVENDA__", { value: Object.freeze(api) });
      // The time from a step until the first frame painted once `ready()` holds.
      window.__until_painted = (ready) =>
        new Promise((done) => {
          const t0 = performance.now();
          const look = () => {
            if (!ready()) return void requestAnimationFrame(look);
            requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
          };
          look();
        });
    },
    { meeting: m, audio_base, idle: idle_answers },
  );
  const page = await context.newPage();
  if (process.env.BENCH_DEBUG) page.on("console", (m) => console.log("page:", m.text()));
  await page.goto(`${origin}/index.html`);
  await page.locator(".meeting-row").first().waitFor({ timeout: 120_000 });
  return { context, page };
}

// Opening onto the minutes, then the transcript tab: both until painted.
async function open_detail(page) {
  return page.evaluate(() => {
    const painted = window.__until_painted(() => document.querySelector(".minutes-tasks tbody tr") !== null);
    document.querySelector(".meeting-row button.meeting-open").click();
    return painted;
  });
}
async function open_transcript(page) {
  return page.evaluate(() => {
    const painted = window.__until_painted(() => document.querySelector(".lines .line .line-text") !== null);
    document.querySelector("#tab-transcript").click();
    return painted;
  });
}

// Scrolls the main area 120 px a frame for 150 frames; the frames' lengths.
async function scroll_frames(page) {
  return page.evaluate(
    () =>
      new Promise((done) => {
        const main = document.querySelector(".main");
        const frames = [];
        let last = null;
        let n = 0;
        const step = (t) => {
          if (last !== null) frames.push(t - last);
          last = t;
          main.scrollBy(0, 120);
          if ((n += 1) <= 150) requestAnimationFrame(step);
          else done(frames);
        };
        requestAnimationFrame(step);
      }),
  );
}

// Opens the editor of a line in the middle; for each typed key, the time from the key's event
// until the next frame.
async function type_keys(page, count) {
  await page.locator(".main").evaluate((m) => m.scrollTo(0, m.scrollHeight / 2));
  await page.waitForTimeout(300);
  const edit = page.locator(".line-edit").nth(3);
  await edit.click();
  const area = page.locator("textarea.line-input");
  await area.waitFor();
  await page.evaluate(() => {
    window.__keys = [];
    document.addEventListener(
      "input",
      (e) => {
        const t0 = e.timeStamp;
        requestAnimationFrame(() => window.__keys.push(performance.now() - t0));
      },
      true,
    );
  });
  for (let i = 0; i < count; i += 1) {
    await page.keyboard.type("あ");
    await page.waitForTimeout(60);
  }
  await page.waitForTimeout(300);
  return page.evaluate(() => window.__keys);
}

// Enter on the open editor until the frame that shows the saved line.
async function save_line(page) {
  return page.evaluate(() => {
    const area = document.querySelector("textarea.line-input");
    const painted = window.__until_painted(() => document.querySelector("textarea.line-input") === null && document.querySelector('.line[data-edited="true"]') !== null);
    area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    return painted;
  });
}

const browser = await launch([
  "--autoplay-policy=no-user-gesture-required",
  // The page on its test origin reaches the voices on 127.0.0.1, as the program's page does.
  "--disable-features=BlockInsecurePrivateNetworkRequests,PrivateNetworkAccessSendPreflights,LocalNetworkAccessChecks",
]);
const cdp = await browser.newBrowserCDPSession();
const cpu = async () => {
  const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
  const sum = (type) => processInfo.filter((p) => p.type === type).reduce((s, p) => s + p.cpuTime, 0);
  return { renderer: sum("renderer"), other: processInfo.filter((p) => p.type !== "renderer").reduce((s, p) => s + p.cpuTime, 0) };
};
const results = {};
try {
  for (const [name, m] of [
    ["short", short],
    ["long", long],
  ]) {
    const r = { minutes: [], transcript: [], elements: 0, frames: [], keys: [], save: [], play: null };
    for (let run = 0; run < runs; run += 1) {
      const { context, page } = await open(browser, m);
      r.minutes.push(await open_detail(page));
      r.transcript.push(await open_transcript(page));
      if (run === 0) {
        await page.waitForTimeout(500);
        r.elements = await page.evaluate(() => document.querySelectorAll("*").length);
        r.frames = await scroll_frames(page);
        r.keys = await type_keys(page, 20);
      } else {
        await page.locator(".main").evaluate((m) => m.scrollTo(0, m.scrollHeight / 2));
        await page.waitForTimeout(300);
        await page.locator(".line-edit").nth(3).click();
        await page.locator("textarea.line-input").waitFor();
        await page.keyboard.type("を直した");
      }
      r.save.push(await save_line(page));
      if (run === 0) {
        // 30 s of playing from the middle of the meeting.
        await page.locator(".line-time").nth(2).click();
        await page.waitForFunction(() => document.querySelector(".player-toggle")?.getAttribute("data-playing") === "true", null, { timeout: 30_000 });
        await page.waitForTimeout(2000);
        // The line being played is marked while it is in view (the list does not follow by itself).
        const playing = await page.evaluate(() => document.querySelector(".line[aria-current='true']") !== null);
        const before = await cpu();
        const asked = { ...requests };
        const started = Date.now();
        await page.waitForTimeout(30_000);
        const after = await cpu();
        const wall = (Date.now() - started) / 1000;
        r.play = {
          renderer: (100 * (after.renderer - before.renderer)) / wall,
          other: (100 * (after.other - before.other)) / wall,
          requests: requests.count - asked.count,
          mb: (requests.bytes - asked.bytes) / 1e6,
          playing,
        };
        await page.screenshot({ path: join(process.env.SORVENDA_ARTIFACTS_DIR ?? tmpdir(), `transcript-${name}-chromium.png`) });
      }
      await context.close();
    }
    results[name] = r;
    const frames = r.frames;
    console.log(
      `${name}: minutes ${median(r.minutes).toFixed(0)} ms, transcript ${median(r.transcript).toFixed(0)} ms, ${r.elements} elements, ` +
        `scroll median frame ${median(frames).toFixed(1)} ms (${frames.filter((f) => f > 50).length} over 50 ms), ` +
        `key to next frame median ${median(r.keys).toFixed(1)} ms (max ${Math.max(...r.keys).toFixed(1)}), save ${median(r.save).toFixed(0)} ms, ` +
        `playing: page's process ${r.play.renderer.toFixed(1)} %, other processes ${r.play.other.toFixed(1)} %, ${r.play.requests} audio requests, ${r.play.mb.toFixed(1)} MB, current line marked: ${r.play.playing}`,
    );
  }
  const s = results.short;
  const l = results.long;
  const ratio = (a, b) => a / Math.max(b, 1e-9);
  console.log(`transcript painted at 4 h / 5 min (Chromium): ${ratio(median(l.transcript), median(s.transcript)).toFixed(2)}x (aim <= 2x)`);
  console.log(`key in the line editor to the next frame at 4 h (Chromium): median ${median(l.keys).toFixed(1)} ms, max ${Math.max(...l.keys).toFixed(1)} ms (aim <= 50 ms)`);
  console.log(`saved line at 4 h / 5 min (Chromium): ${ratio(median(l.save), median(s.save)).toFixed(2)}x (aim <= 2x)`);
  console.log(`scrolling at 4 h (Chromium): median frame ${median(l.frames).toFixed(1)} ms, ${l.frames.filter((f) => f > 50).length} over 50 ms (aim <= 17 ms)`);
  console.log(`playing at 4 h / 5 min (Chromium): page's process ${ratio(l.play.renderer, s.play.renderer).toFixed(2)}x, other processes ${ratio(l.play.other, s.play.other).toFixed(2)}x (aim <= 2x)`);
  console.log(`opening onto the minutes at 4 h / 5 min (Chromium): ${ratio(median(l.minutes), median(s.minutes)).toFixed(2)}x (aim <= 2x)`);
} finally {
  await browser.close();
  server.close();
  rmSync(audio_dir, { recursive: true, force: true });
}
