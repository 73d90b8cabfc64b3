#include "commands/search_commands.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/meeting_workers.h"
#include "app/transcript_view.h"
#include "store/meeting_search.h"
#include "store/meetings.h"
#include "store/transcript_lines.h"

namespace sorvenda::commands {
namespace {

// The meeting's lines as every reader sees them: the stored lines, else those the transcript
// readers assemble, as for a failed meeting from its stage results.
std::expected<void, store::StoreError> read_search_lines(const app::CoreState& core,
                                                         store::LineTextReader& reader,
                                                         std::int64_t meeting_id,
                                                         search::LineTexts& out) {
    if (auto read = reader.read(meeting_id, out); !read || !out.empty())
        return read;
    reader.end_read();
    auto lines = app::meeting_transcript_lines(core, meeting_id);
    if (!lines)
        return std::unexpected(std::move(lines.error()));
    out.clear();
    for (const auto& line : *lines)
        out.add(line.text, line.start_ms);
    return {};
}

// The lines of a run's meetings as read_search_lines gives each.
std::optional<std::pair<std::size_t, store::StoreError>> read_many_search_lines(
    const app::CoreState& core, store::LineTextReader& reader,
    std::span<const std::int64_t> meeting_ids, std::vector<search::LineTexts>& out) {
    if (auto read = reader.read_many(meeting_ids, out); !read)
        return std::pair(std::size_t{0}, std::move(read.error()));
    bool ended = false;
    for (std::size_t k = 0; k < meeting_ids.size(); ++k) {
        if (!out[k].empty())
            continue;
        if (!ended) {
            reader.end_read();
            ended = true;
        }
        auto lines = app::meeting_transcript_lines(core, meeting_ids[k]);
        if (!lines)
            return std::pair(k, std::move(lines.error()));
        for (const auto& line : *lines)
            out[k].add(line.text, line.start_ms);
    }
    return std::nullopt;
}

}  // namespace

TextCommandResult search_meetings(const app::CoreState& core, std::string query) {
    auto meetings = store::read_meetings(core.store);
    if (!meetings)
        return std::unexpected(meetings.error().message());
    for (auto& meeting : *meetings)
        meeting = app::attach_schedule_label(core, std::move(meeting));
    const store::LineTextsReaders readers = [&core]() -> store::LineTextsReader {
        auto reader = std::make_shared<store::LineTextReader>(core.store);
        return {[&core, reader](std::int64_t meeting_id, search::LineTexts& out) {
                    return read_search_lines(core, *reader, meeting_id, out);
                },
                [reader](const std::function<void()>& reads) { reader->in_one_read(reads); },
                [&core, reader](std::span<const std::int64_t> meeting_ids,
                                std::vector<search::LineTexts>& out) {
                    return read_many_search_lines(core, *reader, meeting_ids, out);
                }};
    };
    auto found = store::run_meeting_search(core.store, std::move(*meetings), query, readers);
    if (!found)
        return std::unexpected(found.error().message());
    return JsonText{store::meeting_hits_json(*found)};
}

}  // namespace sorvenda::commands
