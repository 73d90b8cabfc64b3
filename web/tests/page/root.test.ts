// The built page in Chromium over a scripted fake core: the document, the root per window label
// and the content security policy.
import { expect, test } from "vitest";
import { idle_answers, open_fake_page, shot, use_browser, window_sizes, type FakeCore } from "./support";

const browser = use_browser();

// What the main window asks when it opens, answered as by a core with nothing going on.
const idle_main_window: FakeCore["answers"] = {
  ...idle_answers,
  get_settings: { value: null },
  list_meetings: { value: [] },
};

async function open_page(core: FakeCore) {
  const size = window_sizes[typeof core.label === "string" ? core.label : "main"] ?? window_sizes.main;
  // The console is heard from before the page loads.
  return open_fake_page(browser(), { answers: idle_main_window, ...core }, { viewport: size }, async (page, errors) => {
    page.on("console", (m) => {
      if (m.type() === "error") errors.push(m.text());
    });
  });
}

test("the document is Japanese, follows the colour scheme, is titled and has one root", async () => {
  const { context, page } = await open_page({ label: "main" });
  const shape = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    scheme: document.querySelector('meta[name="color-scheme"]')?.getAttribute("content"),
    title: document.title,
    roots: document.querySelectorAll("div#root").length,
    bodyChildren: [...document.body.children].map((e) => e.tagName + "#" + e.id),
    policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content"),
  }));
  expect(shape).toMatchObject({ lang: "ja", scheme: "light dark", title: "ソルベダ", roots: 1 });
  expect(shape.bodyChildren).toEqual(["DIV#root"]);
  expect(shape.policy).toContain("default-src 'none'");
  expect(shape.policy).toContain("script-src 'self'");
  await context.close();
});

test.each([
  [{ label: "main" }, ".app"],
  [{ label: "mini" }, ".mini"],
  [{ label: "meeting-prompt", answers: { meeting_prompt: { value: null } } }, ".prompt"],
  [{ label: "settings" }, ".app"],
  [{ label: "" }, ".app"],
  [{ label: 7 }, ".app"],
  [{ unreadable_label: true }, ".app"],
] as [FakeCore, string][])("the window %o shows %s", async (core, root) => {
  const { context, page, errors } = await open_page(core);
  await page.locator(`#root > ${root}`).waitFor({ state: "attached" });
  expect(await page.locator("#root > *").count()).toBe(1);
  const visible = await page.locator(root).isVisible();
  expect(visible).toBe(root !== ".prompt");
  expect(errors).toEqual([]);
  if (typeof core.label === "string" && core.label in window_sizes) {
    await shot(page, `chromium-${core.label}`);
  }
  await context.close();
});

test("the main window's ground is the page's, from its own style sheet", async () => {
  const { context, page } = await open_page({ label: "main" });
  await page.locator(".app").waitFor();
  const ground = await page.locator(".app").evaluate((e) => getComputedStyle(e).backgroundColor);
  expect(ground).toBe("rgb(247, 246, 244)");
  const box = await page.locator(".app").boundingBox();
  expect(box).toMatchObject({ width: 960, height: 640 });
  await context.close();
});

test("an inline script added to the page does not run, and eval is refused", async () => {
  const { context, page } = await open_page({ label: "main" });
  await page.locator(".app").waitFor();
  const outcome = await page.evaluate(async () => {
    const w = window as unknown as { __inline_ran?: boolean };
    const script = document.createElement("script");
    script.textContent = "window.__inline_ran = true;";
    document.body.append(script);
    const holder = document.createElement("div");
    holder.innerHTML = '<img src="x" onerror="window.__inline_ran = true">';
    document.body.append(holder);
    await new Promise((resolve) => setTimeout(resolve, 200));
    let evaluated = "ran";
    try {
      (0, eval)("1");
    } catch (e) {
      evaluated = (e as Error).name;
    }
    return { inline: w.__inline_ran === true, evaluated };
  });
  expect(outcome).toEqual({ inline: false, evaluated: "EvalError" });
  await context.close();
});
