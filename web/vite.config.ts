import { defineConfig } from "vite";

// One document, one script and one style sheet, content-hashed: the executable embeds exactly
// these three files.
export default defineConfig({
  publicDir: false,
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
});
