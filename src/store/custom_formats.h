#pragma once
// The user's own minutes formats. The store writes what it is given: names and headings are
// validated, and a name used twice refused, by the minutes side before a save. Every operation
// takes the store lock itself, runs one statement and may be called from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "meeting_core/minutes/format.h"
#include "store/store.h"

namespace sorvenda::store {

using minutes::CustomFormat;
using minutes::FormatHeading;

// What a save receives: a new format without an id, or the id of the format to change.
struct CustomFormatInput {
    std::optional<std::int64_t> id;
    std::string name;
    std::vector<FormatHeading> headings;

    friend bool operator==(const CustomFormatInput&, const CustomFormatInput&) = default;
};

// A row of (id, name, headings); none when the headings text is not a valid headings list. A
// column of another storage class than integer, text, text is an error, not converted.
std::expected<std::optional<CustomFormat>, DbError> custom_format_from_row(const Row& row);

// Every format whose headings read, by id ascending; other rows are left out without an error.
std::expected<std::vector<CustomFormat>, StoreError> read_custom_formats(const MeetingStore& store);

// None when no row has the id or its headings do not read.
std::expected<std::optional<CustomFormat>, StoreError> read_custom_format(const MeetingStore& store,
                                                                          std::int64_t id);

// Inserts a new format (its `detail` always "standard") or replaces the name and headings of the
// one with the input's id; answers the stored format, or none when that id has no row. Headings
// whose texts are not valid UTF-8 fail as a parameter conversion before the table is touched.
std::expected<std::optional<CustomFormat>, StoreError> write_custom_format(
    const MeetingStore& store, const CustomFormatInput& input);

// True when a row was deleted.
std::expected<bool, StoreError> delete_custom_format_row(const MeetingStore& store,
                                                         std::int64_t id);

}  // namespace sorvenda::store
