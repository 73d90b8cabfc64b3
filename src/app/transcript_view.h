#pragma once
// The transcript tab of a meeting: its lines with speakers, the bookmarks with the line each
// belongs to, the dictionary's reading of every line, the names given to speakers and the last
// speaker merge; and the changes the user makes there (line texts, names, merges), each refused
// with a TranscriptEditError text.
//
// Every operation runs on the calling thread and takes the store's lock per store call; merge and
// undo hold the processing slot's lock around the store change, so that no job of the meeting
// starts meanwhile, and release it before the view is built.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core_state.h"
#include "app/line_readings.h"
#include "meeting_core/transcript/line.h"
#include "meeting_core/transcript/speaker.h"
#include "store/changes.h"
#include "store/speaker_names.h"
#include "store/store_error.h"

namespace sorvenda::app {

inline constexpr std::size_t kMaxLineTextChars = 2000;
inline constexpr std::size_t kMaxSpeakerNameChars = 30;

struct BookmarkLine {
    std::uint64_t at_ms = 0;
    std::optional<std::size_t> line;  // none when the transcript has no lines

    friend bool operator==(const BookmarkLine&, const BookmarkLine&) = default;
};

struct TranscriptView {
    std::vector<transcript::TranscriptLine> lines;
    // Per line: the position it is stored at, by which it is edited (gaps stay where another
    // program deleted a line); its index for lines assembled from the stage caches.
    std::vector<std::int64_t> positions;
    std::vector<BookmarkLine> bookmarks;
    std::vector<std::vector<TidiedPiece>> tidied;  // one entry per line
    transcript::SpeakerNames speaker_names;
    bool audio_available = false;
    std::int64_t edited_count = 0;
    std::optional<store::LastMerge> last_merge;
    // A failed meeting's lines were assembled after its voice grouping had finished. With one
    // voice group found no line names a group, yet the voice was grouped.
    bool voice_grouped = false;

    friend bool operator==(const TranscriptView&, const TranscriptView&) = default;
};

class TranscriptEditError {
  public:
    enum class Kind {
        EmptyText,
        TextTooLong,
        LineNotFound,
        NotCompleted,
        SpeakerNotFound,
        RebuildRunning,
        NoMergeToUndo,
        Store,
    };

    static TranscriptEditError of(Kind kind) { return TranscriptEditError(kind, std::nullopt); }
    static TranscriptEditError store(store::StoreError error) {
        return TranscriptEditError(Kind::Store, std::move(error));
    }

    Kind kind() const { return kind_; }
    std::string message() const;

    bool operator==(const TranscriptEditError&) const = default;

  private:
    TranscriptEditError(Kind kind, std::optional<store::StoreError> error)
        : kind_(kind), store_(std::move(error)) {}
    Kind kind_;
    std::optional<store::StoreError> store_;
};

// The transcript as every reader sees it: the stored lines, or for a failed meeting without
// stored lines the lines assembled from its stage caches (not stored); empty otherwise.
std::expected<std::vector<transcript::TranscriptLine>, store::StoreError> meeting_transcript_lines(
    const CoreState& core, std::int64_t meeting_id);

// The line a bookmark at `at_ms` belongs to, over lines in position order: the newest line that
// started at or before it and still runs, else the last one that started before it, else line 0.
std::optional<std::size_t> bookmark_line(const std::vector<transcript::TranscriptLine>& lines,
                                         std::uint64_t at_ms);

// An unknown meeting gives the empty view.
std::expected<TranscriptView, store::StoreError> build_transcript_view(const CoreState& core,
                                                                       std::int64_t meeting_id);

// Line breaks become blanks, then the text is trimmed; refused when empty or over 2000
// characters.
std::expected<std::string, TranscriptEditError> check_line_text(std::string_view text);
// Line breaks become blanks; trimmed, cut to 30 characters and trimmed again; none when empty.
std::optional<std::string> tidy_speaker_name(std::string_view text);

std::expected<TranscriptView, TranscriptEditError> edit_line_text(const CoreState& core,
                                                                  std::int64_t meeting_id,
                                                                  std::uint64_t position,
                                                                  std::string_view text);
std::expected<TranscriptView, TranscriptEditError> restore_transcript_line(const CoreState& core,
                                                                           std::int64_t meeting_id,
                                                                           std::uint64_t position);
// Any speaker may be named, whether it has lines or not; an empty name removes the name.
std::expected<TranscriptView, TranscriptEditError> save_speaker_name(const CoreState& core,
                                                                     std::int64_t meeting_id,
                                                                     transcript::Speaker speaker,
                                                                     std::string_view name);
// Only one voice group into another.
std::expected<TranscriptView, TranscriptEditError> merge_speaker_lines(const CoreState& core,
                                                                       std::int64_t meeting_id,
                                                                       transcript::Speaker from,
                                                                       transcript::Speaker into);
std::expected<TranscriptView, TranscriptEditError> undo_speaker_merge(const CoreState& core,
                                                                      std::int64_t meeting_id);

// The compact JSON text {"lines" (each with its stored "position" last), "bookmarks", "tidied",
// "speaker_names", "audio_available", "edited_count", "last_merge", "voice_grouped"}, written
// without building a JSON value: a long meeting has thousands of lines.
std::string transcript_view_json(const TranscriptView& view);

// The view's text last written for the page, of one meeting, with where each line's parts stand
// in it: read again while its tables stand still, it is handed out as it is; a line saved next in
// that meeting, while nothing else was written to them, rewrites only its own parts and the few
// values after "tidied", so that a save in a meeting of hours costs about what one in a short
// meeting does. Only a view of stored lines is kept. Kept by the store
// (`store.kept<TranscriptViewKeeping>()`, store/kept.h).
struct TranscriptViewKeeping {
    // Everything build_transcript_view reads from the store.
    static constexpr store::Tables kTables = {
        store::Table::meetings,       store::Table::transcript_lines,
        store::Table::stage_segments, store::Table::stage_voice_spans,
        store::Table::speaker_names,  store::Table::minutes,
        store::Table::speaker_merges, store::Table::dictionary_entries,
        store::Table::bookmarks,
    };
    std::mutex mutex;  // held while the text is built or brought up; taken before the store lock
    std::optional<std::int64_t> meeting_id;  // none: nothing kept
    store::ChangeMarker marker;              // of kTables, read before the reads `text` is of
    std::shared_ptr<const dictionary::DictionaryMatcher> matcher;
    bool minutes_exist = false;
    bool audio_available = false;  // the recorded files are looked at again on every hand-out
    bool voice_grouped = false;
    std::vector<std::int64_t> positions;  // per line: its stored position, ascending
    std::vector<char> changed;            // per line: counted in edited_count
    std::int64_t edited_count = 0;
    std::shared_ptr<const std::string> text;
    // Per line: where its element of "lines" begins and ends in `text`, then its element of
    // "tidied".
    std::vector<std::array<std::size_t, 4>> parts;
    std::size_t tail = 0;  // where the text after the elements of "tidied" begins
    std::string speaker_names;
    std::string last_merge;
};

// transcript_view_json of build_transcript_view, kept for the next read and saved line.
std::expected<std::shared_ptr<const std::string>, store::StoreError> transcript_view_text(
    const CoreState& core, std::int64_t meeting_id);
// edit_line_text and restore_transcript_line, answered as transcript_view_json of the view after
// the change.
std::expected<std::shared_ptr<const std::string>, TranscriptEditError> edit_line_text_json(
    const CoreState& core, std::int64_t meeting_id, std::uint64_t position, std::string_view text);
std::expected<std::shared_ptr<const std::string>, TranscriptEditError> restore_transcript_line_json(
    const CoreState& core, std::int64_t meeting_id, std::uint64_t position);

}  // namespace sorvenda::app
