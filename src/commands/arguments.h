#pragma once
// Reading one argument of a page call by its key and kind. Each reader answers the value or the
// whole rejection text "invalid args `{key}` for command `{command}`: {detail}". The kind follows
// from the C++ type asked for (`ArgumentKind<T>`); a new kind is one more specialisation.
//
// Pure functions of the payload: safe on any thread, no lock.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/audio_retention.h"
#include "app/settings_view.h"
#include "commands/page_call.h"
#include "meeting_core/export/vocabulary.h"
#include "meeting_core/minutes/format.h"
#include "meeting_core/transcript/speaker.h"
#include "store/custom_formats.h"
#include "store/export_settings.h"
#include "store/file_name_settings.h"

namespace sorvenda::commands {

// Detail texts shared by the kinds (the last {} of the rejection).
std::string invalid_type_detail(const nlohmann::ordered_json& value, std::string_view expected);
std::string invalid_value_detail(const nlohmann::ordered_json& value, std::string_view expected);
// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for more.
std::string expected_names(std::span<const std::string_view> names);

// A count that may be left out (the command's default then applies).
struct OptionalCount {
    std::optional<std::uint32_t> value;
    bool operator==(const OptionalCount&) const = default;
};

// The kinds. `optional` kinds read an absent key (and null) as their empty value.
template <class T>
struct ArgumentKind;

template <>
struct ArgumentKind<std::int64_t> {
    static constexpr bool optional = false;
    static std::expected<std::int64_t, std::string> read(const nlohmann::ordered_json& value);
};
template <>
struct ArgumentKind<std::uint64_t> {
    static constexpr bool optional = false;
    static std::expected<std::uint64_t, std::string> read(const nlohmann::ordered_json& value);
};
template <>
struct ArgumentKind<OptionalCount> {
    static constexpr bool optional = true;
    static std::expected<OptionalCount, std::string> read(const nlohmann::ordered_json& value);
};
template <>
struct ArgumentKind<bool> {
    static constexpr bool optional = false;
    static std::expected<bool, std::string> read(const nlohmann::ordered_json& value);
};
template <>
struct ArgumentKind<std::string> {
    static constexpr bool optional = false;
    static std::expected<std::string, std::string> read(const nlohmann::ordered_json& value);
};
template <>
struct ArgumentKind<std::optional<std::string>> {
    static constexpr bool optional = true;
    static std::expected<std::optional<std::string>, std::string> read(
        const nlohmann::ordered_json& value);
};
template <>
struct ArgumentKind<std::vector<std::int64_t>> {
    static constexpr bool optional = false;
    static std::expected<std::vector<std::int64_t>, std::string> read(
        const nlohmann::ordered_json& value);
};
template <>
struct ArgumentKind<transcript::Speaker> {
    static constexpr bool optional = false;
    static std::expected<transcript::Speaker, std::string> read(
        const nlohmann::ordered_json& value);
};
template <>
struct ArgumentKind<store::CustomFormatInput> {
    static constexpr bool optional = false;
    static std::expected<store::CustomFormatInput, std::string> read(
        const nlohmann::ordered_json& value);
};

// Enumerations: the names in declared order, each with its value.
template <class E>
struct EnumNames;

template <class E>
struct EnumEntry {
    std::string_view name;
    E value;
};

template <>
struct EnumNames<minutes::PurposeFormat> {
    static constexpr std::array<EnumEntry<minutes::PurposeFormat>, 3> entries{{
        {"sales", minutes::PurposeFormat::sales},
        {"one_on_one", minutes::PurposeFormat::one_on_one},
        {"progress", minutes::PurposeFormat::progress},
    }};
};
template <>
struct EnumNames<minutes::MinutesFormat> {
    static constexpr std::array<EnumEntry<minutes::MinutesFormat>, 3> entries{{
        {"standard", minutes::MinutesFormat::standard},
        {"concise", minutes::MinutesFormat::concise},
        {"detailed", minutes::MinutesFormat::detailed},
    }};
};
template <>
struct EnumNames<app::AudioRetention> {
    static constexpr std::array<EnumEntry<app::AudioRetention>, 4> entries{{
        {"never", app::AudioRetention::Never},
        {"days30", app::AudioRetention::Days30},
        {"days90", app::AudioRetention::Days90},
        {"year", app::AudioRetention::Year},
    }};
};
template <>
struct EnumNames<app::LegalDocument> {
    static constexpr std::array<EnumEntry<app::LegalDocument>, 3> entries{{
        {"tokushoho", app::LegalDocument::Tokushoho},
        {"terms", app::LegalDocument::Terms},
        {"privacy", app::LegalDocument::Privacy},
    }};
};
template <>
struct EnumNames<store::ExportFormat> {
    static constexpr std::array<EnumEntry<store::ExportFormat>, 2> entries{{
        {"markdown", store::ExportFormat::Markdown},
        {"text", store::ExportFormat::Text},
    }};
};
template <>
struct EnumNames<exports::ExportKind> {
    static constexpr std::array<EnumEntry<exports::ExportKind>, 2> entries{{
        {"minutes", exports::ExportKind::Minutes},
        {"transcript", exports::ExportKind::Transcript},
    }};
};
template <>
struct EnumNames<store::DateFormat> {
    static constexpr std::array<EnumEntry<store::DateFormat>, 3> entries{{
        {"hyphen", store::DateFormat::Hyphen},
        {"compact", store::DateFormat::Compact},
        {"japanese", store::DateFormat::Japanese},
    }};
};
template <>
struct EnumNames<store::TimeFormat> {
    static constexpr std::array<EnumEntry<store::TimeFormat>, 2> entries{{
        {"compact", store::TimeFormat::Compact},
        {"japanese", store::TimeFormat::Japanese},
    }};
};

// A string that is one of the names, or an object whose only key is one and whose value is null.
// Answers the index into the names, or the detail.
std::expected<std::size_t, std::string> read_enum_index(const nlohmann::ordered_json& value,
                                                        std::span<const std::string_view> names);

template <class E>
requires requires {
    EnumNames<E>::entries;
}
struct ArgumentKind<E> {
    static constexpr bool optional = false;
    static std::expected<E, std::string> read(const nlohmann::ordered_json& value) {
        constexpr auto& entries = EnumNames<E>::entries;
        std::array<std::string_view, entries.size()> names{};
        for (std::size_t i = 0; i < entries.size(); ++i)
            names[i] = entries[i].name;
        auto index = read_enum_index(value, names);
        if (!index)
            return std::unexpected(std::move(index.error()));
        return entries[*index].value;
    }
};

// "invalid args `{}` for command `{}`: {}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);

// The value under the key: null for an absent key when `optional`, else the rejection text for a
// bytes payload, an unreadable payload, a missing key or a faulty value under the key. The
// pointer lives as long as the payload.
std::expected<const nlohmann::ordered_json*, std::string> find_argument(std::string_view command,
                                                                        std::string_view key,
                                                                        const Payload& payload,
                                                                        bool optional);

// Reads the argument of kind T under the key. Absent or null optional arguments give T{}.
template <class T>
std::expected<T, std::string> read_argument(std::string_view command, std::string_view key,
                                            const Payload& payload) {
    using Kind = ArgumentKind<T>;
    auto found = find_argument(command, key, payload, Kind::optional);
    if (!found)
        return std::unexpected(std::move(found.error()));
    if constexpr (Kind::optional) {
        if (*found == nullptr)
            return T{};
    }
    auto value = Kind::read(**found);
    if (!value)
        return std::unexpected(invalid_args_text(key, command, value.error()));
    return std::move(*value);
}

// The command layer's own readers, by name.
std::expected<transcript::Speaker, std::string> read_speaker_argument(std::string_view command,
                                                                      std::string_view key,
                                                                      const Payload& payload);
std::expected<store::CustomFormatInput, std::string> read_custom_format_input_argument(
    std::string_view command, std::string_view key, const Payload& payload);
std::expected<minutes::PurposeFormat, std::string> read_purpose_argument(std::string_view command,
                                                                         std::string_view key,
                                                                         const Payload& payload);

}  // namespace sorvenda::commands
