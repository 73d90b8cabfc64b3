# sorvenda_page_build(OUTPUT_DIR <folder> OUT_VAR <var>)
# Builds the page from web/ into <folder> (one index.html, one hashed .js and .css under assets/)
# when its sources change; installs its packages first (web/scripts/install-deps: `npm ci` once per
# lock file, cached outside the clone). Sets <var> to the built document, the file that the
# embedding depends on.
function(sorvenda_page_build)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR;OUT_VAR" "" ${ARGN})
  find_program(SORVENDA_NPM npm REQUIRED)
  find_program(SORVENDA_NODE node REQUIRED)
  set(web ${PROJECT_SOURCE_DIR}/web)
  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${web}/src/*)
  list(FILTER page_sources EXCLUDE REGEX "\\.test\\.tsx?$")
  set(config_files ${web}/index.html ${web}/package.json ${web}/vite.config.ts
                   ${web}/tsconfig.json ${web}/scripts/check-size.mjs)

  set(packages_stamp ${CMAKE_CURRENT_BINARY_DIR}/page-packages.stamp)
  add_custom_command(
    OUTPUT ${packages_stamp}
    COMMAND ${web}/scripts/install-deps ${packages_stamp}
    DEPENDS ${web}/package-lock.json ${web}/scripts/install-deps
    COMMENT "Installing the page's packages"
    VERBATIM)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT_DIR}/index.html
    COMMAND ${SORVENDA_NODE} node_modules/vite/bin/vite.js build --logLevel warn
            --outDir ${ARG_OUTPUT_DIR} --emptyOutDir
    COMMAND ${SORVENDA_NODE} scripts/check-size.mjs ${ARG_OUTPUT_DIR}
    WORKING_DIRECTORY ${web}
    DEPENDS ${packages_stamp} ${page_sources} ${config_files}
    COMMENT "Building the page"
    VERBATIM)
  set(${ARG_OUT_VAR} ${ARG_OUTPUT_DIR}/index.html PARENT_SCOPE)
endfunction()
