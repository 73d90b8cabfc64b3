// The page's packages live outside the checkout: the build installs them in a cache and names the
// folder that holds them (its package.json beside its node_modules) in SORVENDA_PAGE_PACKAGES.
// Without it, the usual node_modules lookup from the importing file applies.
import { realpathSync } from "node:fs";
import { join } from "node:path";
import type { Plugin } from "vite";

// Vite loads a config's bare imports from beside the config, where there are no packages: the
// configs import nothing at run time but this file (types only from the packages).
export function page_packages(): Plugin {
  const given = process.env.SORVENDA_PAGE_PACKAGES;
  const folder = given ? realpathSync(given) : null;
  return {
    name: "page-packages",
    enforce: "pre",
    async resolveId(source, importer, options) {
      const bare = /^[\w@]/.test(source) && !source.includes(":");
      if (folder === null || !bare || importer?.startsWith(`${folder}/`)) return null;
      // As if the packages' own package.json imported it: their exports and conditions apply.
      return this.resolve(source, join(folder, "package.json"), { ...options, skipSelf: true });
    },
  };
}
