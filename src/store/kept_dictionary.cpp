#include "store/kept_dictionary.h"

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "store/dictionary_entries.h"
#include "store/meetings_json.h"

namespace sorvenda::store {
namespace {

constexpr const char* kWrittenFunction = "sorvenda_dictionary_written";

// Temporary: they live on this connection only and never reach the file. IF NOT EXISTS, since a
// table dropped and made again loses them while the others stay.
constexpr const char* kTriggers =
    "CREATE TEMP TRIGGER IF NOT EXISTS sorvenda_dictionary_inserted AFTER INSERT ON "
    "dictionary_entries BEGIN SELECT sorvenda_dictionary_written(); END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS sorvenda_dictionary_updated AFTER UPDATE ON "
    "dictionary_entries BEGIN SELECT sorvenda_dictionary_written(); END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS sorvenda_dictionary_deleted AFTER DELETE ON "
    "dictionary_entries BEGIN SELECT sorvenda_dictionary_written(); END;";

struct Version {
    std::uint64_t writes = 0;
    std::int64_t data_version = 0;
    std::int64_t schema_version = 0;
    bool operator==(const Version&) const = default;
};

// What one connection keeps. Owned by SQLite as the data of the trigger function, so that it
// goes with the connection.
struct Keeping {
    // Held across the read and the build; taken before the store lock.
    std::mutex mutex;
    std::optional<Version> kept_version;  // under `mutex`; none: nothing kept
    std::shared_ptr<const dictionary::DictionaryMatcher> kept;
    // Under the store lock: the triggers run inside the connection's statements.
    std::uint64_t writes = 0;
    std::optional<std::int64_t> triggers_schema;  // the schema the triggers were made on
};

// Connection → its keeping; the lock is a leaf, taken under the store lock or by SQLite's close.
std::mutex registry_mutex;
std::map<sqlite3*, Keeping*> registry;

void written(sqlite3_context* context, int, sqlite3_value**) {
    ++static_cast<Keeping*>(sqlite3_user_data(context))->writes;
    sqlite3_result_null(context);
}

void drop_keeping(void* data) {
    auto* keeping = static_cast<Keeping*>(data);
    {
        std::scoped_lock lock(registry_mutex);
        for (auto it = registry.begin(); it != registry.end(); ++it) {
            if (it->second == keeping) {
                registry.erase(it);
                break;
            }
        }
    }
    delete keeping;
}

// The connection's keeping, made on first use; none when SQLite refuses the function.
Keeping* keeping_of(Connection& conn) {
    {
        std::scoped_lock lock(registry_mutex);
        if (auto found = registry.find(conn.raw()); found != registry.end())
            return found->second;
    }
    auto* keeping = new Keeping;
    // On failure SQLite itself drops the data.
    if (sqlite3_create_function_v2(conn.raw(), kWrittenFunction, 0, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                   keeping, written, nullptr, nullptr, drop_keeping) != SQLITE_OK)
        return nullptr;
    std::scoped_lock lock(registry_mutex);
    registry[conn.raw()] = keeping;
    return keeping;
}

// The dictionary's version now; none when the connection's writes cannot be watched (then
// nothing is kept).
std::expected<std::optional<Version>, StoreError> version_now(Connection& conn, Keeping& keeping) {
    auto schema = pragma_integer(conn, "PRAGMA schema_version");
    if (!schema)
        return db_failure(schema);
    if (keeping.triggers_schema != *schema) {
        keeping.triggers_schema.reset();
        // A missing table is no error here: the entries' read reports it.
        if (!conn.execute_batch(kTriggers))
            return std::optional<Version>{};
        keeping.triggers_schema = *schema;
        // Triggers made anew may come after writes that none saw.
        ++keeping.writes;
    }
    auto data = pragma_integer(conn, "PRAGMA data_version");
    if (!data)
        return db_failure(data);
    return std::optional<Version>(Version{keeping.writes, *data, *schema});
}

}  // namespace

std::expected<std::shared_ptr<const dictionary::DictionaryMatcher>, StoreError>
kept_dictionary_matcher(const MeetingStore& store) {
    Keeping* keeping = store.locked([](Connection& conn) { return keeping_of(conn); });
    const auto build =
        [&]() -> std::expected<std::shared_ptr<const dictionary::DictionaryMatcher>, StoreError> {
        auto entries = read_dictionary_entries(store);
        if (!entries)
            return std::unexpected(std::move(entries.error()));
        return std::make_shared<const dictionary::DictionaryMatcher>(
            dictionary::build_dictionary_matcher(std::move(*entries)));
    };
    if (keeping == nullptr)
        return build();
    const auto version = [&] {
        return store.locked([&](Connection& conn) { return version_now(conn, *keeping); });
    };
    std::scoped_lock lock(keeping->mutex);
    auto before = version();
    if (!before)
        return std::unexpected(std::move(before.error()));
    if (*before && keeping->kept_version == **before)
        return keeping->kept;
    keeping->kept_version.reset();
    keeping->kept.reset();
    auto built = build();
    if (!built)
        return built;
    auto after = version();
    if (!after)
        return std::unexpected(std::move(after.error()));
    // A change between the two versions may or may not be in the entries: then nothing is kept.
    if (*before && *after == *before) {
        keeping->kept_version = **after;
        keeping->kept = *built;
    }
    return built;
}

}  // namespace sorvenda::store
