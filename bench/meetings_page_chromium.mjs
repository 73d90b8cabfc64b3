// The meetings page in Chromium over a fake core: how long the first rows take to be painted with
// 10,000 meetings beside an empty list, how many elements the table holds, and what the 2 s poll
// costs the page's renderer process while a meeting is scheduled. The list is handed over as the
// shell's bridge hands over a long reply it has sent before: parsed once, frozen, and the same value
// again for every read while it has not changed.
//   node bench/meetings_page_chromium.mjs [PAGE_FOLDER] [RUNS]
import { idle_answers, launch, median, origin, page_folder, serve_page } from "./page_chromium.mjs";

const dir = page_folder(process.argv[2]);
const runs = Number(process.argv[3] ?? 5);
const count = 10_000;

const meetings = (n, scheduled) =>
  Array.from({ length: n }, (_, i) => ({
    id: n - i,
    title: i % 7 === 3 ? `${"週次の定例会議と見積もりの打ち合わせ".repeat(3)} ${n - i}` : `${(i % 12) + 1}月 定例の会議 ${n - i}`,
    started_at: 1765843200 - i * 3600,
    duration_seconds: 1800 + (i % 600),
    status: scheduled && i === 0 ? "scheduled" : i % 11 === 5 ? "failed" : "completed",
    form: i % 3 === 0 ? "file" : "online",
    scheduled: scheduled && i === 0 ? { at: 1765890000, time: "22:00", day: "tomorrow", date: "12月17日" } : null,
  }));

async function open(browser, list_text) {
  const context = await browser.newContext({ viewport: { width: 960, height: 640 } });
  await serve_page(context, dir);
  await context.addInitScript(({ list_text, idle }) => {
    const answers = { ...idle };
    window.__list_calls = 0;
    let list = null;
    const api = {
      window_label: "main",
      invoke: async (command) => {
        if (command === "list_meetings") {
          window.__list_calls += 1;
          list ??= window.__freeze(JSON.parse(list_text));
          return list;
        }
        if (command in answers) return JSON.parse(JSON.stringify(answers[command]));
        throw `Command ${command} not found`;
      },
      window: { minimize: async () => null, toggle_maximize: async () => null, close: async () => null, start_dragging: async () => null },
      convert_file_src: (p) => p,
    };
    Object.defineProperty(window, "__SORVENDA__", { value: Object.freeze(api) });
    // The first frame painted after the list's first row (or the empty guide) is in the document.
    window.__painted = null;
    const seen = new MutationObserver(() => {
      if (document.querySelector(".meeting-row, .guide") === null) return;
      seen.disconnect();
      requestAnimationFrame(() => setTimeout(() => (window.__painted = performance.now()), 0));
    });
    seen.observe(document, { subtree: true, childList: true });
  }, { list_text, idle: idle_answers });
  const page = await context.newPage();
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => window.__painted !== null, null, { timeout: 120_000 });
  return { context, page };
}

const browser = await launch();
try {
  const empty_text = JSON.stringify([]);
  const full_text = JSON.stringify(meetings(count, false));
  const times = { empty: [], full: [] };
  let elements = 0;
  for (let run = 0; run < runs; run += 1) {
    for (const [name, text] of [
      ["empty", empty_text],
      ["full", full_text],
    ]) {
      const { context, page } = await open(browser, text);
      times[name].push(await page.evaluate(() => window.__painted));
      if (name === "full") elements = await page.evaluate(() => document.querySelectorAll(".meeting-table *").length);
      await context.close();
    }
  }
  const empty = median(times.empty);
  const full = median(times.full);
  console.log(`first rows painted, median of ${runs}: empty list ${empty.toFixed(0)} ms, ${count} meetings ${full.toFixed(0)} ms: ${(full / empty).toFixed(2)}x (aim <= 2x)`);
  console.log(`elements in the table at ${count} meetings: ${elements}`);

  // The poll: one meeting scheduled keeps the list read every 2 s.
  const { context, page } = await open(browser, JSON.stringify(meetings(count, true)));
  await page.waitForTimeout(3000);
  // Processor time of the page's renderer process (the only one open), not the time its tasks
  // took: on a loaded machine the two differ.
  const cdp = await browser.newBrowserCDPSession();
  const busy = async () => {
    const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
    return processInfo.filter((p) => p.type === "renderer").reduce((sum, p) => sum + p.cpuTime, 0);
  };
  const calls_before = await page.evaluate(() => window.__list_calls);
  const before = await busy();
  const started = Date.now();
  await page.waitForTimeout(20_000);
  const used = (await busy()) - before;
  const wall = (Date.now() - started) / 1000;
  const polls = (await page.evaluate(() => window.__list_calls)) - calls_before;
  console.log(`poll at ${count} meetings: ${polls} reads in ${wall.toFixed(1)} s, renderer process ${((100 * used) / wall).toFixed(2)} % of a core (${((1000 * used) / Math.max(polls, 1)).toFixed(1)} ms a read)`);
  await context.close();
} finally {
  await browser.close();
}
