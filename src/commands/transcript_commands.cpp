/*
 * Turns the app layer's transcript operations into command results. Each function makes one app
 * call and passes its outcome through one of two helpers, chosen by whether the call yields a view
 * object or text already written. A failure becomes the error's message, so the app's error types
 * go no further.
 */
#include "commands/transcript_commands.h"

#include "app/transcript_view.h"

namespace sorvenda::commands {

namespace {

// For calls that yield a view object, which is written as JSON here. Any error type with a
// `message()` fits.
template <class Error>
TextCommandResult view_or_refusal(std::expected<app::TranscriptView, Error> view) {
    if (!view)
        return std::unexpected(view.error().message());
    return JsonText{app::transcript_view_json(*view)};
}

// For calls that yield finished JSON text behind a shared pointer.
template <class Error>
TextCommandResult text_or_refusal(std::expected<std::shared_ptr<const std::string>, Error> text) {
    if (!text)
        return std::unexpected(text.error().message());
    // Moves the pointer on, leaving the text where it is.
    return JsonText{std::move(*text)};
}

}  // namespace

TextCommandResult get_transcript(const app::CoreState& core, std::int64_t meeting_id) {
    return text_or_refusal(app::transcript_view_text(core, meeting_id));
}

TextCommandResult edit_transcript_line(const app::CoreState& core, std::int64_t meeting_id,
                                       std::uint64_t position, std::string text) {
    return text_or_refusal(app::edit_line_text_json(core, meeting_id, position, text));
}

TextCommandResult restore_transcript_line(const app::CoreState& core, std::int64_t meeting_id,
                                          std::uint64_t position) {
    return text_or_refusal(app::restore_transcript_line_json(core, meeting_id, position));
}

TextCommandResult set_speaker_name(const app::CoreState& core, std::int64_t meeting_id,
                                   transcript::Speaker speaker, std::string name) {
    return view_or_refusal(app::save_speaker_name(core, meeting_id, speaker, name));
}

TextCommandResult merge_speakers(const app::CoreState& core, std::int64_t meeting_id,
                                 transcript::Speaker from, transcript::Speaker into) {
    return view_or_refusal(app::merge_speaker_lines(core, meeting_id, from, into));
}

TextCommandResult unmerge_speakers(const app::CoreState& core, std::int64_t meeting_id) {
    return view_or_refusal(app::undo_speaker_merge(core, meeting_id));
}

}  // namespace sorvenda::commands
