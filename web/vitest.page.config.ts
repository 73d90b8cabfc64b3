import { fileURLToPath } from "node:url";
import type { ViteUserConfig } from "vitest/config";
import { page_packages } from "./scripts/page_packages";
import { limits } from "./tests/page/limits";

// The page in Chromium: one browser per file, two files at a time (a file mostly waits on its
// browser and harness, so two keep two cores busy).
export default {
  root: fileURLToPath(new URL(".", import.meta.url)),
  plugins: [page_packages()],
  test: {
    include: ["tests/page/**/*.test.ts"],
    environment: "node",
    // The packages folder is shared between clones: nothing is written into it.
    cache: false,
    fileParallelism: true,
    minWorkers: 1,
    maxWorkers: 2,
    testTimeout: limits.test_ms,
    hookTimeout: limits.hook_ms,
    expect: { poll: { timeout: limits.wait_ms } },
  },
} satisfies ViteUserConfig;
