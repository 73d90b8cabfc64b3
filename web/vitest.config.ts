import { defineConfig } from "vitest/config";

// Dates are shown in local time: the tables are written for Japan.
process.env.TZ = "Asia/Tokyo";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // The packages folder is shared between clones: nothing is written into it.
    cache: false,
  },
});
