#include "commands/search_commands.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "app/meeting_workers.h"
#include "app/transcript_view.h"
#include "store/meeting_search.h"
#include "store/meetings.h"

namespace sorvenda::commands {

CommandResult search_meetings(const app::CoreState& core, std::string query) {
    auto meetings = store::read_meetings(core.store);
    if (!meetings)
        return std::unexpected(meetings.error().message());
    for (auto& meeting : *meetings)
        meeting = app::attach_schedule_label(core, std::move(meeting));
    const store::LineReader read_lines = [&core](std::int64_t meeting_id) {
        return app::meeting_transcript_lines(core, meeting_id);
    };
    auto found = store::run_meeting_search(core.store, std::move(*meetings), query, read_lines);
    if (!found)
        return std::unexpected(found.error().message());
    auto out = nlohmann::ordered_json::array();
    for (const auto& hits : *found)
        out.push_back(store::serialize_meeting_hits(hits));
    return out;
}

}  // namespace sorvenda::commands
