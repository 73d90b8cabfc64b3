/*
 * Turns the JSON payload of a command call into typed arguments and words the refusal when a value
 * does not fit. find_argument takes the value under a key from the payload and settles faults,
 * absence and optional nulls; an ArgumentKind reader converts one JSON value to one type. The
 * readers know neither key nor command, so their errors are bare details, while find_argument
 * wraps its own through invalid_args_text. Nothing is kept between calls.
 */
#include "commands/arguments.h"

#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "base/unicode.h"
#include "meeting_core/minutes/minutes_json.h"

namespace sorvenda::commands {
namespace {

using Json = nlohmann::ordered_json;

// Lets the integer readers answer "invalid value" for a number too large for them, where the plain
// kind tests would end in "invalid type".
bool out_of_range(const Json& value) {
    return base::out_of_range_integer_text(value).has_value();
}

// "-0" reaches here as a signed zero; it is the unsigned kinds' 0 all the same.
bool is_signed_zero(const Json& value) {
    // is_number_integer is true for unsigned values as well, so the second test is what narrows
    // this to signed ones.
    return value.is_number_integer() && !value.is_number_unsigned() &&
           value.get<std::int64_t>() == 0;
}

// Shared by the single integer, the id list and the custom format's id, so all three refuse with
// the same texts. -5 and 5 are accepted, 9223372036854775808 is an invalid value, and 1.5 or "5"
// is an invalid type.
std::expected<std::int64_t, std::string> read_i64(const Json& value) {
    if (out_of_range(value))
        return std::unexpected(invalid_value_detail(value, "i64"));
    // Must come before the is_number_integer test, which also accepts unsigned values: reading one
    // above the signed maximum as int64 would turn it negative instead of refusing it.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(invalid_value_detail(value, "i64"));
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::unexpected(invalid_type_detail(value, "i64"));
}

}  // namespace

// For a value of the wrong JSON kind; invalid_value_detail is for one of the right kind that does
// not fit, such as -1 for a u64.
std::string invalid_type_detail(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", base::describe_json_value(value), expected);
}

std::string invalid_value_detail(const Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", base::describe_json_value(value),
                       expected);
}

// One name gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`. An empty span would
// leave "one of " with nothing after it.
std::string expected_names(std::span<const std::string_view> names) {
    if (names.size() == 1)
        return fmt::format("`{}`", names[0]);
    if (names.size() == 2)
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

std::expected<std::int64_t, std::string> ArgumentKind<std::int64_t>::read(const Json& value) {
    return read_i64(value);
}

std::expected<std::uint64_t, std::string> ArgumentKind<std::uint64_t>::read(const Json& value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // Has to precede the next test, which refuses signed integers: -0 is read as 0, while -1 falls
    // through and becomes an invalid value.
    if (is_signed_zero(value))
        return 0;
    if (value.is_number_integer() || out_of_range(value))
        return std::unexpected(invalid_value_detail(value, "u64"));
    return std::unexpected(invalid_type_detail(value, "u64"));
}

// Null is accepted and gives OptionalCount{}, while 0 gives OptionalCount{0}. The value arrives as
// 64 bits and is compared before it is narrowed: 4294967295 passes, and 4294967296 is refused
// instead of wrapping to 0.
std::expected<OptionalCount, std::string> ArgumentKind<OptionalCount>::read(const Json& value) {
    if (value.is_null())
        return OptionalCount{};
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(invalid_value_detail(value, "u32"));
        return OptionalCount{static_cast<std::uint32_t>(v)};
    }
    if (is_signed_zero(value))
        return OptionalCount{0};
    if (value.is_number_integer() || out_of_range(value))
        return std::unexpected(invalid_value_detail(value, "u32"));
    return std::unexpected(invalid_type_detail(value, "u32"));
}

std::expected<bool, std::string> ArgumentKind<bool>::read(const Json& value) {
    if (!value.is_boolean())
        return std::unexpected(invalid_type_detail(value, "a boolean"));
    return value.get<bool>();
}

std::expected<std::string, std::string> ArgumentKind<std::string>::read(const Json& value) {
    if (!value.is_string())
        return std::unexpected(invalid_type_detail(value, "a string"));
    return value.get_ref<const std::string&>();
}

// Null gives no string, whereas "" stays a present, empty string.
std::expected<std::optional<std::string>, std::string>
ArgumentKind<std::optional<std::string>>::read(const Json& value) {
    if (value.is_null())
        return std::optional<std::string>();
    if (!value.is_string())
        return std::unexpected(invalid_type_detail(value, "a string"));
    return std::optional<std::string>(value.get_ref<const std::string&>());
}

// All or nothing: the first element that is not an i64 refuses the whole list with that element's
// detail, which does not tell its position. Order and duplicates are kept, and an empty array
// gives an empty list.
std::expected<std::vector<std::int64_t>, std::string> ArgumentKind<std::vector<std::int64_t>>::read(
    const Json& value) {
    if (!value.is_array())
        return std::unexpected(invalid_type_detail(value, "a sequence"));
    std::vector<std::int64_t> ids;
    ids.reserve(value.size());
    for (const auto& element : value) {
        auto id = read_i64(element);
        if (!id)
            return std::unexpected(std::move(id.error()));
        ids.push_back(*id);
    }
    return ids;
}

std::expected<transcript::Speaker, std::string> ArgumentKind<transcript::Speaker>::read(
    const Json& value) {
    // Tested first so that a value of another kind gets the same text as any string argument; from
    // there on the deserializer's own message is passed through.
    if (!value.is_string())
        return std::unexpected(invalid_type_detail(value, "a string"));
    auto speaker = transcript::deserialize_speaker_string(value);
    if (!speaker)
        return std::unexpected(std::move(speaker.error().message));
    return *speaker;
}

// Accepts the struct in two shapes, an array by position or an object by key. Both go through the
// same three lambdas, which fill `input`, so a field is checked alike in either shape. When one
// fails, the half-filled `input` is dropped and only the error is returned.
std::expected<store::CustomFormatInput, std::string> ArgumentKind<store::CustomFormatInput>::read(
    const Json& value) {
    store::CustomFormatInput input;
    const auto read_id = [&](const Json& v) -> std::expected<void, std::string> {
        // Null clears the id and is no error, so [null, "x", []] is a valid array form.
        if (v.is_null()) {
            input.id.reset();
            return {};
        }
        auto id = read_i64(v);
        if (!id)
            return std::unexpected(std::move(id.error()));
        input.id = *id;
        return {};
    };
    const auto read_name = [&](const Json& v) -> std::expected<void, std::string> {
        auto name = ArgumentKind<std::string>::read(v);
        if (!name)
            return std::unexpected(std::move(name.error()));
        input.name = std::move(*name);
        return {};
    };
    const auto read_headings = [&](const Json& v) -> std::expected<void, std::string> {
        if (!v.is_array())
            return std::unexpected(invalid_type_detail(v, "a sequence"));
        // Headings are appended one at a time, so the list is emptied first; one bad heading
        // refuses the whole input.
        input.headings.clear();
        for (const auto& element : v) {
            auto heading = minutes::format_heading_from_json(element);
            if (!heading)
                return std::unexpected(std::move(heading.error().message));
            input.headings.push_back(std::move(*heading));
        }
        return {};
    };

    if (value.is_array()) {
        // Position is all that tells the fields apart here, so none may be left out, not even the
        // id that the object form can omit.
        if (value.size() != 3) {
            return std::unexpected(
                fmt::format("invalid length {}, expected struct CustomFormatInput with 3 elements",
                            value.size()));
        }
        if (auto r = read_id(value[0]); !r)
            return std::unexpected(std::move(r.error()));
        if (auto r = read_name(value[1]); !r)
            return std::unexpected(std::move(r.error()));
        if (auto r = read_headings(value[2]); !r)
            return std::unexpected(std::move(r.error()));
        return input;
    }
    if (!value.is_object())
        return std::unexpected(invalid_type_detail(value, "struct CustomFormatInput"));
    // Repeated keys never reach here: the payload refuses them as "duplicate field".
    if (auto it = value.find("id"); it != value.end()) {
        if (auto r = read_id(*it); !r)
            return std::unexpected(std::move(r.error()));
    }
    // Unlike `id`, the name and the headings must be present; other keys are ignored. Fields are
    // taken in a fixed order and the first fault is reported, so {} is refused for `name`, not for
    // `headings`.
    const auto name = value.find("name");
    if (name == value.end())
        return std::unexpected(std::string("missing field `name`"));
    if (auto r = read_name(*name); !r)
        return std::unexpected(std::move(r.error()));
    const auto headings = value.find("headings");
    if (headings == value.end())
        return std::unexpected(std::string("missing field `headings`"));
    if (auto r = read_headings(*headings); !r)
        return std::unexpected(std::move(r.error()));
    return input;
}

// Returns the position of the variant in `names`, so reordering that list changes what an index
// means to the caller. With names a and b, both "b" and {"b": null} give 1. {"b": 2} is an invalid
// type because a unit variant carries no data, and an object with no key or several keys is an
// invalid value.
std::expected<std::size_t, std::string> read_enum_index(const Json& value,
                                                        std::span<const std::string_view> names) {
    const auto index_of = [&](const std::string& name) -> std::expected<std::size_t, std::string> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The comparison is exact, case included; if a name were listed twice, the first
            // position would win.
            if (names[i] == name)
                return i;
        }
        return std::unexpected(fmt::format("unknown variant `{}`, expected {}",
                                           base::quoted_excerpt(name), expected_names(names)));
    };
    if (value.is_string())
        return index_of(value.get_ref<const std::string&>());
    if (value.is_object()) {
        if (value.size() != 1)
            return std::unexpected(invalid_value_detail(value, "map with a single key"));
        auto it = value.begin();
        // The key is judged before its value, so an unknown variant that also carries data is
        // reported as unknown.
        auto index = index_of(it.key());
        if (!index)
            return index;
        if (!it.value().is_null())
            return std::unexpected(invalid_type_detail(it.value(), "unit variant"));
        return index;
    }
    return std::unexpected(invalid_type_detail(value, "string or map"));
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// On success the pointer leads into `payload`, which must outlive its use. A null pointer is also
// a success: it means that an optional argument was absent or null. For a required argument a JSON
// null is returned like any other value, leaving its reader to accept or refuse it.
std::expected<const Json*, std::string> find_argument(std::string_view command,
                                                      std::string_view key, const Payload& payload,
                                                      bool optional) {
    const auto fail = [&](std::string_view detail) {
        return std::unexpected(invalid_args_text(key, command, detail));
    };
    // The payload as a whole is judged before the key is looked up; otherwise a bytes or
    // unreadable payload could be reported as a missing key.
    if (payload.is_bytes()) {
        return fail(fmt::format(
            "command {} expected a value for key {} but the IPC call used a bytes payload", command,
            key));
    }
    if (payload.unreadable())
        return fail(*payload.unreadable());
    const Json* root = payload.json();
    const Json* found = nullptr;
    // A root that is absent or not an object leaves `found` null, so it counts as a missing key:
    // an error when required, nothing when optional.
    if (root != nullptr && root->is_object()) {
        if (auto it = root->find(key); it != root->end())
            found = &*it;
    }
    if (found == nullptr) {
        if (optional)
            return nullptr;
        return fail(fmt::format("command {} missing required key {}", command, key));
    }
    // Asked only for a key that is present, and before the null test, so that a faulty optional
    // argument is refused and not taken as absent.
    if (auto fault = payload.key_fault(key))
        return fail(*fault);
    if (optional && found->is_null())
        return nullptr;
    return found;
}

// This function and the two after it only fix the type for read_argument; the value or the error
// text comes back unchanged.
std::expected<transcript::Speaker, std::string> read_speaker_argument(std::string_view command,
                                                                      std::string_view key,
                                                                      const Payload& payload) {
    return read_argument<transcript::Speaker>(command, key, payload);
}

std::expected<store::CustomFormatInput, std::string> read_custom_format_input_argument(
    std::string_view command, std::string_view key, const Payload& payload) {
    return read_argument<store::CustomFormatInput>(command, key, payload);
}

std::expected<minutes::PurposeFormat, std::string> read_purpose_argument(std::string_view command,
                                                                         std::string_view key,
                                                                         const Payload& payload) {
    return read_argument<minutes::PurposeFormat>(command, key, payload);
}

}  // namespace sorvenda::commands
