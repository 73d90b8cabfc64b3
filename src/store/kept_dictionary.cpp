#include "store/kept_dictionary.h"

#include <utility>

#include "store/dictionary_entries.h"
#include "store/kept.h"

namespace sorvenda::store {
namespace {

struct DictionaryKeeping {
    KeptValue<dictionary::DictionaryMatcher> matcher{{Table::dictionary_entries}};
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

}  // namespace sorvenda::store
