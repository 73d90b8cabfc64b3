/*
 * Keeps two readings of the dictionary entries in the store: the matcher, and the search's form
 * prepared from it. A search first gets the current matcher, which is rebuilt only when the
 * entries' marker has moved or cannot be read, then reuses the prepared form if it was made from
 * that same matcher object.
 */
#include "store/kept_dictionary.h"

#include <mutex>
#include <utility>

#include "store/dictionary_entries.h"
#include "store/kept.h"

namespace sorvenda::store {
namespace {

// The search's reading of one kept matcher, which it holds so that its address names it.
struct PreparedForSearch {
    explicit PreparedForSearch(std::shared_ptr<const dictionary::DictionaryMatcher> of)
        : matcher(std::move(of)), dictionary(*matcher) {}

    // Declared before `dictionary`, which is built from `*matcher`: members are initialised in
    // this order.
    const std::shared_ptr<const dictionary::DictionaryMatcher> matcher;
    const search::SearchDictionary dictionary;
};

struct DictionaryKeeping {
    KeptValue<dictionary::DictionaryMatcher> matcher{{Table::dictionary_entries}};
    // Follows `matcher`: made again whenever that hands out another matcher.
    std::mutex search_mutex;  // a leaf: never held around store operations
    std::shared_ptr<const PreparedForSearch> search;
};

}  // namespace

std::expected<std::shared_ptr<const dictionary::DictionaryMatcher>, StoreError>
kept_dictionary_matcher(const MeetingStore& store) {
    return store.kept<DictionaryKeeping>().matcher.read(
        store, [&]() -> std::expected<dictionary::DictionaryMatcher, StoreError> {
            auto entries = read_dictionary_entries(store);
            if (!entries)
                return std::unexpected(std::move(entries.error()));
            return dictionary::build_dictionary_matcher(std::move(*entries));
        });
}

std::expected<std::shared_ptr<const search::SearchDictionary>, StoreError> kept_search_dictionary(
    const MeetingStore& store) {
    // Fetched before `search_mutex` is taken, since this may read the store.
    auto matcher = kept_dictionary_matcher(store);
    if (!matcher)
        return std::unexpected(std::move(matcher.error()));
    DictionaryKeeping& keeping = store.kept<DictionaryKeeping>();
    std::scoped_lock lock(keeping.search_mutex);
    // Compares addresses, not contents: a rebuilt matcher with equal entries is prepared again.
    if (!keeping.search || keeping.search->matcher != *matcher)
        keeping.search = std::make_shared<const PreparedForSearch>(std::move(*matcher));
    // Points at the member but owns the whole `PreparedForSearch`, so the matcher lives on with a
    // reader after a replacement.
    return std::shared_ptr<const search::SearchDictionary>(keeping.search,
                                                           &keeping.search->dictionary);
}

}  // namespace sorvenda::store
