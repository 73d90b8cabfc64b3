// Texts from the core (transcripts, minutes, names, error texts) are shown as text: no part of the
// page turns a text into markup.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, test } from "vitest";

const source_root = fileURLToPath(new URL("..", import.meta.url));

function page_sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return page_sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

test("no page source writes markup from text", () => {
  const markup = /dangerouslySetInnerHTML|\.innerHTML|\.outerHTML|insertAdjacentHTML|document\.write|createContextualFragment|DOMParser/;
  const offenders = page_sources(source_root).filter((file) => markup.test(readFileSync(file, "utf8")));
  expect(offenders).toEqual([]);
});
