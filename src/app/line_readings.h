#pragma once
// The dictionary's reading of transcript line texts, kept for the matcher it was made with: a view
// built again after one line changed reads only that line anew, and the other lines' pieces (and
// so their corrected texts) are the ones kept. A reading depends on nothing but the text and the
// matcher, so what is kept for one matcher is dropped once another is asked for: it follows the
// dictionary's entries through the kept matcher it is handed. Kept by the store
// (`store.kept<LineReadings>()`, store/kept.h).

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "meeting_core/dictionary/matcher.h"

namespace sorvenda::app {

// A piece of a line as the dictionary shows it: the shown text, and the text it replaced for a
// corrected piece.
struct TidiedPiece {
    std::string text;
    std::optional<std::string> original;

    friend bool operator==(const TidiedPiece&, const TidiedPiece&) = default;
};

// Thread-safe: one lock around the kept readings, never held while the store is used.
class LineReadings {
  public:
    // The pieces of each text, in order.
    std::vector<std::vector<TidiedPiece>> pieces(
        const std::vector<std::string_view>& texts,
        const std::shared_ptr<const dictionary::DictionaryMatcher>& matcher);
    // The corrected text of each text (its pieces joined), in order.
    std::vector<std::string> corrected_texts(
        const std::vector<std::string_view>& texts,
        const std::shared_ptr<const dictionary::DictionaryMatcher>& matcher);

  private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    // The kept reading of `text`, made when missing; the caller holds the lock.
    const std::vector<TidiedPiece>& reading(std::string_view text);
    // Drops what was kept for another matcher, or when this read would outgrow the bound.
    void prepare(std::size_t asked, const std::shared_ptr<const dictionary::DictionaryMatcher>& m);

    std::mutex mutex_;
    std::shared_ptr<const dictionary::DictionaryMatcher> matcher_;
    std::unordered_map<std::string, std::vector<TidiedPiece>, TextHash, std::equal_to<>> kept_;
};

}  // namespace sorvenda::app
