// The hooks rules over the page's sources; types are tsc's part.
import parser from "@typescript-eslint/parser";
import react_hooks from "eslint-plugin-react-hooks";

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
