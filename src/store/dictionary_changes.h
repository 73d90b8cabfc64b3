#pragma once
// What the user does to the dictionary: add an entry (or merge it into the entry with the same
// correct text), edit one, measure how many places of all stored lines an entry changes, and
// register the word pair of a hand edit. Each step is its own store call under the store lock;
// nothing runs in one transaction, so a later failing read leaves an earlier write in place.
//
// Each change comes in two halves: the write with the matchers its count needs, quick and made in
// the page's order (`begin_…`), and the count over the stored lines, which grows with the store
// and may run on another thread later (`finish_…`): it counts with the matchers taken right after
// the write, so a later change of the dictionary never shows in it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "meeting_core/dictionary/matcher.h"
#include "ports/system.h"
#include "store/dictionary_entries.h"
#include "store/store.h"
#include "store/transcript_lines.h"

namespace sorvenda::store {

inline constexpr std::size_t kDictionaryTextMaxChars = 50;
inline constexpr std::size_t kDictionaryMaxVariants = 20;
inline constexpr std::size_t kDictionaryMaxEntries = 1000;

class DictionaryError {
  public:
    enum class Kind {
        CorrectMissing,
        CorrectTooLong,
        NoVariant,
        VariantTooLong,  // text: the variant
        TooManyVariants,
        VariantEqualsCorrect,  // text: the variant
        EntryLimit,
        DuplicateCorrect,  // text: the other entry's correct text
        NotFound,
        Store,
    };

    static DictionaryError of(Kind kind, std::string text = {}) {
        return DictionaryError(kind, std::move(text), std::nullopt);
    }
    static DictionaryError store(StoreError error) {
        return DictionaryError(Kind::Store, {}, std::move(error));
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string message() const;

    bool operator==(const DictionaryError&) const = default;

  private:
    DictionaryError(Kind kind, std::string text, std::optional<StoreError> store)
        : kind_(kind), text_(std::move(text)), store_(std::move(store)) {}
    Kind kind_;
    std::string text_;
    std::optional<StoreError> store_;
};

std::string dictionary_error_message(const DictionaryError& error);

struct DictionaryEntryInput {
    std::string correct;
    std::vector<std::string> variants;

    bool operator==(const DictionaryEntryInput&) const = default;
};

struct ValidatedEntry {
    std::string correct;  // trimmed
    std::vector<std::string> variants;
};

struct DictionarySaveResult {
    DictionaryEntry entry;  // as stored after the change
    std::uint64_t replaced = 0;
    bool merged = false;
};

struct DictionaryChange {
    DictionarySaveResult change;
    std::uint64_t in_this_meeting = 0;
    std::uint64_t in_other_meetings = 0;
};

// {"id", "correct", "variants", "enabled", "created_at"}.
nlohmann::ordered_json serialize_dictionary_entry(const DictionaryEntry& entry);
// {"entry", "replaced", "merged"}.
nlohmann::ordered_json serialize_dictionary_save_result(const DictionarySaveResult& result);
// {"change", "in_this_meeting", "in_other_meetings"}.
nlohmann::ordered_json serialize_dictionary_change(const DictionaryChange& change);

// The checks in their order; the first failure wins.
std::expected<ValidatedEntry, DictionaryError> validate_dictionary_input(
    const DictionaryEntryInput& input);

// An entry as the dictionary stood just after a change, its places not counted yet.
struct PendingMeasure {
    std::shared_ptr<const dictionary::DictionaryMatcher> matcher;
    std::size_t index = 0;  // the entry's, in the matcher's entries
    bool merged = false;
};

// The places the entry of `pending` changes in every stored line.
std::expected<DictionarySaveResult, DictionaryError> finish_measure(const MeetingStore& store,
                                                                    const PendingMeasure& pending);

std::expected<PendingMeasure, DictionaryError> begin_add_dictionary_entry(
    const MeetingStore& store, ports::Clock& clock, const DictionaryEntryInput& input);
std::expected<DictionarySaveResult, DictionaryError> add_dictionary_entry_checked(
    const MeetingStore& store, ports::Clock& clock, const DictionaryEntryInput& input);

std::expected<PendingMeasure, DictionaryError> begin_edit_dictionary_entry(
    const MeetingStore& store, std::int64_t id, const DictionaryEntryInput& input);
std::expected<DictionarySaveResult, DictionaryError> edit_dictionary_entry_checked(
    const MeetingStore& store, std::int64_t id, const DictionaryEntryInput& input);

// The entry as the dictionary stands now; NotFound when no entry has the id.
std::expected<PendingMeasure, DictionaryError> begin_measure(const MeetingStore& store,
                                                             std::int64_t id, bool merged);
std::expected<DictionarySaveResult, DictionaryError> measure_dictionary_change(
    const MeetingStore& store, std::int64_t id, bool merged);

// Enables or disables the entry and measures the change; NotFound when no entry has the id.
std::expected<PendingMeasure, DictionaryError> begin_set_dictionary_entry_enabled(
    const MeetingStore& store, std::int64_t id, bool enabled);
std::expected<DictionarySaveResult, DictionaryError> set_dictionary_entry_enabled_checked(
    const MeetingStore& store, std::int64_t id, bool enabled);

// Deletes the entry; NotFound when no entry has the id.
std::expected<void, DictionaryError> delete_dictionary_entry_checked(const MeetingStore& store,
                                                                     std::int64_t id);
// All or none; NotFound when one of them is gone, and then none is deleted.
std::expected<void, DictionaryError> delete_dictionary_entries_checked(
    const MeetingStore& store, const std::vector<std::int64_t>& ids);

// A pair registered, with the matcher of the dictionary before it.
struct PendingPair {
    PendingMeasure after;
    std::shared_ptr<const dictionary::DictionaryMatcher> before;
    std::int64_t meeting_id = 0;
};

std::expected<PendingPair, DictionaryError> begin_register_correction_pair(
    const MeetingStore& store, ports::Clock& clock, std::int64_t meeting_id,
    const std::string& before, const std::string& after);
std::expected<DictionaryChange, DictionaryError> finish_register_correction_pair(
    const MeetingStore& store, const PendingPair& pending);
std::expected<DictionaryChange, DictionaryError> register_correction_pair(const MeetingStore& store,
                                                                          ports::Clock& clock,
                                                                          std::int64_t meeting_id,
                                                                          const std::string& before,
                                                                          const std::string& after);

// The line's position and corrected text when that differs from what the minutes were made from.
std::optional<std::pair<std::int64_t, std::string>> corrected_text(
    const LineMinutesState& line, const dictionary::DictionaryMatcher& matcher);

}  // namespace sorvenda::store
