// What the page benchmarks in Chromium share: the built page served on a test origin, the
// browser's launch, the median, and the deep freeze with which the shell's bridge hands over a
// long reply.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

// The page's packages: where SORVENDA_PAGE_PACKAGES names them, else the benchmarks' build's.
const packages = process.env.SORVENDA_PAGE_PACKAGES ?? fileURLToPath(new URL("../build/bench/page-packages", import.meta.url));
const require = createRequire(join(packages, "package.json"));
const { chromium } = require("playwright-core");

export const origin = "http://page.test";

// The built page's folder: the one given, or the benchmarks' build's.
export const page_folder = (given) => given ?? fileURLToPath(new URL("../build/bench/page", import.meta.url));

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8" };

// The built page in `dir`, on `origin` in the context; and `window.__freeze(value)`, which freezes
// a value through and through and gives it back, for the fake cores' init scripts.
export async function serve_page(context, dir) {
  await context.route(`${origin}/**`, (route) => {
    let path = new URL(route.request().url()).pathname;
    if (path === "/") path = "/index.html";
    const file = normalize(join(dir, path));
    try {
      return route.fulfill({ status: 200, body: readFileSync(file), contentType: types[extname(file)] ?? "application/octet-stream" });
    } catch {
      return route.fulfill({ status: 404 });
    }
  });
  await context.addInitScript(() => {
    const freeze = (value) => {
      if (value !== null && typeof value === "object" && !Object.isFrozen(value)) {
        Object.freeze(value);
        for (const key in value) freeze(value[key]);
      }
      return value;
    };
    Object.defineProperty(window, "__freeze", { value: freeze });
  });
}

// Debian's Chromium, headless, with `args` beside the common ones.
export function launch(args = []) {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run", ...args],
  });
}

// What an idle core answers: onboarding done, nothing recording, the AI parts ready, default
// settings. Handed to the page's init script, which runs where nothing here can be imported.
export const idle_answers = {
  get_onboarding: { done: true },
  recording_status: null,
  take_stopped: null,
  app_update_status: { kind: "up-to-date" },
  get_ai_parts: { configured: true, ready: true, state: "complete" },
  get_settings: { default_finish_time: "22:00", launch_at_startup: false, export: { format: "markdown", auto_save: false, folder: null } },
};

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
