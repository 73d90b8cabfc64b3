#pragma once
// The transcript view timed as the page asks for it, for the benchmarks over a filled core.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/core_state.h"
#include "archive_shapes.h"
#include "commands/transcript_commands.h"
#include "core_support.h"

namespace sorvenda::bench {

// A core of its own over the archive of `shape`; null when it could not be filled or opened.
inline std::shared_ptr<app::CoreState> archive_core(const ArchiveShape& shape) {
    const auto file = archive_file(shape);
    return file.empty() ? nullptr : open_core(file.parent_path(), file.filename().string());
}

// Times the view of `meeting`. With a `neighbour`, the reads alternate between the two, so that the
// one view the store keeps never answers them and each is built; without, the kept view answers
// after the first. The reply's size is its counter.
inline void time_get_transcript(benchmark::State& state,
                                const std::shared_ptr<app::CoreState>& core, std::int64_t meeting,
                                std::optional<std::int64_t> neighbour = std::nullopt) {
    if (!core) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    std::size_t bytes = 0;
    bool turn = false;
    for (auto _ : state) {
        turn = !turn;
        auto view = commands::get_transcript(*core, turn || !neighbour ? meeting : *neighbour);
        if (!view) {
            state.SkipWithError("the view failed");
            return;
        }
        bytes = view->text->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

}  // namespace sorvenda::bench
