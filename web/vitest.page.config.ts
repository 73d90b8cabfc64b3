import { defineConfig } from "vitest/config";

// The page in Chromium: one browser per file, files one after another (the machine is shared).
export default defineConfig({
  test: {
    include: ["tests/page/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
