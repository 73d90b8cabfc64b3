# Every outside library, found once; modules link the imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)

if(SORVENDA_TESTS)
  find_package(GTest REQUIRED)
endif()
if(SORVENDA_BENCH AND NOT SORVENDA_CONCURRENCY_ONLY)
  find_package(benchmark REQUIRED)
endif()

# Audio libraries: only where a folder asks for them.
macro(sorvenda_require_webrtc_apm)
  if(NOT TARGET PkgConfig::WEBRTC_APM)
    pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET GLOBAL webrtc-audio-processing)
  endif()
endmacro()
macro(sorvenda_require_ffmpeg)
  if(NOT TARGET PkgConfig::FFMPEG)
    pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libavutil)
  endif()
endmacro()

# Loopback HTTP server: the shell's "meeting-audio" server and the tests' fake servers.
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)

# Window shell: only the shell and the application context ask for these.
macro(sorvenda_require_gtk)
  if(NOT TARGET PkgConfig::GTK)
    pkg_check_modules(GTK REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0 webkit2gtk-4.1
                      ayatana-appindicator3-0.1 keybinder-3.0)
  endif()
endmacro()
macro(sorvenda_require_notify)
  if(NOT TARGET PkgConfig::NOTIFY)
    pkg_check_modules(NOTIFY REQUIRED IMPORTED_TARGET GLOBAL libnotify)
  endif()
endmacro()
macro(sorvenda_require_brotli)
  if(NOT TARGET PkgConfig::BROTLI)
    pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc libbrotlidec)
  endif()
endmacro()
