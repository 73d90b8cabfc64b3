#pragma once
// The web context's custom schemes: the page's scheme serves the embedded asset table, and
// "meeting-audio" answers recorded voices. Main thread only, as WebKit calls them.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shell/shell_error.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace sorvenda::shell {

using BackgroundTask = std::move_only_function<void()>;

struct SchemeState {
    // The data folder for "meeting-audio"; none while the core is not there (answered 404).
    std::function<std::optional<std::filesystem::path>()> data_dir;
    // Runs a voice's reading off the main thread; an error when no worker takes it (answered 500).
    // Required.
    std::function<std::expected<void, ShellError>(BackgroundTask)> run_task;
    // Decompressed assets, filled on first request.
    std::map<std::string, std::string, std::less<>> page_files;
};

// Registers both schemes on `context` as secure and CORS-enabled, answered from `state`, which
// must outlive the context.
void register_schemes(WebKitWebContext* context, SchemeState& state);

}  // namespace sorvenda::shell
