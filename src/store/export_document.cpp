/*
 * Collects what an export of one meeting needs into a single ExportDocument. load_export_document
 * fetches the lines and passes them on to gather_export_document, which makes the store reads one
 * by one and returns the first error it meets. An unknown meeting leaves the gathering as an empty
 * optional inside a successful result, and the outer function turns that into MeetingNotFound.
 */
#include "store/export_document.h"

#include <utility>

#include "meeting_core/bookmark/bookmark.h"
#include "meeting_core/minutes/minutes_view.h"
#include "store/bookmarks.h"
#include "store/dictionary_changes.h"
#include "store/file_name_settings.h"
#include "store/kept_dictionary.h"
#include "store/meetings.h"
#include "store/minutes_rows.h"
#include "store/speaker_names.h"

namespace sorvenda::store {

std::expected<std::optional<exports::ExportDocument>, StoreError> gather_export_document(
    const MeetingStore& store, ports::Clock& clock, std::int64_t meeting_id,
    std::vector<transcript::TranscriptLine> lines) {
    auto meeting = read_meeting(store, meeting_id);
    if (!meeting)
        return std::unexpected(std::move(meeting.error()));
    // The check above is for a read that failed; this one is for a read that succeeded and found
    // no such meeting.
    if (!*meeting)
        return std::nullopt;
    auto bookmarks = read_bookmarks(store, meeting_id);
    if (!bookmarks)
        return std::unexpected(std::move(bookmarks.error()));
    exports::ExportDocument document;
    // Has to run before the correction below, which moves the lines away. Bookmarks are therefore
    // matched against the uncorrected lines.
    document.marked_lines = bookmark::bookmark_lines(lines, *bookmarks);
    auto matcher = kept_dictionary_matcher(store);
    if (!matcher)
        return std::unexpected(std::move(matcher.error()));
    document.lines = dictionary::correct_lines_in_place(std::move(lines), **matcher);
    document.utc_offset = clock.utc_offset();
    auto names = read_speaker_names(store, meeting_id);
    if (!names)
        return std::unexpected(std::move(names.error()));
    auto file_name = read_file_name_settings(store);
    if (!file_name)
        return std::unexpected(std::move(file_name.error()));
    auto minutes = read_minutes(store, meeting_id);
    if (!minutes)
        return std::unexpected(std::move(minutes.error()));
    if (*minutes) {
        // Needs the speaker names, so it comes before they are moved into the document. A meeting
        // without minutes leaves document.minutes as it was constructed.
        document.minutes = minutes::build_minutes_view((*minutes)->content, (*minutes)->format,
                                                       (*minutes)->hand_edited, *names);
    }
    document.title = std::move((*meeting)->title);
    document.file_name = std::move(*file_name);
    document.speaker_names = std::move(*names);
    document.started_at = (*meeting)->started_at;
    document.duration_seconds = (*meeting)->duration_seconds;
    return document;
}

std::expected<exports::ExportDocument, ExportError> load_export_document(
    const MeetingStore& store, ports::Clock& clock, std::int64_t meeting_id,
    const LineReader& read_lines) {
    // Runs before the meeting is looked up, so a reader that fails for an unknown id gives Store,
    // not MeetingNotFound.
    auto lines = read_lines(meeting_id);
    if (!lines)
        return std::unexpected(ExportError::store(std::move(lines.error())));
    auto document = gather_export_document(store, clock, meeting_id, std::move(*lines));
    if (!document)
        return std::unexpected(ExportError::store(std::move(document.error())));
    if (!*document)
        return std::unexpected(ExportError::of(ExportError::Kind::MeetingNotFound));
    // One dereference reaches the optional, the second the document. Without the explicit move the
    // document would be copied.
    return std::move(**document);
}

}  // namespace sorvenda::store
