/*
 * Converts speakers to and from text. Key text such as "own" or "group:3" is the stored form:
 * format_speaker writes it, parse_speaker reads it, and the JSON functions build on these two.
 * Letters and default labels are the form for display, where group 0 appears as A. Group numbers
 * span the full 16-bit range, and both readers reject anything beyond it.
 */
#include "meeting_core/transcript/speaker.h"

#include "base/json_write.h"
#include "base/strict_json.h"
#include "base/unicode.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace sorvenda::transcript {
namespace {

using Json = nlohmann::ordered_json;

// format_speaker spells this prefix out in its own format string, so the two have to change
// together.
constexpr std::string_view kGroupPrefix = "group:";

// One leading plus and leading zeros are accepted, so "+7" and "007" both give 7, though
// format_speaker writes only "7". A second sign, a space or no digits at all gives none.
std::optional<std::uint16_t> parse_group_number(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked per digit, so long runs of digits cannot overflow.
        if (value > 65535)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<Speaker> parse_speaker(std::string_view text) {
    if (text == "own")
        return Speaker::own();
    if (text == "remote")
        return Speaker::remote();
    if (text == "participant")
        return Speaker::participant();
    // The strict size comparison turns away a bare "group:" with no number after it.
    if (text.size() > kGroupPrefix.size() && text.starts_with(kGroupPrefix)) {
        if (auto number = parse_group_number(text.substr(kGroupPrefix.size())))
            return Speaker::group(*number);
    }
    return std::nullopt;
}

std::string format_speaker(Speaker speaker) {
    switch (speaker.kind()) {
        case SpeakerKind::own:
            return "own";
        case SpeakerKind::remote:
            return "remote";
        case SpeakerKind::participant:
            return "participant";
        case SpeakerKind::group:
            break;
    }
    return fmt::format("group:{}", speaker.group_number());
}

// Counts like spreadsheet columns: 0 is A, 25 is Z, 26 is AA. The sum is held in 32 bits because
// 65535 + 1 does not fit in 16.
std::string speaker_letter(std::uint16_t group_number) {
    std::string letters;
    std::uint32_t v = static_cast<std::uint32_t>(group_number) + 1;
    // No letter stands for zero, hence the v - 1 in each step. Number 27 starts as v = 28: 27 % 26
    // gives B, then v = 1 gives A.
    while (v > 0) {
        letters.push_back(static_cast<char>('A' + (v - 1) % 26));
        v = (v - 1) / 26;
    }
    // The loop yields the last letter first, so "BA" is turned round into "AB".
    std::reverse(letters.begin(), letters.end());
    return letters;
}

// The inverse of speaker_letter, upper case only. "AB" runs through 1, then 1 * 26 + 2 = 28, and
// returns 27.
std::optional<std::uint16_t> speaker_letter_index(std::string_view letters) {
    if (letters.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : letters) {
        if (c < 'A' || c > 'Z')
            return std::nullopt;
        v = v * 26 + static_cast<std::uint64_t>(c - 'A') + 1;
        // Anything past 65536 can only grow, so stop before it could overflow.
        if (v > 65536)
            return std::nullopt;
    }
    // At least one letter was read, so v is between 1 and 65536 and the result fits in 16 bits.
    return static_cast<std::uint16_t>(v - 1);
}

std::string default_speaker_label(Speaker speaker) {
    switch (speaker.kind()) {
        case SpeakerKind::own:
            return "自分";
        case SpeakerKind::remote:
            return "相手";
        case SpeakerKind::participant:
            return "話し手";
        case SpeakerKind::group:
            break;
    }
    return fmt::format("話し手 {}", speaker_letter(speaker.group_number()));
}

// Replaces any name already held for the speaker. The name is stored as given, without trimming or
// checking, and other speakers' entries stay untouched.
void set_speaker_name_entry(SpeakerNames& names, Speaker speaker, std::string name) {
    switch (speaker.kind()) {
        case SpeakerKind::own:
            names.own = std::move(name);
            return;
        case SpeakerKind::remote:
            names.remote = std::move(name);
            return;
        case SpeakerKind::participant:
            names.participant = std::move(name);
            return;
        case SpeakerKind::group:
            names.groups.insert_or_assign(speaker.group_number(), std::move(name));
            return;
    }
}

Json serialize_speaker_key(Speaker speaker) {
    return Json(format_speaker(speaker));
}

// The error message, Japanese for an unknown speaker key, carries an excerpt of the rejected text.
std::expected<Speaker, SpeakerReadError> deserialize_speaker_str(std::string_view text) {
    if (auto speaker = parse_speaker(text))
        return *speaker;
    return std::unexpected(
        SpeakerReadError{fmt::format("知らない話し手の印です: {}", base::quoted_excerpt(text))});
}

// The type is checked first because get_ref throws on a value that is not a string.
std::expected<Speaker, SpeakerReadError> deserialize_speaker_string(const Json& value) {
    if (!value.is_string()) {
        return std::unexpected(SpeakerReadError{fmt::format(
            "invalid type: {}, expected a speaker key string", base::describe_json_value(value))});
    }
    return deserialize_speaker_str(value.get_ref<const std::string&>());
}

// The three fixed speakers always get a key, null when unnamed, whereas groups appear only if they
// have an entry. Group keys go through format_speaker, so parse_speaker can read them back.
Json serialize_speaker_names(const SpeakerNames& names) {
    Json out = Json::object();
    out["own"] = base::json_or_null(names.own);
    out["remote"] = base::json_or_null(names.remote);
    out["participant"] = base::json_or_null(names.participant);
    for (const auto& [number, name] : names.groups)
        out[format_speaker(Speaker::group(number))] = name;
    return out;
}

Json serialize_speaker_label(const SpeakerChoice& choice) {
    Json out = Json::object();
    out["speaker"] = format_speaker(choice.speaker);
    out["label"] = choice.label;
    return out;
}

}  // namespace sorvenda::transcript
