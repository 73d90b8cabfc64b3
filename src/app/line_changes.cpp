#include "app/line_changes.h"

#include "processing/dictionary_seam.h"

namespace sorvenda::app {

namespace {

// The dictionary's reading of every line's stored text, in order.
std::vector<std::string> corrected_texts(const std::vector<store::LineMinutesState>& lines,
                                         const std::vector<store::DictionaryEntry>& entries) {
    std::vector<transcript::TranscriptLine> as_lines;
    as_lines.reserve(lines.size());
    for (const auto& line : lines) {
        transcript::TranscriptLine l;
        l.text = line.text;
        as_lines.push_back(std::move(l));
    }
    auto corrected = processing::collect_corrected_lines(as_lines, entries);
    std::vector<std::string> texts;
    texts.reserve(corrected.size());
    for (auto& line : corrected)
        texts.push_back(std::move(line.text));
    return texts;
}

}  // namespace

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
    const std::vector<store::DictionaryEntry>& entries) {
    auto corrected = corrected_texts(lines, entries);
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string* reference = reference_text(lines[i], true);
        if (*reference != corrected[i])
            out.emplace_back(lines[i].position, std::move(corrected[i]));
    }
    return out;
}

std::int64_t count_changed_lines(const std::vector<store::LineMinutesState>& lines,
                                 const std::vector<store::DictionaryEntry>& entries,
                                 bool fall_back_to_text) {
    const auto corrected = corrected_texts(lines, entries);
    std::int64_t count = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string* reference = reference_text(lines[i], fall_back_to_text);
        if (reference == nullptr || *reference == corrected[i])
            continue;
        if (lines[i].minutes_ack && *lines[i].minutes_ack == corrected[i])
            continue;
        ++count;
    }
    return count;
}

std::expected<std::int64_t, store::StoreError> count_lines_changed_since_minutes(
    const CoreState& core, std::int64_t meeting_id, bool fall_back_to_text) {
    auto lines = store::read_line_minutes_state(core.store, meeting_id);
    if (!lines)
        return std::unexpected(std::move(lines.error()));
    auto entries = store::read_dictionary_entries(core.store);
    if (!entries)
        return std::unexpected(std::move(entries.error()));
    return count_changed_lines(*lines, *entries, fall_back_to_text);
}

}  // namespace sorvenda::app
