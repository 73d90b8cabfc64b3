/*
 * Reads a dictionary entry out of a page's JSON and turns the answers of the store's dictionary
 * functions into command results. A change that has places to count comes in two forms: the plain
 * one writes and counts in one call, while the begin one writes at once and returns a closure that
 * does the counting when it is run. Both forms end in the same serialisers, so the page gets the
 * same shape of answer from either. An error at any stage becomes its message text.
 */
#include "commands/dictionary_commands.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "meeting_core/dictionary/rules.h"
#include "store/dictionary_entries.h"

namespace sorvenda::commands {
namespace {

using Json = nlohmann::ordered_json;

// Used by the deletes, whose success has no value to report.
CommandResult null_or_error(const std::expected<void, store::DictionaryError>& result) {
    if (!result)
        return std::unexpected(result.error().message());
    return Json(nullptr);
}

CommandResult saved_or_error(
    const std::expected<store::DictionarySaveResult, store::DictionaryError>& result) {
    if (!result)
        return std::unexpected(result.error().message());
    return store::serialize_dictionary_save_result(*result);
}

CommandResult change_or_error(
    const std::expected<store::DictionaryChange, store::DictionaryError>& change) {
    if (!change)
        return std::unexpected(change.error().message());
    return store::serialize_dictionary_change(*change);
}

// The count of a saved change, to run where it does not hold the window.
LaterCommandResult count_later(
    const app::CoreState& core,
    std::expected<store::PendingMeasure, store::DictionaryError> pending) {
    // A failed write is answered straight away: the caller gets the text instead of a closure, so
    // there is nothing left to run.
    if (!pending)
        return std::unexpected(pending.error().message());
    // The closure captures the store and the pending measure by value, because it may run after
    // this function has returned and on another thread. It must not capture core, which is only a
    // reference here. Moving the measure in is enough, since the result type holds a move-only
    // function.
    return [store = core.store, pending = std::move(*pending)] {
        return saved_or_error(store::finish_measure(store, pending));
    };
}

// Reads in order and stops at the first element that is not a string: ["a", 3, null] is refused
// because of the 3, and nothing read so far is returned. An empty array is accepted here and gives
// an empty list.
std::expected<std::vector<std::string>, std::string> read_variants(const Json& value) {
    if (!value.is_array())
        return std::unexpected(invalid_type_detail(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // Copied once, straight from the payload; the string kind gives the refusal text.
        if (!element.is_string())
            return std::unexpected(ArgumentKind<std::string>::read(element).error());
        out.push_back(element.get_ref<const std::string&>());
    }
    return out;
}

}  // namespace

// Finds the two parts first and converts them afterwards, so both accepted shapes share one
// conversion. ["a", ["b", "c"]] and {"variants": ["b", "c"], "correct": "a"} give the same input.
// On failure it returns only the detail; read_argument adds the key and the command around it.
std::expected<store::DictionaryEntryInput, std::string>
ArgumentKind<store::DictionaryEntryInput>::read(const Json& value) {
    const Json* correct = nullptr;
    const Json* variants = nullptr;
    if (value.is_array()) {
        // The array form has no names to go by, so its length must match exactly: ["a"] is refused
        // with "invalid length 1", and a third element is refused too, whereas an extra key in an
        // object is ignored.
        if (value.size() != 2) {
            return std::unexpected(fmt::format(
                "invalid length {}, expected struct DictionaryEntryInput with 2 elements",
                value.size()));
        }
        correct = &value[0];
        variants = &value[1];
    } else if (value.is_object()) {
        // Repeated keys never reach here: the payload refuses them as "duplicate field".
        auto c = value.find("correct");
        // Checked before the variants, so an empty object is reported as missing `correct`.
        if (c == value.end())
            return std::unexpected(std::string("missing field `correct`"));
        auto v = value.find("variants");
        if (v == value.end())
            return std::unexpected(std::string("missing field `variants`"));
        // These point into the payload's own value and copy nothing; they are valid only while
        // that value lives and stays unchanged.
        correct = &*c;
        variants = &*v;
    } else {
        return std::unexpected(invalid_type_detail(value, "struct DictionaryEntryInput"));
    }
    // Converted before the variants, so when both parts are faulty the page is told about this
    // one.
    auto correct_text = ArgumentKind<std::string>::read(*correct);
    if (!correct_text)
        return std::unexpected(std::move(correct_text.error()));
    auto variant_texts = read_variants(*variants);
    if (!variant_texts)
        return std::unexpected(std::move(variant_texts.error()));
    return store::DictionaryEntryInput{std::move(*correct_text), std::move(*variant_texts)};
}

CommandResult list_dictionary(const app::CoreState& core) {
    auto entries = store::read_dictionary_entries(core.store);
    if (!entries)
        return std::unexpected(entries.error().message());
    return base::json_array(*entries, store::serialize_dictionary_entry);
}

// The store's begin call is an argument of count_later, so it has finished, write included, before
// the closure is made. Only the count is left for later.
LaterCommandResult begin_add_dictionary_entry(const app::CoreState& core,
                                              store::DictionaryEntryInput input) {
    return count_later(core,
                       store::begin_add_dictionary_entry(core.store, *core.ports.clock, input));
}
// The clock is dereferenced here, so the core's ports must hold one before an entry is added;
// editing and enabling do not use it.
CommandResult add_dictionary_entry(const app::CoreState& core, store::DictionaryEntryInput input) {
    return saved_or_error(
        store::add_dictionary_entry_checked(core.store, *core.ports.clock, input));
}

LaterCommandResult begin_edit_dictionary_entry(const app::CoreState& core, std::int64_t id,
                                               store::DictionaryEntryInput input) {
    return count_later(core, store::begin_edit_dictionary_entry(core.store, id, input));
}
CommandResult edit_dictionary_entry(const app::CoreState& core, std::int64_t id,
                                    store::DictionaryEntryInput input) {
    return saved_or_error(store::edit_dictionary_entry_checked(core.store, id, input));
}

LaterCommandResult begin_set_dictionary_entry_enabled(const app::CoreState& core, std::int64_t id,
                                                      bool enabled) {
    return count_later(core, store::begin_set_dictionary_entry_enabled(core.store, id, enabled));
}
CommandResult set_dictionary_entry_enabled(const app::CoreState& core, std::int64_t id,
                                           bool enabled) {
    return saved_or_error(store::set_dictionary_entry_enabled_checked(core.store, id, enabled));
}

CommandResult delete_dictionary_entry(const app::CoreState& core, std::int64_t id) {
    return null_or_error(store::delete_dictionary_entry_checked(core.store, id));
}

CommandResult delete_dictionary_entries(const app::CoreState& core, std::vector<std::int64_t> ids) {
    return null_or_error(store::delete_dictionary_entries_checked(core.store, ids));
}

// Works on the two texts alone, so it needs no core state. Finding no pair is a normal answer,
// given as null, and not an error.
CommandResult correction_pair(std::string before, std::string after) {
    auto pair = dictionary::find_correction_pair(before, after);
    if (!pair)
        return Json(nullptr);
    return dictionary::serialize_correction_pair(*pair);
}

// Follows the same two steps as count_later but cannot use it: the pending value here is finished
// by another store function and yields a dictionary change, which has its own serialiser.
LaterCommandResult begin_register_dictionary_pair(const app::CoreState& core,
                                                  std::int64_t meeting_id, std::string before,
                                                  std::string after) {
    auto pending = store::begin_register_correction_pair(core.store, *core.ports.clock, meeting_id,
                                                         before, after);
    if (!pending)
        return std::unexpected(pending.error().message());
    // As in count_later, the store and the pending change are captured by value so that the
    // closure can outlive this call.
    return [store = core.store, pending = std::move(*pending)] {
        return change_or_error(store::finish_register_correction_pair(store, pending));
    };
}
CommandResult register_dictionary_pair(const app::CoreState& core, std::int64_t meeting_id,
                                       std::string before, std::string after) {
    return change_or_error(
        store::register_correction_pair(core.store, *core.ports.clock, meeting_id, before, after));
}

}  // namespace sorvenda::commands
