// Fails the build when the output is not one document, one script and one style sheet with
// content-hashed names, or when the script outgrows its budget; prints the sizes either way.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

const scriptBudgetBytes = 350 * 1024;
const dist = process.argv[2] ?? "dist";

const files = [];
const walk = (folder, prefix) => {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) walk(path, `${prefix}${name}/`);
    else files.push(`${prefix}${name}`);
  }
};
walk(dist, "/");

const problems = [];
const scripts = files.filter((f) => /^\/assets\/index-[A-Za-z0-9_-]{8}\.js$/.test(f));
const sheets = files.filter((f) => /^\/assets\/index-[A-Za-z0-9_-]{8}\.css$/.test(f));
if (files.length !== 3 || !files.includes("/index.html") || scripts.length !== 1 || sheets.length !== 1) {
  problems.push(`expected /index.html and one hashed .js and .css under /assets/, found ${files.join(", ")}`);
}
const html = files.includes("/index.html") ? readFileSync(join(dist, "index.html"), "utf8") : "";
for (const key of [...scripts, ...sheets]) {
  if (!html.includes(`"${key}"`)) problems.push(`index.html does not name ${key}`);
}
for (const key of scripts) {
  const size = statSync(join(dist, key)).size;
  console.log(`page script ${key}: ${(size / 1024).toFixed(1)} KB of ${scriptBudgetBytes / 1024} KB`);
  if (size > scriptBudgetBytes) problems.push(`${key} is ${size} bytes, over ${scriptBudgetBytes}`);
}
for (const key of sheets) {
  console.log(`page style sheet ${key}: ${(statSync(join(dist, key)).size / 1024).toFixed(1)} KB`);
}
if (problems.length > 0) {
  for (const p of problems) console.error(`page build: ${p}`);
  process.exit(1);
}
