# sorvenda_page_build(OUTPUT_DIR <folder> OUT_VAR <var>)
# Builds the page from web/ into <folder> (one index.html, one hashed .js and .css under assets/)
# when its sources change; installs its packages first (web/scripts/install-deps: `npm ci` once per
# lock file, cached outside the clone). Sets <var> to the built document, the file that the
# embedding depends on.
# Everything the page's tools write goes below the build folder: nothing is written into web/.
# SORVENDA_PAGE_PACKAGES is the link to the packages' install, SORVENDA_PAGE_CONFIG the folder of
# the configs the tools are given (the page's tests use both).
function(sorvenda_page_build)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR;OUT_VAR" "" ${ARGN})
  find_program(SORVENDA_NPM npm REQUIRED)
  find_program(SORVENDA_NODE node REQUIRED)
  set(web ${PROJECT_SOURCE_DIR}/web)
  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${web}/src/*)
  list(FILTER page_sources EXCLUDE REGEX "\\.test\\.tsx?$")
  set(config_files ${web}/index.html ${web}/package.json ${web}/vite.config.ts
                   ${web}/scripts/page_packages.ts ${web}/tsconfig.json ${web}/scripts/check-size.mjs)

  set(packages ${CMAKE_BINARY_DIR}/page-packages)
  set(config ${CMAKE_BINARY_DIR}/page-config)
  set(SORVENDA_PAGE_PACKAGES ${packages} CACHE INTERNAL "Link to the page's installed packages")
  set(SORVENDA_PAGE_CONFIG ${config} CACHE INTERNAL "Folder of the configs of the page's tools")
  # Vite and Vitest write a bundled copy of a config beside the file they load: they load these,
  # which take the page's own config from web/, so that the copy is written here.
  foreach(name IN ITEMS vite.config vitest.config vitest.page.config)
    file(CONFIGURE OUTPUT ${config}/${name}.mjs
         CONTENT "export { default } from \"${web}/${name}.ts\";\n")
  endforeach()
  # TypeScript looks for packages only in node_modules folders above each source file.
  file(CONFIGURE OUTPUT ${config}/tsconfig.json CONTENT [[{
  "extends": "${web}/tsconfig.json",
  "compilerOptions": {
    "paths": { "*": ["${packages}/node_modules/@types/*", "${packages}/node_modules/*"] },
    "typeRoots": ["${packages}/node_modules/@types"]
  }
}
]])

  set(packages_stamp ${CMAKE_CURRENT_BINARY_DIR}/page-packages.stamp)
  add_custom_command(
    OUTPUT ${packages_stamp}
    COMMAND ${web}/scripts/install-deps ${packages} ${packages_stamp}
    DEPENDS ${web}/package-lock.json ${web}/scripts/install-deps
    COMMENT "Installing the page's packages"
    VERBATIM)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT_DIR}/index.html
    COMMAND ${CMAKE_COMMAND} -E env SORVENDA_PAGE_PACKAGES=${packages}
            ${SORVENDA_NODE} ${packages}/node_modules/vite/bin/vite.js build --logLevel warn
            --config ${config}/vite.config.mjs --outDir ${ARG_OUTPUT_DIR} --emptyOutDir
    COMMAND ${SORVENDA_NODE} ${web}/scripts/check-size.mjs ${ARG_OUTPUT_DIR}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${packages_stamp} ${page_sources} ${config_files}
    COMMENT "Building the page"
    VERBATIM)
  set(${ARG_OUT_VAR} ${ARG_OUTPUT_DIR}/index.html PARENT_SCOPE)
endfunction()
