/*
 * Turns line texts into dictionary pieces, reusing those made earlier with the same matcher. Both
 * public methods take the lock, call prepare once for the whole batch and then reading for each
 * text, in that order, because reading uses the matcher that prepare has set.
 */
#include "app/line_readings.h"

namespace sorvenda::app {

namespace {

// A few long meetings' lines and the edits made in them; beyond it, only the last read's texts
// stay.
constexpr std::size_t kMaxKeptTexts = 20'000;

}  // namespace

// Matchers are compared by address; holding the shared pointer keeps that address from being
// reused by a new one. Asked texts count as new even if kept: 19,990 kept and 20 asked make
// 20,010, so everything is dropped first.
void LineReadings::prepare(std::size_t asked,
                           const std::shared_ptr<const dictionary::DictionaryMatcher>& m) {
    if (matcher_ != m || kept_.size() + asked > kMaxKeptTexts) {
        kept_.clear();
        matcher_ = m;
    }
}

// The reference survives later insertions into the map but not a clear, so callers copy from it
// while they hold the lock.
const std::vector<TidiedPiece>& LineReadings::reading(std::string_view text) {
    if (const auto found = kept_.find(text); found != kept_.end())
        return found->second;
    std::vector<TidiedPiece> pieces;
    for (auto& piece : dictionary::apply_dictionary(text, *matcher_))
        pieces.push_back({std::move(piece.text), std::move(piece.original)});
    return kept_.emplace(std::string(text), std::move(pieces)).first->second;
}

std::vector<std::vector<TidiedPiece>> LineReadings::pieces(
    const std::vector<std::string_view>& texts,
    const std::shared_ptr<const dictionary::DictionaryMatcher>& matcher) {
    std::vector<std::vector<TidiedPiece>> out;
    out.reserve(texts.size());
    std::scoped_lock lock(mutex_);
    prepare(texts.size(), matcher);
    for (const auto text : texts)
        out.push_back(reading(text));
    return out;
}

std::vector<std::string> LineReadings::corrected_texts(
    const std::vector<std::string_view>& texts,
    const std::shared_ptr<const dictionary::DictionaryMatcher>& matcher) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    std::scoped_lock lock(mutex_);
    prepare(texts.size(), matcher);
    for (const auto text : texts) {
        std::string corrected;
        for (const auto& piece : reading(text))
            corrected += piece.text;
        out.push_back(std::move(corrected));
    }
    return out;
}

}  // namespace sorvenda::app
