# sorvenda_embed_assets(<target> DIR <folder> ICON <png> OUTPUT <cpp> [BUILT_BY <file>])
# Generates <cpp> with every file of <folder> brotli-compressed (keyed by its path from <folder>
# with a leading "/") and <png> as the default window icon, and adds it to <target>.
# BUILT_BY: <folder> is written by the build, and <file> is the output of the command that writes
# it (its names are not known when CMake runs).
# Needs the host tool target sorvenda-embed-assets.
function(sorvenda_embed_assets target)
  cmake_parse_arguments(ARG "" "DIR;ICON;OUTPUT;BUILT_BY" "" ${ARGN})
  if(NOT ARG_DIR OR NOT ARG_ICON OR NOT ARG_OUTPUT)
    message(FATAL_ERROR "sorvenda_embed_assets: DIR, ICON and OUTPUT are required")
  endif()
  if(NOT TARGET sorvenda-embed-assets)
    message(FATAL_ERROR "sorvenda_embed_assets: the tool target sorvenda-embed-assets is missing")
  endif()

  if(ARG_BUILT_BY)
    add_custom_command(
      OUTPUT "${ARG_OUTPUT}"
      COMMAND sorvenda-embed-assets "${ARG_DIR}" "${ARG_ICON}" "${ARG_OUTPUT}"
      DEPENDS sorvenda-embed-assets "${ARG_BUILT_BY}" "${ARG_ICON}"
      COMMENT "Embedding the page from ${ARG_DIR}"
      VERBATIM)
    target_sources(${target} PRIVATE "${ARG_OUTPUT}")
    return()
  endif()

  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${ARG_DIR}/*")
  # A removed file changes no input's time; the list file, rewritten only when the list changes,
  # makes the command run again then too.
  set(list_file "${ARG_OUTPUT}.files")
  string(REPLACE ";" "\n" listing "${page_files}")
  set(previous "")
  if(EXISTS "${list_file}")
    file(READ "${list_file}" previous)
  endif()
  if(NOT previous STREQUAL listing)
    file(WRITE "${list_file}" "${listing}")
  endif()

  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND sorvenda-embed-assets "${ARG_DIR}" "${ARG_ICON}" "${ARG_OUTPUT}"
    DEPENDS sorvenda-embed-assets ${page_files} "${ARG_ICON}" "${list_file}"
    COMMENT "Embedding the page from ${ARG_DIR}"
    VERBATIM)
  target_sources(${target} PRIVATE "${ARG_OUTPUT}")
endfunction()
