#pragma once
// The command functions of the user dictionary: list, add, edit, enable, delete, and the word
// pair of a hand edit. Their writes run on the main thread, one at a time, so the read-then-write
// steps of add and edit never interleave with another dictionary command. A change that answers
// with its count of places is begun there (`begin_…`: the write, and the matchers the count
// needs) and counted as a task of the pool, so the window never waits on the store's size; the
// plain form does both on the calling thread.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/core_state.h"
#include "commands/arguments.h"
#include "commands/command_result.h"
#include "store/dictionary_changes.h"

namespace sorvenda::commands {

// {"correct", "variants"} in any order (other keys ignored), or [correct, variants].
template <>
struct ArgumentKind<store::DictionaryEntryInput> {
    static constexpr bool optional = false;
    static std::expected<store::DictionaryEntryInput, std::string> read(
        const nlohmann::ordered_json& value);
};

CommandResult list_dictionary(const app::CoreState& core);
LaterCommandResult begin_add_dictionary_entry(const app::CoreState& core,
                                              store::DictionaryEntryInput input);
CommandResult add_dictionary_entry(const app::CoreState& core, store::DictionaryEntryInput input);
LaterCommandResult begin_edit_dictionary_entry(const app::CoreState& core, std::int64_t id,
                                               store::DictionaryEntryInput input);
CommandResult edit_dictionary_entry(const app::CoreState& core, std::int64_t id,
                                    store::DictionaryEntryInput input);
LaterCommandResult begin_set_dictionary_entry_enabled(const app::CoreState& core, std::int64_t id,
                                                      bool enabled);
CommandResult set_dictionary_entry_enabled(const app::CoreState& core, std::int64_t id,
                                           bool enabled);
// Null once deleted.
CommandResult delete_dictionary_entry(const app::CoreState& core, std::int64_t id);
// All or none; null once deleted.
CommandResult delete_dictionary_entries(const app::CoreState& core, std::vector<std::int64_t> ids);
// The pair, or null when the edit proposes none. Reads nothing.
CommandResult correction_pair(std::string before, std::string after);
LaterCommandResult begin_register_dictionary_pair(const app::CoreState& core,
                                                  std::int64_t meeting_id, std::string before,
                                                  std::string after);
CommandResult register_dictionary_pair(const app::CoreState& core, std::int64_t meeting_id,
                                       std::string before, std::string after);

}  // namespace sorvenda::commands
