/*
 * Keeps dictionary entries in one SQLite table, with the variants of an entry packed into a single
 * JSON text column. Writes turn the list into text with `variants_json` before they touch the
 * database, and reads turn it back with `parse_variants`, so the two must agree on the format. The
 * single-statement operations run under `store.locked`, while the batch delete needs
 * `store.transaction` to undo earlier deletes. Database errors pass through `from_db` to become
 * store errors, and a missing id is reported as false, not as an error.
 */
#include "store/dictionary_entries.h"

#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "base/unicode.h"

namespace sorvenda::store {
namespace {

// One item that is not a string rejects the whole list, so an entry never loads with part of its
// variants. An empty array is valid and gives an empty list, which differs from nullopt.
std::optional<std::vector<std::string>> parse_variants(const std::string& text) {
    auto json = base::parse_json_strict(text);
    if (!json || !json->is_array())
        return std::nullopt;
    std::vector<std::string> out;
    out.reserve(json->size());
    for (const auto& item : *json) {
        if (!item.is_string())
            return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Why a batch delete did not commit: a missing id (no error of its own) or a database error.
// Constructible from a StoreError so that the transaction can report its own failures through it;
// any unexpected result rolls the transaction back.
struct BatchDeleteStop {
    BatchDeleteStop() = default;
    explicit BatchDeleteStop(StoreError e) : error(std::move(e)) {}
    std::optional<StoreError> error;
};

}  // namespace

std::expected<std::string, DbError> variants_json(const std::vector<std::string>& variants) {
    auto array = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < variants.size(); ++i) {
        // The first bad variant ends the call and no text is returned. The position in the message
        // counts from zero: with a bad second variant it reads "variant 1".
        if (!base::is_valid_utf8(variants[i])) {
            return std::unexpected(
                parameter_conversion_error("variant " + std::to_string(i) + " is not valid UTF-8"));
        }
        array.push_back(variants[i]);
    }
    return base::dump_json_compact(array);
}

std::expected<std::vector<DictionaryEntry>, StoreError> read_dictionary_entries(
    const MeetingStore& store) {
    auto rows = store.locked([](Connection& conn) {
        // The row type is optional to keep two outcomes apart: an empty value marks one row to
        // skip, while an error from the callback fails the read.
        return from_db(conn.query<std::optional<DictionaryEntry>>(
            "SELECT id, correct, variants, enabled, created_at FROM dictionary_entries ORDER BY id",
            [](Row& row) -> std::expected<std::optional<DictionaryEntry>, DbError> {
                // A column of another storage class is an error, not converted by SQLite.
                std::int64_t id = 0;
                std::string correct;
                std::string variants_text;
                std::int64_t enabled = 0;
                std::int64_t created_at = 0;
                if (auto read =
                        row.checked_columns(id, correct, variants_text, enabled, created_at);
                    !read)
                    return std::unexpected(std::move(read.error()));
                auto variants = parse_variants(variants_text);
                if (!variants)
                    return std::optional<DictionaryEntry>{};
                // Any nonzero number reads as enabled, though the writes here store just 0 or 1.
                return DictionaryEntry{id, std::move(correct), std::move(*variants), enabled != 0,
                                       created_at};
            }));
    });
    if (!rows)
        return std::unexpected(std::move(rows.error()));
    std::vector<DictionaryEntry> out;
    out.reserve(rows->size());
    // Skipped rows are dropped here, after the lock is released; the order by id is kept.
    for (auto& entry : *rows) {
        if (entry)
            out.push_back(std::move(*entry));
    }
    return out;
}

std::expected<std::int64_t, StoreError> insert_dictionary_entry(
    const MeetingStore& store, const std::string& correct, const std::vector<std::string>& variants,
    std::int64_t created_at) {
    // The text is built before the lock is taken, so a bad variant fails without running a
    // statement.
    auto json = from_db(variants_json(variants));
    if (!json)
        return std::unexpected(std::move(json.error()));
    return store.locked([&](Connection& conn) {
        return from_db(
            conn.insert("INSERT INTO dictionary_entries (correct, variants, enabled, created_at) "
                        "VALUES (?1, ?2, 1, ?3)",
                        correct, *json, created_at));
    });
}

std::expected<bool, StoreError> write_dictionary_entry(const MeetingStore& store, std::int64_t id,
                                                       const std::string& correct,
                                                       const std::vector<std::string>& variants) {
    auto json = from_db(variants_json(variants));
    if (!json)
        return std::unexpected(std::move(json.error()));
    auto changed = store.locked([&](Connection& conn) {
        return from_db(
            conn.execute("UPDATE dictionary_entries SET correct = ?2, variants = ?3 WHERE id = ?1",
                         id, correct, *json));
    });
    if (!changed)
        return std::unexpected(std::move(changed.error()));
    // The count is of rows matched by the id, so saving identical text still answers true.
    return *changed > 0;
}

std::expected<bool, StoreError> write_dictionary_enabled(const MeetingStore& store, std::int64_t id,
                                                         bool enabled) {
    auto changed = store.locked([&](Connection& conn) {
        // The flag is bound as an integer because the read checks the column's storage class and
        // expects one.
        return from_db(conn.execute("UPDATE dictionary_entries SET enabled = ?2 WHERE id = ?1", id,
                                    std::int64_t{enabled ? 1 : 0}));
    });
    if (!changed)
        return std::unexpected(std::move(changed.error()));
    return *changed > 0;
}

std::expected<bool, StoreError> delete_dictionary_entry_row(const MeetingStore& store,
                                                            std::int64_t id) {
    auto changed = store.locked([&](Connection& conn) {
        return from_db(conn.execute("DELETE FROM dictionary_entries WHERE id = ?1", id));
    });
    if (!changed)
        return std::unexpected(std::move(changed.error()));
    return *changed > 0;
}

std::expected<bool, StoreError> delete_dictionary_entry_rows(const MeetingStore& store,
                                                             const std::vector<std::int64_t>& ids) {
    auto done = store.transaction([&](Transaction& tx) -> std::expected<void, BatchDeleteStop> {
        std::set<std::int64_t> seen;
        for (const std::int64_t id : ids) {
            // Without this skip a repeated id would find its row already gone and undo the batch.
            // With 4, 4, 7 the second 4 is passed over and two deletes run.
            if (!seen.insert(id).second)
                continue;
            auto deleted =
                from_db(tx.conn().execute("DELETE FROM dictionary_entries WHERE id = ?1", id));
            if (!deleted)
                return std::unexpected(BatchDeleteStop(std::move(deleted.error())));
            // Returning an error is what makes the transaction roll back: if 4 is deleted and 7 is
            // missing, 4 comes back.
            if (*deleted == 0)
                return std::unexpected(BatchDeleteStop());
        }
        return {};
    });
    if (done)
        return true;
    // A filled error is a database failure and goes to the caller; an empty one means a missing id
    // and becomes false.
    if (done.error().error)
        return std::unexpected(std::move(*done.error().error));
    return false;
}

}  // namespace sorvenda::store
