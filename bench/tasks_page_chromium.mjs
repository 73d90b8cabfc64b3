// The ToDo page in Chromium over a fake core: how long the first rows take to be painted after the
// page is chosen, with the ToDo items of 10,000 meetings (30,000 items) beside those of 100, and how
// many elements the list holds. The list is handed over as the shell's bridge hands over a long
// reply the first time: parsed from its text and frozen.
//   node bench/tasks_page_chromium.mjs [PAGE_FOLDER] [RUNS]
import { idle_answers, launch, median, origin, page_folder, serve_page } from "./page_chromium.mjs";

const dir = page_folder(process.argv[2]);
const runs = Number(process.argv[3] ?? 5);

// Three items a meeting, the first done in every third meeting, owners of all three kinds.
function task_view(n) {
  const speakers = [
    { speaker: "own", label: "自分" },
    { speaker: "group:0", label: "佐藤さん" },
    { speaker: "group:1", label: "話し手 B" },
  ];
  const groups = Array.from({ length: n }, (_, i) => {
    const id = n - i;
    const meeting = { id, title: `${(i % 12) + 1}月 定例の会議 ${id}`, started_at: 1765843200 - i * 86400, duration_seconds: 1800, status: "completed", form: "online", scheduled: null };
    const tasks = [
      { what: `見積もり ${id} を送る`, who: "自分", due: "12月20日", mine: true, done: id % 3 === 0, owner: { speaker: "own" }, nth: 0 },
      { what: `資料 ${id} を直す`, who: "佐藤さん", due: null, mine: false, done: false, owner: { speaker: "group:0" }, nth: 0 },
      { what: `日程 ${id} を決める`, who: "田中", due: "来週", mine: false, done: false, owner: { text: "田中" }, nth: 0 },
    ];
    return { meeting, tasks, speakers };
  });
  const pick = (keep) => groups.map((g) => ({ ...g, tasks: g.tasks.filter(keep) })).filter((g) => g.tasks.length > 0);
  return { kind: "tasks", all: groups, open: pick((t) => !t.done), done: pick((t) => t.done) };
}

async function open(browser, text) {
  const context = await browser.newContext({ viewport: { width: 960, height: 640 } });
  await serve_page(context, dir);
  await context.addInitScript(
    ({ text, idle }) => {
      const answers = { ...idle, list_meetings: [] };
      const api = {
        window_label: "main",
        invoke: async (command) => {
          if (command === "task_list") return window.__freeze(JSON.parse(text));
          if (command in answers) return JSON.parse(JSON.stringify(answers[command]));
          throw `Command ${command} not found`;
        },
        window: { minimize: async () => null, toggle_maximize: async () => null, close: async () => null, start_dragging: async () => null },
        convert_file_src: (p) => p,
      };
      Object.defineProperty(window, "__SORVENDA__", { value: Object.freeze(api) });
    },
    { text, idle: idle_answers },
  );
  const page = await context.newPage();
  await page.goto(`${origin}/index.html`);
  await page.locator(".sidebar").waitFor({ timeout: 120_000 });
  await page.waitForTimeout(300);
  return { context, page };
}

// From the click on the page's entry until the frame painted once a row is in the document.
async function show_tasks(page) {
  return page.evaluate(
    () =>
      new Promise((done) => {
        const t0 = performance.now();
        const look = () => {
          if (document.querySelector(".task-row") === null) return void requestAnimationFrame(look);
          requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
        };
        [...document.querySelectorAll(".sidebar button")].find((b) => b.textContent.trim() === "ToDo").click();
        look();
      }),
  );
}

const browser = await launch();
try {
  const sizes = [100, 10_000];
  const texts = new Map(sizes.map((n) => [n, JSON.stringify(task_view(n))]));
  const times = new Map(sizes.map((n) => [n, []]));
  const elements = new Map();
  for (let run = 0; run < runs; run += 1) {
    for (const n of sizes) {
      const { context, page } = await open(browser, texts.get(n));
      times.get(n).push(await show_tasks(page));
      elements.set(n, await page.evaluate(() => document.querySelectorAll(".task-list *").length));
      await context.close();
    }
  }
  const [few, many] = sizes.map((n) => median(times.get(n)));
  for (const n of sizes) console.log(`${n} meetings: reply ${(texts.get(n).length / 1e6).toFixed(2)} MB, first rows painted ${median(times.get(n)).toFixed(0)} ms (median of ${runs}), ${elements.get(n)} elements in the list`);
  console.log(`ToDo page first rows at 10,000 / 100 meetings (Chromium): ${(many / few).toFixed(2)}x (aim <= 2x)`);
} finally {
  await browser.close();
}
