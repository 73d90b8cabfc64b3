#pragma once
// The vocabulary of minutes formats: detail levels, the built-in purpose formats, headings and the
// format chosen for one minutes run. Everything here is a plain value; built-in formats are built
// afresh on every call.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_core/minutes/read_error.h"

namespace sorvenda::minutes {

// Detail level; the order indexes the size table of the notes and merge rounds.
enum class MinutesFormat { standard, concise, detailed };

enum class PurposeFormat { sales, one_on_one, progress };

enum class HeadingKind { agenda, decisions, tasks, next, named };

// The JSON names ("standard", "one_on_one", "tasks", …) and their exact, case-sensitive readers.
std::string_view minutes_format_name(MinutesFormat format);
std::optional<MinutesFormat> parse_minutes_format(std::string_view name);
// The `format` column of stored minutes: "detailed" and "concise" are recognised, any other text
// reads as standard so that an odd row still shows.
MinutesFormat minutes_format_from_column(std::string_view text);

std::string_view purpose_format_name(PurposeFormat purpose);
std::optional<PurposeFormat> parse_purpose_format(std::string_view name);
// "商談", "1on1", "定例・進捗": also the name its chosen format carries.
std::string_view purpose_title(PurposeFormat purpose);

std::string_view heading_kind_name(HeadingKind kind);
std::optional<HeadingKind> parse_heading_kind(std::string_view name);

struct FormatHeading {
    HeadingKind kind = HeadingKind::agenda;
    std::string name;         // the title of a named heading; empty for the fixed kinds
    std::string instruction;  // what the model is told to write under it; may be empty

    friend bool operator==(const FormatHeading&, const FormatHeading&) = default;
};

// "議題", "決まったこと", "ToDo", "次回" for the fixed kinds (their `name` is never used), the
// heading's own name for a named heading.
std::string heading_title(const FormatHeading& heading);

// The format of one minutes run, copied into the finished minutes.
struct ChosenFormat {
    std::int64_t id = 0;  // the custom format's id; 0 for a purpose format
    std::string name;
    std::optional<PurposeFormat> purpose;  // only for a purpose format
    std::vector<FormatHeading> headings;

    friend bool operator==(const ChosenFormat&, const ChosenFormat&) = default;
};

// What a minutes run is given; never stored.
struct MinutesSpec {
    std::optional<ChosenFormat> chosen;  // none: the standard headings
    MinutesFormat detail = MinutesFormat::standard;

    friend bool operator==(const MinutesSpec&, const MinutesSpec&) = default;
};

// A user's format as stored.
struct CustomFormat {
    std::int64_t id = 0;
    std::string name;
    std::vector<FormatHeading> headings;

    friend bool operator==(const CustomFormat&, const CustomFormat&) = default;
};

// agenda, decisions, tasks, next; empty names and instructions.
std::vector<FormatHeading> standard_headings();
std::vector<FormatHeading> purpose_headings(PurposeFormat purpose);
// The chosen format's headings (an empty list stays empty), or the standard headings without one.
std::vector<FormatHeading> content_headings(const std::optional<ChosenFormat>& chosen);

MinutesSpec chosen_format_from_custom(const CustomFormat& custom, MinutesFormat detail);
MinutesSpec chosen_format_for_purpose(PurposeFormat purpose, MinutesFormat detail);

// The `headings` column of a custom format: a compact JSON array of heading objects. The reader
// is strict (one value, no repeated keys).
std::string serialize_format_headings(const std::vector<FormatHeading>& headings);
std::expected<std::vector<FormatHeading>, RecordReadError> deserialize_format_headings(
    std::string_view text);

}  // namespace sorvenda::minutes
