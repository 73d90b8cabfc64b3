import { fileURLToPath } from "node:url";
import type { ViteUserConfig } from "vitest/config";
import { page_packages } from "./scripts/page_packages";

// Dates are shown in local time: the tables are written for Japan.
process.env.TZ = "Asia/Tokyo";

export default {
  root: fileURLToPath(new URL(".", import.meta.url)),
  plugins: [page_packages()],
  esbuild: { jsx: "automatic" },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // The packages folder is shared between clones: nothing is written into it.
    cache: false,
  },
} satisfies ViteUserConfig;
