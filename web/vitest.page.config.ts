import { defineConfig } from "vitest/config";

// The page in Chromium: one browser per file, files one after another (the machine is shared).
export default defineConfig({
  test: {
    include: ["tests/page/**/*.test.ts"],
    environment: "node",
    // The packages folder is shared between clones: nothing is written into it.
    cache: false,
    fileParallelism: false,
    // Every picture of a view is also checked with axe, twice (light and dark).
    testTimeout: 90_000,
    hookTimeout: 60_000,
  },
});
