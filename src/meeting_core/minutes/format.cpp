/*
 * Maps detail levels, purposes and heading kinds to their names and back, and builds the formats a
 * minutes run can be given. Three tables hold the names, and two templates search them in either
 * direction. The chosen_format functions wrap a custom format or a built-in purpose into a
 * MinutesSpec; content_headings later gives back the headings of the chosen format, or the
 * standard four. No state is kept between calls.
 */
#include "meeting_core/minutes/format.h"

#include <array>
#include <utility>

namespace sorvenda::minutes {
namespace {

// Lookups compare values, not positions, so the rows may stand in any order. An enumerator without
// a row would get an empty name, and its text would not parse.
constexpr std::array<std::pair<std::string_view, MinutesFormat>, 3> kMinutesFormatNames{{
    {"standard", MinutesFormat::standard},
    {"concise", MinutesFormat::concise},
    {"detailed", MinutesFormat::detailed},
}};

constexpr std::array<std::pair<std::string_view, PurposeFormat>, 3> kPurposeNames{{
    {"sales", PurposeFormat::sales},
    {"one_on_one", PurposeFormat::one_on_one},
    {"progress", PurposeFormat::progress},
}};

// These names are written as the `kind` of stored headings, so changing one makes headings already
// stored under the old name unreadable.
constexpr std::array<std::pair<std::string_view, HeadingKind>, 5> kHeadingKindNames{{
    {"agenda", HeadingKind::agenda},
    {"decisions", HeadingKind::decisions},
    {"tasks", HeadingKind::tasks},
    {"next", HeadingKind::next},
    {"named", HeadingKind::named},
}};

// Gives an empty view for a value without a row. The views point at string literals and stay valid
// for the whole run of the program.
template <class E, std::size_t N>
std::string_view name_of(const std::array<std::pair<std::string_view, E>, N>& names, E value) {
    for (const auto& [name, v] : names) {
        if (v == value)
            return name;
    }
    return {};
}

template <class E, std::size_t N>
std::optional<E> value_of(const std::array<std::pair<std::string_view, E>, N>& names,
                          std::string_view text) {
    for (const auto& [name, v] : names) {
        if (name == text)
            return v;
    }
    return std::nullopt;
}

// Both texts are copied into the heading, so the views need to last only for the call.
FormatHeading named(std::string_view name, std::string_view instruction) {
    return {HeadingKind::named, std::string(name), std::string(instruction)};
}

FormatHeading fixed(HeadingKind kind) {
    return {kind, {}, {}};
}

}  // namespace

std::string_view minutes_format_name(MinutesFormat format) {
    return name_of(kMinutesFormatNames, format);
}

std::optional<MinutesFormat> parse_minutes_format(std::string_view name) {
    return value_of(kMinutesFormatNames, name);
}

// Unlike parse_minutes_format it cannot refuse: "Detailed" gives none there and standard here.
MinutesFormat minutes_format_from_column(std::string_view text) {
    if (text == "detailed")
        return MinutesFormat::detailed;
    if (text == "concise")
        return MinutesFormat::concise;
    return MinutesFormat::standard;
}

std::string_view purpose_format_name(PurposeFormat purpose) {
    return name_of(kPurposeNames, purpose);
}

std::optional<PurposeFormat> parse_purpose_format(std::string_view name) {
    return value_of(kPurposeNames, name);
}

std::string_view purpose_title(PurposeFormat purpose) {
    switch (purpose) {
        case PurposeFormat::sales:
            return "商談";
        case PurposeFormat::one_on_one:
            return "1on1";
        case PurposeFormat::progress:
            return "定例・進捗";
    }
    // Reached only by a value outside the enumerators, which gets an empty title.
    return {};
}

std::string_view heading_kind_name(HeadingKind kind) {
    return name_of(kHeadingKindNames, kind);
}

std::optional<HeadingKind> parse_heading_kind(std::string_view name) {
    return value_of(kHeadingKindNames, name);
}

std::string heading_title(const FormatHeading& heading) {
    switch (heading.kind) {
        case HeadingKind::agenda:
            return "議題";
        case HeadingKind::decisions:
            return "決まったこと";
        case HeadingKind::tasks:
            return "ToDo";
        case HeadingKind::next:
            return "次回";
        case HeadingKind::named:
            break;
    }
    // Named headings leave the switch and end here with their own name.
    return heading.name;
}

std::vector<FormatHeading> standard_headings() {
    return {fixed(HeadingKind::agenda), fixed(HeadingKind::decisions), fixed(HeadingKind::tasks),
            fixed(HeadingKind::next)};
}

// The order of the list is the order of the headings, and a purpose may lack standard ones:
// one_on_one has no agenda or decisions. Finished minutes carry their own copy of the headings, so
// a heading renamed here does not rename those in stored minutes.
std::vector<FormatHeading> purpose_headings(PurposeFormat purpose) {
    switch (purpose) {
        case PurposeFormat::sales:
            return {
                named("相手の課題",
                      "相手が困っていること・実現したいことを、相手が話した内容で書く"),
                named("提案したこと", "こちらが示した内容（商品・価格・進め方など）を書く"),
                named("相手の懸念", "相手が心配・不安・ためらいを示した点と、その理由を書く"),
                fixed(HeadingKind::decisions),
                fixed(HeadingKind::tasks),
                fixed(HeadingKind::next),
            };
        case PurposeFormat::one_on_one:
            return {
                named("話した話題", "話題ごとに、何を話したかを話した順に書く"),
                named("悩みや相談", "本人が悩んでいること・相談したことを、本人が話した内容で書く"),
                named("助言", "相手が本人へ伝えた助言・励まし・提案を書く"),
                fixed(HeadingKind::tasks),
                fixed(HeadingKind::next),
            };
        case PurposeFormat::progress:
            return {
                named("進んだこと", "前回から進んだこと・終わったことを、事柄ごとに書く"),
                named("課題", "遅れていること・困っていること・助けが要ることを書く"),
                fixed(HeadingKind::decisions),
                fixed(HeadingKind::tasks),
                fixed(HeadingKind::next),
            };
    }
    return {};
}

// Returns a copy, so callers may change the list without touching the chosen format.
std::vector<FormatHeading> content_headings(const std::optional<ChosenFormat>& chosen) {
    return chosen ? chosen->headings : standard_headings();
}

// Keeps the custom id and leaves the purpose unset, which tells it apart from a built-in format.
MinutesSpec chosen_format_from_custom(const CustomFormat& custom, MinutesFormat detail) {
    return MinutesSpec{ChosenFormat{custom.id, custom.name, std::nullopt, custom.headings}, detail};
}

// Id 0 together with a set purpose marks a built-in format; for sales the name is "商談" and there
// are six headings.
MinutesSpec chosen_format_for_purpose(PurposeFormat purpose, MinutesFormat detail) {
    return MinutesSpec{
        ChosenFormat{0, std::string(purpose_title(purpose)), purpose, purpose_headings(purpose)},
        detail};
}

}  // namespace sorvenda::minutes
