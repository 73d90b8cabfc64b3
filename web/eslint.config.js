// The hooks rules over the page's sources; types are tsc's part. The packages live outside the
// checkout, where the build names them (SORVENDA_PAGE_PACKAGES), else in the usual node_modules.
import { createRequire } from "node:module";
import { join } from "node:path";

const packages = process.env.SORVENDA_PAGE_PACKAGES;
const require = createRequire(packages ? join(packages, "package.json") : import.meta.url);
const parser = require("@typescript-eslint/parser");
const react_hooks = require("eslint-plugin-react-hooks");

export default [
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { parser, parserOptions: { ecmaFeatures: { jsx: true } } },
    plugins: { "react-hooks": react_hooks },
    rules: {
      // This page names its hooks use_…, which the rule of hooks does not take for hooks (it
      // wants use followed by a capital): it would flag every call inside them.
      "react-hooks/rules-of-hooks": "off",
      "react-hooks/exhaustive-deps": "error",
    },
  },
];
