/*
 * Stores the user's minutes formats as rows of custom_formats, with the list of headings
 * serialized into one text column. Reads share one SELECT and one row converter, which parses that
 * text back while the store lock is held; a save serializes before it takes the lock. Database
 * errors are turned into StoreError inside each operation, while a row that is absent or whose
 * headings do not parse comes back as an empty optional rather than an error.
 */
#include "store/custom_formats.h"

#include <string>
#include <utility>

#include "base/unicode.h"

namespace sorvenda::store {
namespace {

// The column order is the one custom_format_from_row reads by position; both readers append their
// own ORDER BY or WHERE.
constexpr std::string_view kSelectFormats = "SELECT id, name, headings FROM custom_formats";

// The headings writer replaces invalid UTF-8 rather than failing; storing such a text would
// silently change what the user saved, so it is refused instead.
std::expected<std::string, DbError> headings_json(const std::vector<FormatHeading>& headings) {
    // The index in the message counts from 0: a bad second heading is reported as "heading 1".
    for (std::size_t i = 0; i < headings.size(); ++i) {
        if (!base::is_valid_utf8(headings[i].name) ||
            !base::is_valid_utf8(headings[i].instruction)) {
            return std::unexpected(
                parameter_conversion_error("heading " + std::to_string(i) + " is not valid UTF-8"));
        }
    }
    return minutes::serialize_format_headings(headings);
}

}  // namespace

std::expected<std::optional<CustomFormat>, DbError> custom_format_from_row(const Row& row) {
    std::int64_t id = 0;
    std::string name;
    std::string text;
    if (auto read = row.checked_columns(id, name, text); !read)
        return std::unexpected(std::move(read.error()));
    auto headings = minutes::deserialize_format_headings(text);
    // An empty value, not an error, so that one unparsable row does not end a query over the whole
    // table.
    if (!headings)
        return std::optional<CustomFormat>{};
    return CustomFormat{id, std::move(name), std::move(*headings)};
}

std::expected<std::vector<CustomFormat>, StoreError> read_custom_formats(
    const MeetingStore& store) {
    auto rows = store.locked([](Connection& conn) {
        return from_db(conn.query<std::optional<CustomFormat>>(
            std::string(kSelectFormats) + " ORDER BY id",
            [](Row& row) { return custom_format_from_row(row); }));
    });
    if (!rows)
        return std::unexpected(std::move(rows.error()));
    std::vector<CustomFormat> out;
    out.reserve(rows->size());
    for (auto& format : *rows) {
        if (format)
            out.push_back(std::move(*format));
    }
    return out;
}

std::expected<std::optional<CustomFormat>, StoreError> read_custom_format(const MeetingStore& store,
                                                                          std::int64_t id) {
    auto row = store.locked([&](Connection& conn) {
        return from_db(conn.query_one<std::optional<CustomFormat>>(
            std::string(kSelectFormats) + " WHERE id = ?1",
            [](Row& r) { return custom_format_from_row(r); }, id));
    });
    if (!row)
        return std::unexpected(std::move(row.error()));
    // Two optionals are nested here: the outer is empty when no row matched, the inner when the
    // row's headings did not parse. Only the outer needs a test, since the inner is already the
    // answer.
    if (!*row)
        return std::optional<CustomFormat>{};
    return std::move(**row);
}

std::expected<std::optional<CustomFormat>, StoreError> write_custom_format(
    const MeetingStore& store, const CustomFormatInput& input) {
    auto json = from_db(headings_json(input.headings));
    if (!json)
        return std::unexpected(std::move(json.error()));
    return store.locked(
        [&](Connection& conn) -> std::expected<std::optional<CustomFormat>, StoreError> {
            if (input.id) {
                auto changed = from_db(
                    conn.execute("UPDATE custom_formats SET name = ?2, headings = ?3 WHERE id = ?1",
                                 *input.id, input.name, *json));
                if (!changed)
                    return std::unexpected(std::move(changed.error()));
                // SQLite counts the rows the WHERE matched, even when the new values equal the
                // old, so 0 means that the id is gone and not that nothing differed.
                if (*changed == 0)
                    return std::optional<CustomFormat>{};
                return CustomFormat{*input.id, input.name, input.headings};
            }
            auto id = from_db(conn.insert(
                "INSERT INTO custom_formats (name, detail, headings) VALUES (?1, 'standard', ?2)",
                input.name, *json));
            if (!id)
                return std::unexpected(std::move(id.error()));
            // Answered from the input and the new row id, without reading the row back.
            return CustomFormat{*id, input.name, input.headings};
        });
}

std::expected<bool, StoreError> delete_custom_format_row(const MeetingStore& store,
                                                         std::int64_t id) {
    auto deleted = store.locked([&](Connection& conn) {
        return from_db(conn.execute("DELETE FROM custom_formats WHERE id = ?1", id));
    });
    if (!deleted)
        return std::unexpected(std::move(deleted.error()));
    return *deleted > 0;
}

}  // namespace sorvenda::store
