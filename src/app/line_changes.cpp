/*
 * Compares each transcript line, as the dictionary now reads it, with the text its minutes rest
 * on. count_lines_changed_since_minutes loads the lines and the matcher, obtains the corrected
 * texts from the kept readings and passes them to count_changed_lines, which asks line_changed
 * about one line after another. The overload taking a matcher works out the corrected texts itself
 * and keeps nothing.
 */
#include "app/line_changes.h"

#include "app/line_readings.h"
#include "store/dictionary_changes.h"
#include "store/kept_dictionary.h"

namespace sorvenda::app {

namespace {

// The dictionary's reading of every line's stored text, in order.
std::vector<std::string> corrected_texts(const std::vector<store::LineMinutesState>& lines,
                                         const dictionary::DictionaryMatcher& matcher) {
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const auto& line : lines)
        texts.push_back(dictionary::corrected_text_of(line.text, matcher));
    return texts;
}

}  // namespace

// The pointer leads into `line`, so it is valid only as long as that line lives and is not
// altered.
const std::string* reference_text(const store::LineMinutesState& line, bool fall_back_to_text) {
    if (line.minutes_tidied)
        return &*line.minutes_tidied;
    if (line.minutes_basis)
        return &*line.minutes_basis;
    if (fall_back_to_text)
        return &line.text;
    return nullptr;
}

std::vector<std::pair<std::int64_t, std::string>> lines_differing_from_reference(
    const std::vector<store::LineMinutesState>& lines,
    const dictionary::DictionaryMatcher& matcher) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& line : lines) {
        if (auto changed = store::corrected_text(line, matcher))
            out.push_back(std::move(*changed));
    }
    return out;
}

std::int64_t count_changed_lines(const std::vector<store::LineMinutesState>& lines,
                                 const dictionary::DictionaryMatcher& matcher,
                                 bool fall_back_to_text) {
    return count_changed_lines(lines, corrected_texts(lines, matcher), fall_back_to_text);
}

// `corrected` must hold at least as many texts as `lines`, since both are read at the same index
// without a check.
std::int64_t count_changed_lines(const std::vector<store::LineMinutesState>& lines,
                                 const std::vector<std::string>& corrected,
                                 bool fall_back_to_text) {
    std::int64_t count = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        count += line_changed(lines[i], corrected[i], fall_back_to_text) ? 1 : 0;
    return count;
}

// A line without a reference counts as unchanged. With reference "A" and corrected text "B", the
// line is changed when nothing was accepted or "C" was, and unchanged when "B" was. Acceptance
// covers that one text, so a dictionary entry that later turns the line into "D" makes it count
// again.
bool line_changed(const store::LineMinutesState& line, const std::string& corrected,
                  bool fall_back_to_text) {
    const std::string* reference = reference_text(line, fall_back_to_text);
    if (reference == nullptr || *reference == corrected)
        return false;
    return !(line.minutes_ack && *line.minutes_ack == corrected);
}

std::expected<std::int64_t, store::StoreError> count_lines_changed_since_minutes(
    const CoreState& core, std::int64_t meeting_id, bool fall_back_to_text) {
    auto lines = store::read_line_minutes_state(core.store, meeting_id);
    if (!lines)
        return std::unexpected(std::move(lines.error()));
    auto matcher = store::kept_dictionary_matcher(core.store);
    if (!matcher)
        return std::unexpected(std::move(matcher.error()));
    // These views point into `lines`, which must stay in place until the corrected texts have been
    // made.
    std::vector<std::string_view> texts;
    texts.reserve(lines->size());
    for (const auto& line : *lines)
        texts.push_back(line.text);
    return count_changed_lines(*lines,
                               core.store.kept<LineReadings>().corrected_texts(texts, *matcher),
                               fall_back_to_text);
}

}  // namespace sorvenda::app
