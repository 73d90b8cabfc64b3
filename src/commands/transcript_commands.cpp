#include "commands/transcript_commands.h"

#include <nlohmann/json.hpp>

#include "app/transcript_view.h"

namespace sorvenda::commands {

namespace {

CommandResult view_or_refusal(std::expected<app::TranscriptView, app::TranscriptEditError> view) {
    if (!view)
        return std::unexpected(view.error().message());
    return app::serialize_transcript_view(*view);
}

}  // namespace

CommandResult get_transcript(const app::CoreState& core, std::int64_t meeting_id) {
    auto view = app::build_transcript_view(core, meeting_id);
    if (!view)
        return std::unexpected(view.error().message());
    return app::serialize_transcript_view(*view);
}

CommandResult edit_transcript_line(const app::CoreState& core, std::int64_t meeting_id,
                                   std::uint64_t position, std::string text) {
    return view_or_refusal(app::edit_line_text(core, meeting_id, position, text));
}

CommandResult restore_transcript_line(const app::CoreState& core, std::int64_t meeting_id,
                                      std::uint64_t position) {
    return view_or_refusal(app::restore_transcript_line(core, meeting_id, position));
}

CommandResult set_speaker_name(const app::CoreState& core, std::int64_t meeting_id,
                               transcript::Speaker speaker, std::string name) {
    return view_or_refusal(app::save_speaker_name(core, meeting_id, speaker, name));
}

CommandResult merge_speakers(const app::CoreState& core, std::int64_t meeting_id,
                             transcript::Speaker from, transcript::Speaker into) {
    return view_or_refusal(app::merge_speaker_lines(core, meeting_id, from, into));
}

CommandResult unmerge_speakers(const app::CoreState& core, std::int64_t meeting_id) {
    return view_or_refusal(app::undo_speaker_merge(core, meeting_id));
}

}  // namespace sorvenda::commands
