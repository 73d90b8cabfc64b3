#include "store/dictionary_changes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "meeting_core/dictionary/matcher.h"
#include "meeting_core/dictionary/rules.h"
#include "store/kept_dictionary.h"
#include "store/line_candidates.h"

namespace sorvenda::store {
namespace {

using dictionary::DictionaryMatcher;
using Kind = DictionaryError::Kind;

std::unexpected<DictionaryError> fail(Kind kind, std::string text = {}) {
    return std::unexpected(DictionaryError::of(kind, std::move(text)));
}
std::unexpected<DictionaryError> fail(StoreError error) {
    return std::unexpected(DictionaryError::store(std::move(error)));
}

// The folded forms of the kept variants, never more than the limit and one: an open table of
// fixed size, each slot holding the hash and an index into the keys.
class FoldedSet {
  public:
    // A short key costs a few multiplications; its tail is read with fixed-size loads.
    static std::uint64_t hash_of(std::string_view key) {
        const auto load = [&](std::size_t pos, auto word) {
            std::memcpy(&word, key.data() + pos, sizeof word);
            return static_cast<std::uint64_t>(word);
        };
        const auto mix = [](std::uint64_t h) {
            h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
            h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
            return h ^ (h >> 31);
        };
        const std::size_t n = key.size();
        std::uint64_t h = n * 0x9E3779B97F4A7C15ULL;
        std::size_t pos = 0;
        for (; pos + 8 <= n; pos += 8)
            h = mix(h ^ load(pos, std::uint64_t{}));
        const std::size_t left = n - pos;
        std::uint64_t tail = 0;
        if (left >= 4) {
            tail = load(pos, std::uint32_t{}) | load(n - 4, std::uint32_t{}) << 32;
        } else if (left > 0) {
            tail = load(pos, std::uint8_t{}) | load(pos + left / 2, std::uint8_t{}) << 8 |
                   load(n - 1, std::uint8_t{}) << 16;
        }
        return mix(h ^ tail);
    }
    bool contains(std::string_view key, std::uint64_t hash) const {
        for (std::size_t slot = hash >> kSlotShift;; slot = (slot + 1) % kSlots) {
            const Slot& s = slots_[slot];
            if (s.index_plus_one == 0)
                return false;
            if (s.hash == hash && keys_[s.index_plus_one - 1] == key)
                return true;
        }
    }
    // `key` is not held yet.
    void insert(std::string_view key, std::uint64_t hash) {
        std::size_t slot = hash >> kSlotShift;
        while (slots_[slot].index_plus_one != 0)
            slot = (slot + 1) % kSlots;
        keys_.emplace_back(key);
        slots_[slot] = {hash, keys_.size()};
    }

  private:
    static constexpr std::size_t kSlots = 64;
    static constexpr int kSlotShift = 58;  // the hash's top bits pick the slot
    static_assert(kDictionaryMaxVariants + 1 <= kSlots / 2);
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t index_plus_one = 0;  // 0: empty
    };
    std::array<Slot, kSlots> slots_{};
    std::vector<std::string> keys_;
};

// merge_variant_lists of the two lists, then the checks against a correct text: length and
// equality of each kept variant in order, then the count. The answer is the same as running the
// three steps one after the other, but the merge stops once more than the limit are kept: a huge
// list from the page is then refused without folding and comparing every item.
std::expected<std::vector<std::string>, DictionaryError> merge_checked_variants(
    const std::vector<std::string>& first, const std::vector<std::string>& second,
    const std::string& correct) {
    std::vector<std::string> kept;
    FoldedSet kept_folded;  // as UTF-8: equal exactly when the folded code points are
    std::string folded;
    std::string folded_correct;
    dictionary::kana_folded_utf8_into(correct, folded_correct);
    // Folding keeps a valid character's byte length, and only an invalid byte, which becomes
    // U+FFFD, changes it.
    const bool correct_folds_replacement = folded_correct.find("\xEF\xBF\xBD") != std::string::npos;
    bool correct_form_kept = false;  // a kept variant equals the correct text under folding
    std::string_view previous;       // the item before, while under the limit
    const auto take = [&](const std::string& item) -> std::expected<void, DictionaryError> {
        // One as the item before answers as that one did, which was to go on: it is dropped as
        // empty or as equal to a kept variant. A list of one text again and again is then cheap.
        if (kept.size() <= kDictionaryMaxVariants) {
            if (item == previous)
                return {};
            previous = item;
        }
        const std::string_view trimmed = base::trim_unicode(item);
        if (trimmed.empty())
            return {};
        // No more scalars than bytes.
        const bool too_long = trimmed.size() > kDictionaryTextMaxChars &&
                              base::count_scalars(trimmed) > kDictionaryTextMaxChars;
        if (kept.size() <= kDictionaryMaxVariants) {
            dictionary::kana_folded_utf8_into(trimmed, folded);
            const std::uint64_t hash = FoldedSet::hash_of(folded);
            if (kept_folded.contains(folded, hash))
                return {};
            if (too_long)
                return fail(Kind::VariantTooLong, std::string(trimmed));
            if (trimmed == correct)
                return fail(Kind::VariantEqualsCorrect, std::string(trimmed));
            correct_form_kept = correct_form_kept || folded == folded_correct;
            kept.emplace_back(trimmed);
            kept_folded.insert(folded, hash);
            return {};
        }
        // Past the limit only a variant the merge would keep and the checks report before the
        // count matters. A too long one is always kept: an earlier one equal under folding has
        // as many characters and would have been reported already.
        if (too_long)
            return fail(Kind::VariantTooLong, std::string(trimmed));
        if (trimmed == correct && !correct_form_kept)
            return fail(Kind::VariantEqualsCorrect, std::string(trimmed));
        // Only a text whose folded bytes are as many as the correct one's can equal it: one as
        // long, or a shorter one when an invalid byte may have grown into U+FFFD.
        if (trimmed.size() == folded_correct.size() ||
            (correct_folds_replacement && trimmed.size() < folded_correct.size())) {
            dictionary::kana_folded_utf8_into(trimmed, folded);
            correct_form_kept = correct_form_kept || folded == folded_correct;
        }
        return {};
    };
    for (const auto* list : {&first, &second}) {
        for (const auto& item : *list) {
            if (auto taken = take(item); !taken)
                return std::unexpected(std::move(taken.error()));
        }
    }
    if (kept.size() > kDictionaryMaxVariants)
        return fail(Kind::TooManyVariants);
    return kept;
}

std::expected<std::shared_ptr<const DictionaryMatcher>, DictionaryError> matcher_now(
    const MeetingStore& store) {
    auto matcher = kept_dictionary_matcher(store);
    if (!matcher)
        return fail(std::move(matcher.error()));
    return std::move(*matcher);
}

// The folded variants of the entry at `index`, as the matcher finds them; none when disabled.
std::vector<std::u32string_view> patterns_of(const DictionaryMatcher& matcher, std::size_t index) {
    std::vector<std::u32string_view> out;
    for (const auto& pattern : matcher.patterns()) {
        if (pattern.entry_index == index)
            out.emplace_back(pattern.code_points);
    }
    return out;
}

struct SavedEntry {
    std::int64_t id = 0;
    bool merged = false;
};

// Add without the measure: a merge into the entry of the same correct text, or a new entry.
std::expected<SavedEntry, DictionaryError> save_new_or_merged(const MeetingStore& store,
                                                              ports::Clock& clock,
                                                              const DictionaryEntryInput& input) {
    auto valid = validate_dictionary_input(input);
    if (!valid)
        return std::unexpected(std::move(valid.error()));
    auto entries = read_dictionary_entries(store);
    if (!entries)
        return fail(std::move(entries.error()));
    auto same = std::find_if(entries->begin(), entries->end(), [&](const DictionaryEntry& entry) {
        return dictionary::kana_insensitive_equal(entry.correct, valid->correct);
    });
    if (same != entries->end()) {
        auto variants = merge_checked_variants(same->variants, valid->variants, same->correct);
        if (!variants)
            return std::unexpected(std::move(variants.error()));
        auto written = write_dictionary_entry(store, same->id, same->correct, *variants);
        if (!written)
            return fail(std::move(written.error()));
        if (!*written)
            return fail(Kind::NotFound);
        return SavedEntry{same->id, true};
    }
    if (entries->size() >= kDictionaryMaxEntries)
        return fail(Kind::EntryLimit);
    auto id = insert_dictionary_entry(store, valid->correct, valid->variants, clock.now());
    if (!id)
        return fail(std::move(id.error()));
    return SavedEntry{*id, false};
}

}  // namespace

std::string DictionaryError::message() const {
    switch (kind_) {
        case Kind::CorrectMissing:
            return "正しい表記を入れてください";
        case Kind::CorrectTooLong:
            return "正しい表記は 50 字までです。短くしてください";
        case Kind::NoVariant:
            return "誤った表記を 1 つ以上入れてください";
        case Kind::VariantTooLong:
            return "誤った表記「" + text_ + "」が長すぎます。1 つ 50 字までです";
        case Kind::TooManyVariants:
            return "誤った表記は、1 つの項目に 20 個までです。分けて登録するか、減らしてください";
        case Kind::VariantEqualsCorrect:
            return "「" + text_ +
                   "」は正しい表記と同じ形です。誤った表記には、違う形を入れてください";
        case Kind::EntryLimit:
            return "辞書の項目は 1,000 個までです。いらない項目を削除してから追加してください";
        case Kind::DuplicateCorrect:
            return "正しい表記「" + text_ +
                   "」の項目が、もう辞書にあります。その項目に誤った表記を足してください";
        case Kind::NotFound:
            return "その項目が見つかりません。消されたかもしれません。辞書を開き直してください";
        case Kind::Store:
            return store_ ? store_refusal_text(*store_) : std::string();
    }
    return {};
}

std::string dictionary_error_message(const DictionaryError& error) {
    return error.message();
}

nlohmann::ordered_json serialize_dictionary_entry(const DictionaryEntry& entry) {
    nlohmann::ordered_json out;
    out["id"] = entry.id;
    out["correct"] = entry.correct;
    out["variants"] = entry.variants;
    out["enabled"] = entry.enabled;
    out["created_at"] = entry.created_at;
    return out;
}

nlohmann::ordered_json serialize_dictionary_save_result(const DictionarySaveResult& result) {
    nlohmann::ordered_json out;
    out["entry"] = serialize_dictionary_entry(result.entry);
    out["replaced"] = result.replaced;
    out["merged"] = result.merged;
    return out;
}

nlohmann::ordered_json serialize_dictionary_change(const DictionaryChange& change) {
    nlohmann::ordered_json out;
    out["change"] = serialize_dictionary_save_result(change.change);
    out["in_this_meeting"] = change.in_this_meeting;
    out["in_other_meetings"] = change.in_other_meetings;
    return out;
}

std::expected<ValidatedEntry, DictionaryError> validate_dictionary_input(
    const DictionaryEntryInput& input) {
    ValidatedEntry out;
    out.correct = std::string(base::trim_unicode(input.correct));
    if (out.correct.empty())
        return fail(Kind::CorrectMissing);
    if (base::count_scalars(out.correct) > kDictionaryTextMaxChars)
        return fail(Kind::CorrectTooLong);
    auto variants = merge_checked_variants({}, input.variants, out.correct);
    if (!variants)
        return std::unexpected(std::move(variants.error()));
    // No variant kept means none to refuse: the order of the checks holds.
    if (variants->empty())
        return fail(Kind::NoVariant);
    out.variants = std::move(*variants);
    return out;
}

std::expected<DictionarySaveResult, DictionaryError> finish_measure(const MeetingStore& store,
                                                                    const PendingMeasure& pending) {
    const DictionaryMatcher& matcher = *pending.matcher;
    const DictionaryEntry& entry = matcher.entries()[pending.index];
    DictionarySaveResult result{entry, 0, pending.merged};
    auto visited = visit_lines_that_may_hold(
        store, patterns_of(matcher, pending.index),
        [&](std::int64_t, std::string_view text, std::u32string_view folded) {
            result.replaced += dictionary::count_dictionary_hits(text, folded, matcher, entry.id);
        });
    if (!visited)
        return fail(std::move(visited.error()));
    return result;
}

namespace {

std::expected<DictionarySaveResult, DictionaryError> finished(
    const MeetingStore& store, std::expected<PendingMeasure, DictionaryError> pending) {
    if (!pending)
        return std::unexpected(std::move(pending.error()));
    return finish_measure(store, *pending);
}

}  // namespace

std::expected<PendingMeasure, DictionaryError> begin_add_dictionary_entry(
    const MeetingStore& store, ports::Clock& clock, const DictionaryEntryInput& input) {
    auto saved = save_new_or_merged(store, clock, input);
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    return begin_measure(store, saved->id, saved->merged);
}

std::expected<DictionarySaveResult, DictionaryError> add_dictionary_entry_checked(
    const MeetingStore& store, ports::Clock& clock, const DictionaryEntryInput& input) {
    return finished(store, begin_add_dictionary_entry(store, clock, input));
}

std::expected<PendingMeasure, DictionaryError> begin_edit_dictionary_entry(
    const MeetingStore& store, std::int64_t id, const DictionaryEntryInput& input) {
    auto valid = validate_dictionary_input(input);
    if (!valid)
        return std::unexpected(std::move(valid.error()));
    auto entries = read_dictionary_entries(store);
    if (!entries)
        return fail(std::move(entries.error()));
    for (const auto& entry : *entries) {
        if (entry.id != id && dictionary::kana_insensitive_equal(entry.correct, valid->correct))
            return fail(Kind::DuplicateCorrect, entry.correct);
    }
    auto written = write_dictionary_entry(store, id, valid->correct, valid->variants);
    if (!written)
        return fail(std::move(written.error()));
    if (!*written)
        return fail(Kind::NotFound);
    return begin_measure(store, id, false);
}

std::expected<DictionarySaveResult, DictionaryError> edit_dictionary_entry_checked(
    const MeetingStore& store, std::int64_t id, const DictionaryEntryInput& input) {
    return finished(store, begin_edit_dictionary_entry(store, id, input));
}

std::expected<PendingMeasure, DictionaryError> begin_measure(const MeetingStore& store,
                                                             std::int64_t id, bool merged) {
    auto kept = matcher_now(store);
    if (!kept)
        return std::unexpected(std::move(kept.error()));
    const auto index = (*kept)->index_of(id);
    if (!index)
        return fail(Kind::NotFound);
    return PendingMeasure{std::move(*kept), *index, merged};
}

std::expected<DictionarySaveResult, DictionaryError> measure_dictionary_change(
    const MeetingStore& store, std::int64_t id, bool merged) {
    return finished(store, begin_measure(store, id, merged));
}

std::expected<PendingPair, DictionaryError> begin_register_correction_pair(
    const MeetingStore& store, ports::Clock& clock, std::int64_t meeting_id,
    const std::string& before, const std::string& after) {
    auto before_kept = matcher_now(store);
    if (!before_kept)
        return std::unexpected(std::move(before_kept.error()));
    auto added = begin_add_dictionary_entry(store, clock, {after, {before}});
    if (!added)
        return std::unexpected(std::move(added.error()));
    return PendingPair{std::move(*added), std::move(*before_kept), meeting_id};
}

// One read of the lines that may hold the entry serves both its count and the places it newly
// changes; the counts are those of a measure after the save followed by a second pass.
std::expected<DictionaryChange, DictionaryError> finish_register_correction_pair(
    const MeetingStore& store, const PendingPair& pending) {
    const DictionaryMatcher& before_matcher = *pending.before;
    const DictionaryMatcher& after_matcher = *pending.after.matcher;
    const std::size_t index = pending.after.index;
    const std::int64_t id = after_matcher.entries()[index].id;
    DictionaryChange change{{after_matcher.entries()[index], 0, pending.after.merged}, 0, 0};
    auto visited = visit_lines_that_may_hold(
        store, patterns_of(after_matcher, index),
        [&](std::int64_t meeting, std::string_view text, std::u32string_view folded) {
            const std::size_t now =
                dictionary::count_dictionary_hits(text, folded, after_matcher, id);
            if (now == 0)
                return;
            change.change.replaced += now;
            const std::size_t was =
                dictionary::count_dictionary_hits(text, folded, before_matcher, id);
            const std::uint64_t gained = now > was ? now - was : 0;
            (meeting == pending.meeting_id ? change.in_this_meeting : change.in_other_meetings) +=
                gained;
        });
    if (!visited)
        return fail(std::move(visited.error()));
    return change;
}

std::expected<DictionaryChange, DictionaryError> register_correction_pair(
    const MeetingStore& store, ports::Clock& clock, std::int64_t meeting_id,
    const std::string& before, const std::string& after) {
    auto pending = begin_register_correction_pair(store, clock, meeting_id, before, after);
    if (!pending)
        return std::unexpected(std::move(pending.error()));
    return finish_register_correction_pair(store, *pending);
}

std::optional<std::pair<std::int64_t, std::string>> corrected_text(
    const LineMinutesState& line, const dictionary::DictionaryMatcher& matcher) {
    return dictionary::corrected_text(line.position, line.text, line.minutes_tidied,
                                      line.minutes_basis, matcher);
}

std::expected<PendingMeasure, DictionaryError> begin_set_dictionary_entry_enabled(
    const MeetingStore& store, std::int64_t id, bool enabled) {
    auto written = write_dictionary_enabled(store, id, enabled);
    if (!written)
        return fail(std::move(written.error()));
    if (!*written)
        return fail(Kind::NotFound);
    return begin_measure(store, id, false);
}

std::expected<DictionarySaveResult, DictionaryError> set_dictionary_entry_enabled_checked(
    const MeetingStore& store, std::int64_t id, bool enabled) {
    return finished(store, begin_set_dictionary_entry_enabled(store, id, enabled));
}

namespace {

std::expected<void, DictionaryError> deleted_or_error(std::expected<bool, StoreError> deleted) {
    if (!deleted)
        return std::unexpected(DictionaryError::store(std::move(deleted.error())));
    if (!*deleted)
        return std::unexpected(DictionaryError::of(DictionaryError::Kind::NotFound));
    return {};
}

}  // namespace

std::expected<void, DictionaryError> delete_dictionary_entry_checked(const MeetingStore& store,
                                                                     std::int64_t id) {
    return deleted_or_error(delete_dictionary_entry_row(store, id));
}

std::expected<void, DictionaryError> delete_dictionary_entries_checked(
    const MeetingStore& store, const std::vector<std::int64_t>& ids) {
    return deleted_or_error(delete_dictionary_entry_rows(store, ids));
}

}  // namespace sorvenda::store
