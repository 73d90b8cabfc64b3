import { fileURLToPath } from "node:url";
import type { ViteUserConfig } from "vitest/config";
import { page_packages } from "./scripts/page_packages";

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
    // Every picture of a view is also checked with axe, twice (light and dark).
    testTimeout: 90_000,
    hookTimeout: 60_000,
    // A polled answer on two loaded cores (beside the builds) may take a few of the page's own
    // one-second polls to show.
    expect: { poll: { timeout: 5_000 } },
  },
} satisfies ViteUserConfig;
