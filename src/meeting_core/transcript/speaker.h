#pragma once
// Speaker keys: who said a transcript line. The key text ("own", "remote", "participant",
// "group:N") is what goes into the database, command arguments and JSON results; voice groups
// are shown to the user as letters (A … Z, AA, AB, …).
//
// The JSON helpers below take and give nlohmann values; only the forward declarations are pulled
// in here, so a caller of those helpers includes <nlohmann/json.hpp> itself.

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sorvenda::transcript {

// The numeric codes are the stored kind codes.
enum class SpeakerKind : std::uint16_t {
    own = 0,
    remote = 1,
    participant = 2,
    group = 3,
};

// A plain value. Non-group speakers always carry group number 0, so equality and ordering are
// those of the kind, then the group number: own < remote < participant < group 0 < group 1 < …
class Speaker {
  public:
    static constexpr Speaker own() { return Speaker(SpeakerKind::own, 0); }
    static constexpr Speaker remote() { return Speaker(SpeakerKind::remote, 0); }
    static constexpr Speaker participant() { return Speaker(SpeakerKind::participant, 0); }
    static constexpr Speaker group(std::uint16_t number) {
        return Speaker(SpeakerKind::group, number);
    }

    constexpr SpeakerKind kind() const { return kind_; }
    constexpr bool is_group() const { return kind_ == SpeakerKind::group; }
    // 0 for every kind but group.
    constexpr std::uint16_t group_number() const { return group_; }

    friend constexpr bool operator==(const Speaker&, const Speaker&) = default;
    friend constexpr auto operator<=>(const Speaker&, const Speaker&) = default;

  private:
    constexpr Speaker(SpeakerKind kind, std::uint16_t group) : kind_(kind), group_(group) {}

    SpeakerKind kind_;
    std::uint16_t group_;
};

// Exact, case-sensitive: "own", "remote", "participant", or "group:" followed by an optional
// single "+" and decimal digits (leading zeros allowed) up to 65535. Anything else gives none.
std::optional<Speaker> parse_speaker(std::string_view text);

// The canonical key text; parse_speaker of it gives the same speaker back.
std::string format_speaker(Speaker speaker);

// Bijective base-26 letters of a group number: 0 → "A", 25 → "Z", 26 → "AA", 65535 → "CRXP".
std::string speaker_letter(std::uint16_t group_number);

// The inverse of speaker_letter: capital letters A to Z only; none for the empty text, any other
// character, or a number above 65535.
std::optional<std::uint16_t> speaker_letter_index(std::string_view letters);

// "自分", "相手", "話し手", or "話し手 " with the group's letters.
std::string default_speaker_label(Speaker speaker);

// Names the user gave to the speakers of one meeting.
struct SpeakerNames {
    std::optional<std::string> own;
    std::optional<std::string> remote;
    std::optional<std::string> participant;
    std::map<std::uint16_t, std::string> groups;  // by group number

    friend bool operator==(const SpeakerNames&, const SpeakerNames&) = default;
};

// Puts the name into the slot of that speaker, replacing an earlier one.
void set_speaker_name_entry(SpeakerNames& names, Speaker speaker, std::string name);

// One speaker offered as a ToDo owner, with the text shown for it.
struct SpeakerChoice {
    Speaker speaker;
    std::string label;

    friend bool operator==(const SpeakerChoice&, const SpeakerChoice&) = default;
};

// The message of a JSON value that cannot be read as a speaker: "知らない話し手の印です: {}" for a
// text that is not a speaker key, the reader's type error for a value that is not a string.
struct SpeakerReadError {
    std::string message;
};

// JSON forms.
// A speaker is a JSON string holding its key text.
nlohmann::ordered_json serialize_speaker_key(Speaker speaker);
// From the text of a JSON string.
std::expected<Speaker, SpeakerReadError> deserialize_speaker_str(std::string_view text);
// From a JSON value; only a string is accepted.
std::expected<Speaker, SpeakerReadError> deserialize_speaker_string(
    const nlohmann::ordered_json& value);
// {"own":…, "remote":…, "participant":… (each the name or null), then "group:N":name per named
// group in ascending group order}.
nlohmann::ordered_json serialize_speaker_names(const SpeakerNames& names);
// {"speaker": key text, "label": text}.
nlohmann::ordered_json serialize_speaker_label(const SpeakerChoice& choice);

}  // namespace sorvenda::transcript
