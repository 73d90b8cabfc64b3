import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Plugin, UserConfig } from "vite";
import { page_packages } from "./scripts/page_packages";

// The window icon as the document's own icon, inside the document, so that no browser asks for
// /favicon.ico (which nothing serves).
const document_icon: Plugin = {
  name: "document-icon",
  transformIndexHtml: () => [
    {
      tag: "link",
      attrs: {
        rel: "icon",
        type: "image/png",
        href: `data:image/png;base64,${readFileSync(new URL("../resources/icons/32x32.png", import.meta.url)).toString("base64")}`,
      },
      injectTo: "head",
    },
  ],
};

// One document, one script and one style sheet, content-hashed: the executable embeds exactly
// these three files.
export default {
  root: fileURLToPath(new URL(".", import.meta.url)),
  publicDir: false,
  plugins: [page_packages(), document_icon],
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    cssCodeSplit: false,
    sourcemap: false,
    // Images (the title bar's icon) travel inside the script as data URLs; nothing else is inlined.
    assetsInlineLimit: (file: string) => file.endsWith(".png"),
    // The polyfill would be an extra script; WebKitGTK and Chromium both preload modules.
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
} satisfies UserConfig;
