/*
 * Gathers a meeting's transcript from the store into a view, writes that view as JSON text, and
 * carries out edits to line texts, speaker names and speaker merges. A successful edit answers
 * with the transcript as it stands afterwards. The functions that answer with shared text work on
 * one kept TranscriptViewKeeping: the last text, the offsets of its parts and the change marker it
 * was true for. A repeated read hands that text out, a line edit replaces just that line's parts
 * in it, and a marker that does not match leads to a full build. The keeping's mutex is held from
 * before the marker is read or the line is written until text, offsets and marker agree again.
 */
#include "app/transcript_view.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/line_changes.h"
#include "app/line_readings.h"
#include "base/json_text.h"
#include "base/strict_json.h"
#include "base/unicode.h"
#include "meeting_core/dictionary/matcher.h"
#include "processing/stages.h"
#include "recording_files/playback.h"
#include "recording_files/recording_files.h"
#include "store/bookmarks.h"
#include "store/kept.h"
#include "store/kept_dictionary.h"
#include "store/minutes_rows.h"
#include "store/stage_caches.h"
#include "store/status_transitions.h"
#include "store/transcript_lines.h"

namespace sorvenda::app {

namespace {

using Kind = TranscriptEditError::Kind;
using transcript::TranscriptLine;

// Each break byte becomes one blank, so "a\r\nb" gets two blanks between its letters and the
// length in bytes stays the same.
std::string blanks_for_line_breaks(std::string_view text) {
    std::string out(text);
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return out;
}

std::unexpected<TranscriptEditError> refusal(Kind kind) {
    return std::unexpected(TranscriptEditError::of(kind));
}

std::unexpected<TranscriptEditError> store_refusal(store::StoreError error) {
    return std::unexpected(TranscriptEditError::store(std::move(error)));
}

// Runs after a write has gone through, so a Store error from here comes from reading the view
// back, not from the edit itself.
std::expected<TranscriptView, TranscriptEditError> view_after_change(const CoreState& core,
                                                                     std::int64_t meeting_id) {
    auto view = build_transcript_view(core, meeting_id);
    if (!view)
        return store_refusal(std::move(view.error()));
    return std::move(*view);
}

// Why a line write saved nothing, or nothing when it saved.
std::optional<std::unexpected<TranscriptEditError>> line_write_refusal(
    std::expected<store::LineEditOutcome, store::StoreError>& written) {
    if (!written)
        return store_refusal(std::move(written.error()));
    // The switch has no default case, so a compiler can warn when an outcome is added without an
    // answer here.
    switch (*written) {
        case store::LineEditOutcome::Saved:
            return std::nullopt;
        case store::LineEditOutcome::NotCompleted:
            return refusal(Kind::NotCompleted);
        case store::LineEditOutcome::LineMissing:
            return refusal(Kind::LineNotFound);
    }
    return std::nullopt;
}

// The early return keeps the view from being read at all when nothing was saved.
std::expected<TranscriptView, TranscriptEditError> after_line_write(
    const CoreState& core, std::int64_t meeting_id,
    std::expected<store::LineEditOutcome, store::StoreError> written) {
    if (auto refused = line_write_refusal(written))
        return std::move(*refused);
    return view_after_change(core, meeting_id);
}

// True when the processing slot holds a job of this meeting; the caller holds the slot's lock.
bool job_of_meeting(const std::optional<ports::RunningJob>& slot, std::int64_t meeting_id) {
    return slot && slot->meeting_id == meeting_id;
}

void append_unsigned(std::string& out, std::uint64_t value) {
    char digits[24];
    // The largest 64-bit value has 20 digits, so the 24 bytes suffice and the conversion's error
    // code needs no look.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

std::string TranscriptEditError::message() const {
    switch (kind_) {
        case Kind::EmptyText:
            return "直した文が空です。文を入れてください。";
        case Kind::TextTooLong:
            return fmt::format("直した文が長すぎます。{} 字以内にしてください。",
                               kMaxLineTextChars);
        case Kind::LineNotFound:
            return "直す行が見つかりません。会議を開き直してください。";
        case Kind::NotCompleted:
            return "整形処理が終わっていない会議の文字起こしは、直せません。";
        case Kind::SpeakerNotFound:
            return "まとめる話し手が見つかりません。会議を開き直してください。";
        case Kind::RebuildRunning:
            return "議事録を作り直している間は、話し手のまとめを変えられません。終わってからもう一度試してください。";
        case Kind::NoMergeToUndo:
            return "外せるまとめが見つかりません。会議を開き直してください。";
        case Kind::Store:
            break;
    }
    // Store is the one kind that breaks out of the switch, so an error of that kind must have
    // store_ set: it is dereferenced without a test.
    return store::store_failure_text("保存できませんでした。もう一度試してください。", *store_,
                                     store::kDiskFullSaveText);
}

namespace {

// The lines of meeting_transcript_lines; `voice_grouped` is set when they were assembled with a
// finished voice grouping's result. `positions`, when given, gets each line's position.
std::expected<std::vector<TranscriptLine>, store::StoreError> read_lines(
    const CoreState& core, std::int64_t meeting_id, bool& voice_grouped,
    std::vector<std::int64_t>* positions = nullptr) {
    voice_grouped = false;
    auto lines = store::read_transcript_lines(core.store, meeting_id, positions);
    // Ends here both on a store failure and when stored lines exist. In the second case
    // `positions` holds what the store gave, and voice_grouped stays false.
    if (!lines || !lines->empty())
        return lines;
    auto failure = core.unwritten_moves->read_failure(core.store, meeting_id);
    if (!failure)
        return std::unexpected(std::move(failure.error()));
    // No stored lines and no failure found means an empty transcript. Lines are assembled below
    // just for a meeting with a failure to answer for.
    if (!*failure)
        return std::vector<TranscriptLine>{};
    auto spans = store::read_voice_group_stage(core.store, meeting_id);
    if (!spans)
        return std::unexpected(std::move(spans.error()));
    // Without a finished voice grouping an empty span list is passed, so lines can still be
    // assembled, only without the grouping's result.
    auto assembled = processing::build_transcript_lines(
        core.store, meeting_id, recording_files::meeting_folder(core.data_dir, meeting_id),
        spans->value_or(std::vector<transcript::VoiceSpan>{}));
    if (!assembled)
        return std::unexpected(std::move(assembled.error()));
    // Both halves are needed: spans without an assembled result group nothing, and lines assembled
    // without spans were not grouped by voice. This has to be read before the result is moved out
    // below.
    voice_grouped = spans->has_value() && assembled->has_value();
    auto built = std::move(assembled->value_or(std::vector<TranscriptLine>{}));
    if (positions != nullptr) {
        // Assembled lines bring no stored positions, so they are numbered in order: three lines
        // get 0, 1 and 2.
        positions->resize(built.size());
        std::iota(positions->begin(), positions->end(), std::int64_t{0});
    }
    return built;
}

}  // namespace

std::expected<std::vector<TranscriptLine>, store::StoreError> meeting_transcript_lines(
    const CoreState& core, std::int64_t meeting_id) {
    bool voice_grouped = false;
    return read_lines(core, meeting_id, voice_grouped);
}

std::optional<std::size_t> bookmark_line(const std::vector<TranscriptLine>& lines,
                                         std::uint64_t at_ms) {
    if (lines.empty())
        return std::nullopt;
    // Finds the first line that starts strictly after the bookmark, so a line starting at exactly
    // `at_ms` counts as started.
    const auto started = std::upper_bound(
        lines.begin(), lines.end(), at_ms,
        [](std::uint64_t t, const TranscriptLine& line) { return t < line.start_ms; });
    const auto k = static_cast<std::size_t>(started - lines.begin());
    // A bookmark set before the first line starts belongs to that first line.
    if (k == 0)
        return 0;
    // The search goes backwards through all started lines because ends need not be in order: a
    // long line can outlast shorter ones that began after it. An end equal to `at_ms` counts as
    // over.
    for (std::size_t i = k; i-- > 0;) {
        if (lines[i].end_ms > at_ms)
            return i;
    }
    return k - 1;
}

namespace {

// What a kept view needs beyond the view: the matcher it was read with, whether minutes exist,
// and which lines edited_count counts.
struct ViewBasis {
    // Used again when one line is replaced in the kept text, so its pieces are read with the same
    // dictionary as its neighbours.
    std::shared_ptr<const dictionary::DictionaryMatcher> matcher;
    bool minutes_exist = false;
    // One 0 or 1 for each entry of `positions`, in the same order; the sum is the view's
    // edited_count.
    std::vector<char> changed;
    std::vector<std::int64_t> positions;  // of the lines `changed` is of
};

// Fills the view in one pass of separate store reads, and the first one that fails ends it without
// a partial view. A null `basis` asks for the view alone. With a basis, the edited count is worked
// out line by line so that a later edit can correct it without counting again.
std::expected<TranscriptView, store::StoreError> build_view(const CoreState& core,
                                                            std::int64_t meeting_id,
                                                            ViewBasis* basis) {
    const auto paths = recording_files::recording_file_paths(core.data_dir, meeting_id);
    TranscriptView view;
    auto lines = read_lines(core, meeting_id, view.voice_grouped, &view.positions);
    if (!lines)
        return std::unexpected(std::move(lines.error()));
    view.lines = std::move(*lines);

    auto bookmarks = store::read_bookmarks(core.store, meeting_id);
    if (!bookmarks)
        return std::unexpected(std::move(bookmarks.error()));
    view.bookmarks.reserve(bookmarks->size());
    // Bookmarks refer to lines by index in view.lines, not by stored position, so the lines have
    // to be in place first.
    for (const std::uint64_t at_ms : *bookmarks)
        view.bookmarks.push_back({at_ms, bookmark_line(view.lines, at_ms)});

    auto matcher = store::kept_dictionary_matcher(core.store);
    if (!matcher)
        return std::unexpected(std::move(matcher.error()));
    // These are views into view.lines, whose texts must not move or change until the pieces have
    // been made.
    std::vector<std::string_view> texts;
    texts.reserve(view.lines.size());
    for (const auto& line : view.lines)
        texts.push_back(line.text);
    view.tidied = core.store.kept<LineReadings>().pieces(texts, *matcher);

    auto names = store::read_speaker_names(core.store, meeting_id);
    if (!names)
        return std::unexpected(std::move(names.error()));
    view.speaker_names = std::move(*names);

    view.audio_available = recording_files::has_recorded_audio(paths.own_voice, paths.remote_voice);

    // Just the existence of minutes matters here: it decides how a line is judged to be changed.
    auto minutes = store::read_minutes(core.store, meeting_id);
    if (!minutes)
        return std::unexpected(std::move(minutes.error()));
    if (basis == nullptr) {
        auto edited = count_lines_changed_since_minutes(core, meeting_id, minutes->has_value());
        if (!edited)
            return std::unexpected(std::move(edited.error()));
        view.edited_count = *edited;
    } else {
        // As count_lines_changed_since_minutes counts them, each line's answer kept.
        auto states = store::read_line_minutes_state(core.store, meeting_id);
        if (!states)
            return std::unexpected(std::move(states.error()));
        // The states' own texts are used rather than view.lines, since the two lists come from
        // different reads and differ when the lines were assembled. The views need `states` to
        // stay untouched until the corrected texts are made.
        std::vector<std::string_view> stated;
        stated.reserve(states->size());
        for (const auto& state : *states)
            stated.push_back(state.text);
        const auto corrected = core.store.kept<LineReadings>().corrected_texts(stated, *matcher);
        basis->matcher = *matcher;
        basis->minutes_exist = minutes->has_value();
        basis->changed.clear();
        basis->changed.reserve(states->size());
        basis->positions.clear();
        for (const auto& state : *states)
            basis->positions.push_back(state.position);
        for (std::size_t i = 0; i < states->size(); ++i) {
            // The corrected texts are matched to the states by index, so both lists must keep the
            // same order and length.
            const bool changed = line_changed((*states)[i], corrected[i], basis->minutes_exist);
            basis->changed.push_back(changed ? 1 : 0);
            view.edited_count += changed ? 1 : 0;
        }
    }

    auto merge = store::read_last_merge(core.store, meeting_id);
    if (!merge)
        return std::unexpected(std::move(merge.error()));
    view.last_merge = *merge;
    return view;
}

}  // namespace

std::expected<TranscriptView, store::StoreError> build_transcript_view(const CoreState& core,
                                                                       std::int64_t meeting_id) {
    return build_view(core, meeting_id, nullptr);
}

// Line breaks inside the text become blanks, so a saved line stays on one line. The limit is
// counted in Unicode scalars after trimming, so Japanese text is not charged by its bytes and
// surrounding blanks cost nothing.
std::expected<std::string, TranscriptEditError> check_line_text(std::string_view text) {
    const std::string blanked = blanks_for_line_breaks(text);
    const std::string_view trimmed = base::trim_unicode(blanked);
    if (trimmed.empty())
        return refusal(Kind::EmptyText);
    if (base::count_scalars(trimmed) > kMaxLineTextChars)
        return refusal(Kind::TextTooLong);
    // `trimmed` points into the local `blanked`, so the answer has to be a copy.
    return std::string(trimmed);
}

// Unlike a line's text, a name that is too long is cut rather than refused, and one with nothing
// left after trimming becomes no name.
std::optional<std::string> tidy_speaker_name(std::string_view text) {
    const std::string blanked = blanks_for_line_breaks(text);
    // The end is trimmed a second time because the cut can fall right after a blank inside the
    // name.
    const auto cut = base::trim_unicode_end(
        base::cut_to_chars(base::trim_unicode(blanked), kMaxSpeakerNameChars));
    if (cut.empty())
        return std::nullopt;
    return std::string(cut);
}

std::expected<TranscriptView, TranscriptEditError> edit_line_text(const CoreState& core,
                                                                  std::int64_t meeting_id,
                                                                  std::uint64_t position,
                                                                  std::string_view text) {
    // The text is checked before the store is touched, so an empty or overlong one changes
    // nothing.
    auto cleaned = check_line_text(text);
    if (!cleaned)
        return std::unexpected(std::move(cleaned.error()));
    return after_line_write(core, meeting_id,
                            store::write_line_edit(core.store, meeting_id, position, *cleaned));
}

std::expected<TranscriptView, TranscriptEditError> restore_transcript_line(const CoreState& core,
                                                                           std::int64_t meeting_id,
                                                                           std::uint64_t position) {
    return after_line_write(core, meeting_id,
                            store::restore_line_text(core.store, meeting_id, position));
}

std::expected<TranscriptView, TranscriptEditError> save_speaker_name(const CoreState& core,
                                                                     std::int64_t meeting_id,
                                                                     transcript::Speaker speaker,
                                                                     std::string_view name) {
    // A blank name is no error: it reaches the store as an absent name.
    auto written =
        store::write_speaker_name(core.store, meeting_id, speaker, tidy_speaker_name(name));
    if (!written)
        return store_refusal(std::move(written.error()));
    // The write itself worked here but the store answered false, which is passed on as the meeting
    // not being completed.
    if (!*written)
        return refusal(Kind::NotCompleted);
    return view_after_change(core, meeting_id);
}

std::expected<TranscriptView, TranscriptEditError> merge_speaker_lines(const CoreState& core,
                                                                       std::int64_t meeting_id,
                                                                       transcript::Speaker from,
                                                                       transcript::Speaker into) {
    // Only two different voice groups can be merged. The numbers are compared last, after both
    // speakers are known to be groups.
    if (!from.is_group() || !into.is_group() || from.group_number() == into.group_number())
        return refusal(Kind::SpeakerNotFound);
    {
        // The slot stays locked across the check and the merge, so no job of this meeting can be
        // put into it in between. A job of another meeting does not stop the merge. The block ends
        // before the view is built, which frees the slot for that longer work.
        auto slot = core.processing->lock();
        if (job_of_meeting(*slot, meeting_id))
            return refusal(Kind::RebuildRunning);
        auto merged = store::merge_speaker_rows(core.store, meeting_id, from, into);
        if (!merged)
            return store_refusal(std::move(merged.error()));
        switch (*merged) {
            case store::MergeOutcome::Merged:
                break;
            case store::MergeOutcome::NotCompleted:
                return refusal(Kind::NotCompleted);
            case store::MergeOutcome::NothingToMerge:
                return refusal(Kind::SpeakerNotFound);
        }
    }
    return view_after_change(core, meeting_id);
}

// Takes no speakers: the store finds the merge to undo from the meeting alone.
std::expected<TranscriptView, TranscriptEditError> undo_speaker_merge(const CoreState& core,
                                                                      std::int64_t meeting_id) {
    {
        // Held over check and write for the same reason as in merge_speaker_lines, and likewise
        // released before the view is read.
        auto slot = core.processing->lock();
        if (job_of_meeting(*slot, meeting_id))
            return refusal(Kind::RebuildRunning);
        auto undone = store::unmerge_speaker_rows(core.store, meeting_id);
        if (!undone)
            return store_refusal(std::move(undone.error()));
        switch (*undone) {
            case store::UnmergeOutcome::Undone:
                break;
            case store::UnmergeOutcome::NotCompleted:
                return refusal(Kind::NotCompleted);
            case store::UnmergeOutcome::NothingToUndo:
                return refusal(Kind::NoMergeToUndo);
        }
    }
    return view_after_change(core, meeting_id);
}

namespace {

// Writes one element of "lines" without any comma around it. The full text and the single-line
// replacement both use it, so an edited line has the same form as one from a full build.
void append_line(std::string& out, const TranscriptLine& line, std::int64_t position) {
    out += "{\"start_ms\":";
    append_unsigned(out, line.start_ms);
    out += ",\"end_ms\":";
    append_unsigned(out, line.end_ms);
    out += ",\"speaker\":";
    base::append_json_string(out, transcript::format_speaker(line.speaker));
    out += ",\"text\":";
    base::append_json_string(out, line.text);
    out += ",\"original_text\":";
    base::append_json_optional_string(out, line.original_text);
    out += ",\"position\":";
    base::append_json_integer(out, position);
    out += '}';
}

// Writes one line's element of "tidied", a whole array with its brackets; a line without pieces
// gives "[]".
void append_pieces(std::string& out, const std::vector<TidiedPiece>& pieces) {
    out += '[';
    for (std::size_t j = 0; j < pieces.size(); ++j) {
        if (j > 0)
            out += ',';
        out += "{\"text\":";
        base::append_json_string(out, pieces[j].text);
        out += ",\"original\":";
        base::append_json_optional_string(out, pieces[j].original);
        out += '}';
    }
    out += ']';
}

// Made separately from the rest of the text so that it can be kept and the tail written again when
// no view is at hand.
std::string speaker_names_json(const TranscriptView& view) {
    return base::dump_json_compact(transcript::serialize_speaker_names(view.speaker_names));
}

std::string last_merge_json(const TranscriptView& view) {
    return view.last_merge ? base::dump_json_compact(store::serialize_last_merge(*view.last_merge))
                           : std::string("null");
}

// What follows the elements of "tidied".
void append_tail(std::string& out, std::string_view speaker_names, bool audio_available,
                 std::int64_t edited_count, std::string_view last_merge, bool voice_grouped) {
    // Starts with the bracket that closes "tidied", so the offset kept as the tail's start lies
    // right after the last element, before that bracket.
    out += "],\"speaker_names\":";
    out += speaker_names;
    out += ",\"audio_available\":";
    out += audio_available ? "true" : "false";
    out += ",\"edited_count\":";
    base::append_json_integer(out, edited_count);
    out += ",\"last_merge\":";
    out += last_merge;
    out += ",\"voice_grouped\":";
    out += voice_grouped ? "true" : "false";
    out += '}';
}

// The view's text; with `kept`, where its parts stand are recorded there.
std::string view_text(const TranscriptView& view, TranscriptViewKeeping* kept) {
    std::string out;
    // A rough size to save regrowth, not a limit: 100 lines reserve 25,856 bytes.
    out.reserve(256 + view.lines.size() * 256);
    if (kept != nullptr)
        kept->parts.assign(view.lines.size(), {});
    out += "{\"lines\":[";
    for (std::size_t i = 0; i < view.lines.size(); ++i) {
        if (i > 0)
            out += ',';
        // For each line, slots 0 and 1 are the begin and end of its "lines" element, and slots 2
        // and 3 those of its "tidied" element. Commas lie outside these ranges. The opening text
        // has 10 characters, so the first line begins at offset 10.
        if (kept != nullptr)
            kept->parts[i][0] = out.size();
        append_line(out, view.lines[i], view.positions[i]);
        if (kept != nullptr)
            kept->parts[i][1] = out.size();
    }
    out += "],\"bookmarks\":[";
    for (std::size_t i = 0; i < view.bookmarks.size(); ++i) {
        if (i > 0)
            out += ',';
        out += "{\"at_ms\":";
        append_unsigned(out, view.bookmarks[i].at_ms);
        out += ",\"line\":";
        if (view.bookmarks[i].line)
            append_unsigned(out, *view.bookmarks[i].line);
        else
            out += "null";
        out += '}';
    }
    out += "],\"tidied\":[";
    for (std::size_t i = 0; i < view.tidied.size(); ++i) {
        if (i > 0)
            out += ',';
        // The bound protects `parts`, which is sized by the lines, should there be more tidied
        // elements than lines.
        if (kept != nullptr && i < kept->parts.size())
            kept->parts[i][2] = out.size();
        append_pieces(out, view.tidied[i]);
        if (kept != nullptr && i < kept->parts.size())
            kept->parts[i][3] = out.size();
    }
    if (kept != nullptr)
        kept->tail = out.size();
    append_tail(out, speaker_names_json(view), view.audio_available, view.edited_count,
                last_merge_json(view), view.voice_grouped);
    return out;
}

// Asked anew for each answer, because the change marker covers the store's tables and not the
// recording's files.
bool audio_available_now(const CoreState& core, std::int64_t meeting_id) {
    const auto paths = recording_files::recording_file_paths(core.data_dir, meeting_id);
    return recording_files::has_recorded_audio(paths.own_voice, paths.remote_voice);
}

// The view built anew, its text kept under `marker` (read before the build) when it is a view of
// stored lines; the caller holds the keeping's lock.
std::expected<std::shared_ptr<const std::string>, store::StoreError> build_and_keep(
    const CoreState& core, std::int64_t meeting_id, TranscriptViewKeeping& kept,
    std::expected<store::ChangeMarker, store::StoreError> marker) {
    // Dropped before anything can fail: view_text writes new offsets into the keeping, and the old
    // text must not be left standing beside them.
    kept.meeting_id.reset();
    kept.text.reset();
    ViewBasis basis;
    auto view = build_view(core, meeting_id, &basis);
    if (!view)
        return std::unexpected(std::move(view.error()));
    auto text = std::make_shared<const std::string>(view_text(*view, &kept));
    // Only stored lines can be brought up to a save, each with its count. A marker that cannot
    // be read only means nothing is kept.
    if (marker && basis.positions == view->positions && view->tidied.size() == view->lines.size()) {
        kept.meeting_id = meeting_id;
        // The marker comes from before the build, so a write that lands during it makes the next
        // comparison fail and the text is built again.
        kept.marker = *marker;
        kept.matcher = std::move(basis.matcher);
        kept.minutes_exist = basis.minutes_exist;
        kept.audio_available = view->audio_available;
        kept.voice_grouped = view->voice_grouped;
        kept.changed = std::move(basis.changed);
        kept.positions = std::move(basis.positions);
        kept.edited_count = view->edited_count;
        kept.text = text;
        kept.speaker_names = speaker_names_json(*view);
        kept.last_merge = last_merge_json(*view);
    } else {
        // Fields such as the old positions may stay, since a reader tests the text and the meeting
        // id before relying on them.
        kept.parts.clear();
    }
    return text;
}

// The kept text with its tail written anew, as it is when nothing in the tail changed.
void hand_out_tail(const CoreState& core, TranscriptViewKeeping& kept) {
    // The caller has already found that the kept text exists and is of this meeting, so both can
    // be dereferenced.
    const bool audio = audio_available_now(core, *kept.meeting_id);
    if (audio == kept.audio_available)
        return;
    kept.audio_available = audio;
    // Everything before the tail is copied unchanged, so the recorded offsets and the tail's start
    // stay right.
    std::string text(*kept.text, 0, kept.tail);
    append_tail(text, kept.speaker_names, kept.audio_available, kept.edited_count, kept.last_merge,
                kept.voice_grouped);
    // A new string is made instead of changing the old one, which earlier callers may still share.
    kept.text = std::make_shared<const std::string>(std::move(text));
}

// The kept text up to its tail with line `line`'s parts replaced, written once into a new text;
// the parts after them move along.
std::string replace_line_parts(TranscriptViewKeeping& kept, std::size_t line,
                               const std::string& entry, const std::string& pieces) {
    const std::string& old = *kept.text;
    // Copied out before the loop below moves the offsets, this line's own among them.
    const auto [line_begin, line_end, pieces_begin, pieces_end] = kept.parts[line];
    std::string text;
    text.reserve(old.size() + entry.size() + pieces.size());
    text.append(old, 0, line_begin);
    text += entry;
    // The stretch between the two parts holds the later lines, the bookmarks and the earlier
    // lines' pieces. It is copied as it is, since every "lines" element stands before the "tidied"
    // ones.
    text.append(old, line_end, pieces_begin - line_end);
    text += pieces;
    text.append(old, pieces_end, kept.tail - pieces_end);
    const std::size_t entry_end = line_begin + entry.size();
    const std::size_t new_pieces_begin = entry_end + (pieces_begin - line_end);
    const std::size_t new_pieces_end = new_pieces_begin + pieces.size();
    // Maps an old offset to its place in the new text. Say the line stood at 10-50 and its pieces
    // at 100-120, and the new ones take 45 and 26 bytes: the line then ends at 55 and the pieces
    // stand at 105-131. The next line's begin moves from 51 to 56, and an offset of 121 becomes
    // 132.
    const auto moved = [&](std::size_t at) {
        // The later boundary is tested first, since an offset past the pieces is also past the
        // line and must take in both changes of length.
        if (at >= pieces_end)
            return at - pieces_end + new_pieces_end;
        if (at >= line_end)
            return at - line_end + entry_end;
        return at;
    };
    for (auto& offsets : kept.parts) {
        for (auto& at : offsets)
            at = moved(at);
    }
    // Moved last, because the copy above needs the old value; the caller appends the new tail at
    // exactly this offset.
    kept.tail = moved(kept.tail);
    return text;
}

// The view after a line write: the kept text brought up to the saved line when it was true of
// the store just before the write, else the view built anew.
std::expected<std::shared_ptr<const std::string>, TranscriptEditError> text_after_line_write(
    const CoreState& core, std::int64_t meeting_id, std::uint64_t position,
    std::expected<store::LineEditOutcome, store::StoreError> written,
    const store::LineEditSeen& seen, TranscriptViewKeeping& kept) {
    // A refused write leaves the keeping as it was.
    if (auto refused = line_write_refusal(written))
        return std::move(*refused);
    // The line's entry is the one stored at that position, wherever gaps put it.
    const auto at = std::lower_bound(kept.positions.begin(), kept.positions.end(),
                                     static_cast<std::int64_t>(position));
    // The splice needs a kept text of this meeting, a marker equal to the one seen just before the
    // write, and an entry at this very position. A marker that differs means some other change has
    // not reached the kept text, and replacing one line would hide it.
    if (kept.meeting_id != meeting_id || !kept.text || kept.marker != seen.before ||
        at == kept.positions.end() || *at != static_cast<std::int64_t>(position)) {
        // This marker is read after the write and before the build, so it includes the saved line.
        auto text =
            build_and_keep(core, meeting_id, kept,
                           store::change_marker(core.store, TranscriptViewKeeping::kTables));
        if (!text)
            return store_refusal(std::move(text.error()));
        return std::move(*text);
    }
    const auto p = static_cast<std::size_t>(at - kept.positions.begin());
    // One text goes in, so the answer's first element is this line's list of pieces.
    auto pieces = core.store.kept<LineReadings>().pieces({seen.line.text}, kept.matcher);
    // The pieces' texts joined in order give the line as corrected, which is compared just as in
    // the full build.
    std::string corrected;
    for (const auto& piece : pieces.front())
        corrected += piece.text;
    const bool changed = line_changed(seen.state, corrected, kept.minutes_exist);
    // Adds the difference between the line's new and old answer: a first edit adds 1, a restored
    // line takes 1 away, and a second edit of a changed line adds 0. The old flag has to be read
    // here, before it is overwritten.
    kept.edited_count += (changed ? 1 : 0) - (kept.changed[p] != 0 ? 1 : 0);
    kept.changed[p] = changed ? 1 : 0;
    std::string entry;
    append_line(entry, seen.line, static_cast<std::int64_t>(position));
    std::string written_pieces;
    append_pieces(written_pieces, pieces.front());
    // Ends where the tail begins. The tail is always written anew here because the edited count
    // may have changed.
    std::string text = replace_line_parts(kept, p, entry, written_pieces);
    kept.audio_available = audio_available_now(core, meeting_id);
    append_tail(text, kept.speaker_names, kept.audio_available, kept.edited_count, kept.last_merge,
                kept.voice_grouped);
    kept.text = std::make_shared<const std::string>(std::move(text));
    // With the marker from just after the write, the next read finds the text current; the old one
    // would force a full build.
    kept.marker = seen.after;
    return kept.text;
}

}  // namespace

// Records no offsets and leaves the keeping alone, so it needs no lock.
std::string transcript_view_json(const TranscriptView& view) {
    return view_text(view, nullptr);
}

std::expected<std::shared_ptr<const std::string>, store::StoreError> transcript_view_text(
    const CoreState& core, std::int64_t meeting_id) {
    auto& kept = core.store.kept<TranscriptViewKeeping>();
    // Taken before the marker is read, so no line edit through this file can replace the text
    // between the comparison and the answer.
    std::scoped_lock lock(kept.mutex);
    auto now = store::change_marker(core.store, TranscriptViewKeeping::kTables);
    // A marker that cannot be read never counts as a match: the text is then built and answered
    // without being kept.
    if (now && kept.text && kept.meeting_id == meeting_id && kept.marker == *now) {
        hand_out_tail(core, kept);
        return kept.text;
    }
    return build_and_keep(core, meeting_id, kept, std::move(now));
}

std::expected<std::shared_ptr<const std::string>, TranscriptEditError> edit_line_text_json(
    const CoreState& core, std::int64_t meeting_id, std::uint64_t position, std::string_view text) {
    // Checked before the lock is taken, so a refused text does not wait for another caller's
    // build.
    auto cleaned = check_line_text(text);
    if (!cleaned)
        return std::unexpected(std::move(cleaned.error()));
    auto& kept = core.store.kept<TranscriptViewKeeping>();
    std::scoped_lock lock(kept.mutex);
    store::LineEditSeen seen(TranscriptViewKeeping::kTables);
    // `seen` brings back the markers around the write together with the saved line and its state,
    // so the text can be updated without reading the meeting again.
    auto written = store::write_line_edit(core.store, meeting_id, position, *cleaned, &seen);
    return text_after_line_write(core, meeting_id, position, std::move(written), seen, kept);
}

std::expected<std::shared_ptr<const std::string>, TranscriptEditError> restore_transcript_line_json(
    const CoreState& core, std::int64_t meeting_id, std::uint64_t position) {
    // There is no text to check here; otherwise the lock, the write and the update of the kept
    // text run in the same order as for an edit.
    auto& kept = core.store.kept<TranscriptViewKeeping>();
    std::scoped_lock lock(kept.mutex);
    store::LineEditSeen seen(TranscriptViewKeeping::kTables);
    auto written = store::restore_line_text(core.store, meeting_id, position, &seen);
    return text_after_line_write(core, meeting_id, position, std::move(written), seen, kept);
}

}  // namespace sorvenda::app
