/*
 * Turns minutes records into JSON and back. Single records are written through JSON values, while
 * the stored body goes through BodyWriter, which has to give the same bytes. Reading a stored body
 * tries WrittenBody first, a scanner for one exact written form; when that gives up, read_text
 * parses the text and the from_json functions rebuild the record. Those functions hand a table of
 * Field entries to read_record, and the first failure travels up as a RecordReadError. A key added
 * to the body has to be considered in both writers and both readers.
 */
#include "meeting_core/minutes/minutes_json.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json_text.h"
#include "base/json_write.h"
#include "base/strict_json.h"
#include "base/unicode.h"

namespace sorvenda::minutes {
namespace {

using Json = nlohmann::ordered_json;
template <class T>
using Result = std::expected<T, RecordReadError>;

// Deep enough for every record and for whatever a later version may add beside it; keeps hostile
// input away from the recursive parts of the JSON library.
constexpr std::size_t kMaxJsonDepth = 128;

// The returned std::unexpected converts to a Result of whatever type the caller returns, so one
// helper serves all readers.
std::unexpected<RecordReadError> fail(std::string message) {
    return std::unexpected(RecordReadError{std::move(message)});
}

std::unexpected<RecordReadError> invalid_type(const Json& value, std::string_view expected) {
    return fail(
        fmt::format("invalid type: {}, expected {}", base::describe_json_value(value), expected));
}

// Writes the target only on success and otherwise hands the error on. T is deduced from both
// arguments, so the reader must yield exactly the field's type, such as an optional for an
// optional field.
template <class T>
Result<void> assign(T& target, Result<T>&& read) {
    if (!read)
        return std::unexpected(std::move(read.error()));
    target = std::move(*read);
    return {};
}

Result<std::string> read_string(const Json& value) {
    if (!value.is_string())
        return invalid_type(value, "a string");
    return value.get_ref<const std::string&>();
}

// Null means no text; an empty string stays a present, empty text.
Result<std::optional<std::string>> read_optional_string(const Json& value) {
    if (value.is_null())
        return std::optional<std::string>();
    auto text = read_string(value);
    if (!text)
        return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

// Stops at the first element that fails and returns that element's error, dropping the items read
// so far. `expected` words the error for a value that is not an array.
template <class T, class ReadItem>
Result<std::vector<T>> read_list(const Json& value, std::string_view expected, ReadItem read_item) {
    if (!value.is_array())
        return invalid_type(value, expected);
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value) {
        Result<T> item = read_item(element);
        if (!item)
            return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
    }
    return items;
}

Result<std::vector<std::string>> read_strings(const Json& value) {
    return read_list<std::string>(value, "a list of strings", read_string);
}

// Accepts integers alone: a number such as 1.5 falls through to the type error at the end.
Result<std::int64_t> read_i64(const Json& value) {
    if (auto literal = base::out_of_range_integer_text(value))
        return fail(fmt::format("invalid value: number `{}`, expected an i64",
                                base::quoted_excerpt(*literal)));
    // The JSON library also reports unsigned values as integers, so this test has to come before
    // the signed one. 9223372036854775807 passes; 9223372036854775808 is refused here instead of
    // turning negative.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(fmt::format("invalid value: number `{}`, expected an i64", v));
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return invalid_type(value, "an integer");
}

Result<std::uint64_t> read_u64(const Json& value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (auto literal = base::out_of_range_integer_text(value)) {
        return fail(fmt::format("invalid value: number `{}`, expected a non-negative integer",
                                base::quoted_excerpt(*literal)));
    }
    // "-0" reaches here as a signed zero.
    if (value.is_number_integer() && value.get<std::int64_t>() == 0)
        return 0;
    // Zero and the unsigned values have returned by now, so what is left is a negative integer
    // such as -1; it gets a range error rather than a type error.
    if (value.is_number_integer()) {
        return fail(fmt::format("invalid value: number `{}`, expected a non-negative integer",
                                value.get<std::int64_t>()));
    }
    return invalid_type(value, "a non-negative integer");
}

// `accepted` is used for the wording of errors only; what is really accepted is decided by
// `parse`. The two are kept in step by hand.
template <class E>
Result<E> read_enum(const Json& value, std::optional<E> (*parse)(std::string_view),
                    std::string_view accepted) {
    if (!value.is_string())
        return invalid_type(value, fmt::format("one of {}", accepted));
    const auto& name = value.get_ref<const std::string&>();
    if (auto parsed = parse(name))
        return *parsed;
    return fail(fmt::format("unknown variant `{}`, expected one of {}", base::quoted_excerpt(name),
                            accepted));
}

// One member of a record: its key, whether it must be given, and how its value is read into the
// record under construction.
struct Field {
    std::string_view key;
    // Asks that the key be given, not that its value be non-null; whether null is allowed is up to
    // `read`.
    bool required;
    // The readers below capture their local record by reference, so a Field must not outlive the
    // record it fills.
    std::function<Result<void>(const Json&)> read;
};

// The object form (keys in any order, unknown keys skipped, a key given twice refused) or the
// array form (the values in field order, at least `min_values`, at most one per field).
Result<void> read_record(const Json& value, std::string_view expected, std::vector<Field>& fields,
                         std::size_t min_values) {
    // Marks the fields given, for both forms; the object form uses it to catch repeats and the
    // final loop to find missing ones.
    std::vector<bool> seen(fields.size(), false);
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                // A key that matches no field runs off the end of this loop and is skipped without
                // an error.
                if (fields[i].key != it.key())
                    continue;
                if (seen[i])
                    return fail(fmt::format("duplicate field `{}`", fields[i].key));
                seen[i] = true;
                if (auto read = fields[i].read(it.value()); !read)
                    return read;
                break;
            }
        }
    } else if (value.is_array()) {
        const std::size_t count = value.size();
        if (count < min_values || count > fields.size()) {
            if (min_values == fields.size()) {
                return fail(
                    fmt::format("invalid length {}, expected {} values", count, min_values));
            }
            return fail(fmt::format("invalid length {}, expected {} to {} values", count,
                                    min_values, fields.size()));
        }
        for (std::size_t i = 0; i < count; ++i) {
            seen[i] = true;
            if (auto read = fields[i].read(value[i]); !read)
                return read;
        }
    } else {
        return invalid_type(value, fmt::format("{} as an object or array", expected));
    }
    // Catches missing keys of the object form. In the array form the length check has already
    // covered them, because each record's min_values reaches past its last required field; a
    // required field added at the end needs a higher min_values.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i])
            return fail(fmt::format("missing field `{}`", fields[i].key));
    }
    return {};
}

// Exactly one key, "speaker" or "text".
Result<TaskOwner> read_owner_object(const Json& value) {
    constexpr std::string_view expected = "a task owner object with the key `speaker` or `text`";
    if (!value.is_object())
        return invalid_type(value, expected);
    // Has to come before begin() is read, since an empty object has no first member.
    if (value.size() != 1) {
        return fail(
            fmt::format("invalid task owner: {} keys, expected exactly one key `speaker` "
                        "or `text`",
                        value.size()));
    }
    auto it = value.begin();
    if (it.key() == "speaker") {
        // The speaker reader has its own error type, so only its message is carried over.
        auto speaker = transcript::deserialize_speaker_string(it.value());
        if (!speaker)
            return fail(std::move(speaker.error().message));
        return TaskOwner::of_speaker(*speaker);
    }
    if (it.key() == "text") {
        auto text = read_string(it.value());
        if (!text)
            return std::unexpected(std::move(text.error()));
        return TaskOwner::of_text(std::move(*text));
    }
    return fail(fmt::format("unknown variant `{}`, expected `speaker` or `text`",
                            base::quoted_excerpt(it.key())));
}

// Null marks a new row. Whether the position exists in the stored list is not known here;
// apply_minutes_edit checks that.
Result<std::optional<std::size_t>> read_origin(const Json& value) {
    if (value.is_null())
        return std::optional<std::size_t>();
    auto position = read_u64(value);
    if (!position)
        return std::unexpected(std::move(position.error()));
    // Matters where size_t is narrower than 64 bits: with 32 bits, 4294967296 would otherwise be
    // cut to 0 and name the first item.
    if (*position > std::numeric_limits<std::size_t>::max())
        return fail(fmt::format("invalid value: number `{}`, expected a position", *position));
    return std::optional<std::size_t>(static_cast<std::size_t>(*position));
}

Json strings_to_json(const std::vector<std::string>& items) {
    // Starts from an array because a default JSON value is null, and an empty list has to be
    // written as [].
    Json out = Json::array();
    for (const auto& item : items)
        out.push_back(item);
    return out;
}

Json optional_owner_to_json(const std::optional<TaskOwner>& owner) {
    return owner ? serialize_task_owner(*owner) : Json(nullptr);
}

// The body written straight as text, byte for byte as the JSON value of the content would be: a
// body may hold any number of items, and it is written on the window's thread after an edit.
class BodyWriter {
  public:
    // `checked`: a string of ill-formed UTF-8 fails the write instead of being mended.
    explicit BodyWriter(bool checked) : checked_(checked) {}

    // Meant for one call per object: the text gathers in out_, which is moved out at the end. The
    // member order and spacing are those WrittenBody looks for, so a change here without one there
    // sends stored bodies to the slower strict reader.
    std::expected<std::string, base::JsonWriteError> write(const MinutesContent& content) {
        out_ += "{\"agenda\":";
        strings(content.agenda);
        out_ += ",\"decisions\":";
        strings(content.decisions);
        out_ += ",\"tasks\":[";
        for (std::size_t i = 0; i < content.tasks.size(); ++i) {
            if (i > 0)
                out_ += ',';
            task(content.tasks[i]);
        }
        out_ += "],\"next\":";
        strings(content.next);
        // `named` is left out when empty, as in minutes_content_to_json. A body that has it cannot
        // be read by WrittenBody and goes to the strict reader.
        if (!content.named.empty()) {
            out_ += ",\"named\":[";
            for (std::size_t i = 0; i < content.named.size(); ++i) {
                if (i > 0)
                    out_ += ',';
                out_ += "{\"name\":";
                string(content.named[i].name);
                out_ += ",\"items\":";
                strings(content.named[i].items);
                out_ += '}';
            }
            out_ += ']';
        }
        // Small: written through its JSON value.
        if (content.custom)
            value("custom", chosen_format_to_json(*content.custom));
        if (content.meeting_title) {
            out_ += ",\"meeting_title\":";
            string(*content.meeting_title);
        }
        out_ += '}';
        // Failures are looked at once, here; until then writing goes on, and the text gathered
        // after a failure is thrown away.
        if (failure_)
            return std::unexpected(std::move(*failure_));
        return std::move(out_);
    }

  private:
    // In checked mode a failed value adds nothing to out_ and the first error is kept. In
    // unchecked mode failure_ is never set, which serialize_minutes_content relies on.
    void dump(const Json& value) {
        if (!checked_) {
            out_ += base::dump_json_compact(value);
            return;
        }
        auto text = base::dump_json_compact_checked(value);
        if (text)
            out_ += *text;
        else if (!failure_)
            failure_ = std::move(text.error());
    }

    // Text that can stand between quotes as it is gets copied directly; the rest goes through the
    // JSON library, which does the escaping.
    void string(std::string_view text) {
        if (!base::json_copies_unchanged(text)) {
            dump(Json(std::string(text)));
            return;
        }
        out_ += '"';
        out_ += text;
        out_ += '"';
    }

    void optional_string(const std::optional<std::string>& text) {
        if (text)
            string(*text);
        else
            out_ += "null";
    }

    void strings(const std::vector<std::string>& items) {
        out_ += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                out_ += ',';
            string(items[i]);
        }
        out_ += ']';
    }

    // Writes the three keys for each item, with null for a missing owner or due text.
    // WrittenBody::tasks expects them all, in this order.
    void task(const MinutesTask& task) {
        out_ += "{\"what\":";
        string(task.what);
        out_ += ",\"who\":";
        if (!task.who) {
            out_ += "null";
        } else if (const auto* speaker = task.who->speaker()) {
            out_ += "{\"speaker\":";
            string(transcript::format_speaker(*speaker));
            out_ += '}';
        } else {
            out_ += "{\"text\":";
            string(*task.who->text());
            out_ += '}';
        }
        out_ += ",\"due\":";
        optional_string(task.due);
        out_ += '}';
    }

    // Writes its own leading comma and does not escape the key, so it must follow another member
    // and be given a plain key.
    void value(std::string_view key, const Json& json) {
        out_ += ",\"";
        out_ += key;
        out_ += "\":";
        dump(json);
    }

    bool checked_;
    std::string out_;
    // The first failure; later ones do not replace it.
    std::optional<base::JsonWriteError> failure_;
};

// The body as this program writes it, read straight into the content without a JSON tree: no
// spaces, the members in their written order, no named sections or chosen format, strings without
// \u escapes. Anything else gives none and is read by the strict reader, which also words every
// error; whatever this reads, that reader reads the same.
class WrittenBody {
  public:
    // Keeps a view, not a copy: the text must outlive this object. Each object is for one read,
    // since at_ is not set back.
    explicit WrittenBody(std::string_view text) : text_(text) {}

    std::optional<MinutesContent> read() {
        // Filled step by step, but returned only if the whole text fits, so a half-read body never
        // leaves this function.
        MinutesContent content;
        if (!(take("{\"agenda\":") && strings(content.agenda) && take(",\"decisions\":") &&
              strings(content.decisions) && take(",\"tasks\":[") && tasks(content.tasks) &&
              take(",\"next\":") && strings(content.next)))
            return std::nullopt;
        // A missing title is fine and leaves it unset; a title key followed by something
        // unreadable ends the quick way.
        if (take(",\"meeting_title\":") && !optional_string(content.meeting_title))
            return std::nullopt;
        // Nothing may follow the closing brace: even a newline there leaves the text to the strict
        // reader. A `named` or `custom` member also ends here, as the brace is not found.
        if (!take("}") || at_ != text_.size())
            return std::nullopt;
        return content;
    }

    // The items of what `read` reads, the other texts checked as it checks them but not kept.
    std::optional<std::vector<MinutesTask>> read_tasks() {
        std::vector<MinutesTask> tasks;
        // Has to accept the same texts as `read`; a looser check would return tasks from a body
        // that deserialize_minutes_content refuses.
        if (!(take("{\"agenda\":") && skip_strings() && take(",\"decisions\":") && skip_strings() &&
              take(",\"tasks\":[") && this->tasks(tasks) && take(",\"next\":") && skip_strings()))
            return std::nullopt;
        if (take(",\"meeting_title\":") && !take("null") && !skip_string())
            return std::nullopt;
        if (!take("}") || at_ != text_.size())
            return std::nullopt;
        return tasks;
    }

  private:
    // Moves on only when the literal matches, so callers can try one form after another from the
    // same place. substr throws for a start beyond the end, so at_ must never pass the text's
    // size.
    bool take(std::string_view literal) {
        if (text_.substr(at_, literal.size()) != literal)
            return false;
        at_ += literal.size();
        return true;
    }

    // Appends to `out`, which therefore has to be empty at the start. Unescaped stretches are
    // copied as whole runs: for a\nb the run "a" is appended, then the newline, and a new run
    // starts at b.
    bool string(std::string& out) {
        if (!take("\""))
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
        const std::size_t end = text_.size();
        std::size_t run = at_;
        while (at_ < end) {
            const unsigned char c = p[at_];
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                ++at_;
                continue;
            }
            if (c >= 0x80) {
                // Length 0 means no sequence was recognised; the quick way gives up and leaves the
                // text to the strict reader.
                const std::size_t len = base::utf8_sequence_length(p + at_, p + end);
                if (len == 0)
                    return false;
                at_ += len;
                continue;
            }
            // Puts the pending run into `out` before the quote or escape that ended it is handled;
            // otherwise the characters would come out in the wrong order.
            out.append(text_.substr(run, at_ - run));
            if (c == '"') {
                ++at_;
                return true;
            }
            // Refuses a raw control character and a backslash with nothing after it, which also
            // keeps the next read inside the text.
            if (c != '\\' || at_ + 1 >= end)
                return false;
            char escaped = 0;
            switch (text_[at_ + 1]) {
                case '"':
                    escaped = '"';
                    break;
                case '\\':
                    escaped = '\\';
                    break;
                case '/':
                    escaped = '/';
                    break;
                case 'b':
                    escaped = '\b';
                    break;
                case 'f':
                    escaped = '\f';
                    break;
                case 'n':
                    escaped = '\n';
                    break;
                case 'r':
                    escaped = '\r';
                    break;
                case 't':
                    escaped = '\t';
                    break;
                default:
                    return false;
            }
            out += escaped;
            // Skips the backslash and its letter, and starts the next run after them so that
            // neither is copied.
            at_ += 2;
            run = at_;
        }
        return false;
    }

    bool optional_string(std::optional<std::string>& out) {
        if (take("null"))
            return true;
        // On failure the optional is left holding a partial text; that does no harm because the
        // callers then drop the whole result.
        return string(out.emplace());
    }

    bool strings(std::vector<std::string>& out) {
        if (!take("["))
            return false;
        // The empty list is taken first because the loop below demands a string. For the same
        // reason a comma before the closing bracket fails.
        if (take("]"))
            return true;
        do {
            if (!string(out.emplace_back()))
                return false;
        } while (take(","));
        return take("]");
    }

    // Reads the text in full so that it is checked exactly as a kept one is. The buffer is cleared
    // first because `string` appends.
    bool skip_string() {
        skipped_.clear();
        return string(skipped_);
    }

    bool skip_strings() {
        if (!take("["))
            return false;
        if (take("]"))
            return true;
        do {
            if (!skip_string())
                return false;
        } while (take(","));
        return take("]");
    }

    // Leaves `out` unset for null. Once the opening with a key has matched, there is no way back
    // to the other form: a failure ends the whole quick read.
    bool owner(std::optional<TaskOwner>& out) {
        if (take("null"))
            return true;
        std::string text;
        if (take("{\"speaker\":")) {
            if (!string(text) || !take("}"))
                return false;
            // A key that is no speaker gives up here without a message; the strict reader meets it
            // again and words the error.
            auto speaker = transcript::parse_speaker(text);
            if (!speaker)
                return false;
            out = TaskOwner::of_speaker(*speaker);
            return true;
        }
        if (!take("{\"text\":") || !string(text) || !take("}"))
            return false;
        out = TaskOwner::of_text(std::move(text));
        return true;
    }

    // The items after the list's opening bracket, through its closing one.
    bool tasks(std::vector<MinutesTask>& out) {
        if (take("]"))
            return true;
        do {
            // The reference is good only until the next emplace_back may move the items, so it is
            // taken anew on each round.
            MinutesTask& task = out.emplace_back();
            if (!(take("{\"what\":") && string(task.what) && take(",\"who\":") && owner(task.who) &&
                  take(",\"due\":") && optional_string(task.due) && take("}")))
                return false;
        } while (take(","));
        return take("]");
    }

    std::string_view text_;
    // Offset of the next unread byte, shared by the reading functions.
    std::size_t at_ = 0;
    std::string skipped_;  // a text checked and not kept, its room used again
};

// Parses a stored text strictly and reads it with `read`; the JSON library never throws out.
template <class T, class Read>
Result<T> read_text(std::string_view text, Read read) {
    // Covers the parse and the record reading alike, so a standard exception from either comes
    // back as an ordinary read failure carrying its message.
    try {
        auto parsed = base::parse_json_strict(text, kMaxJsonDepth);
        if (!parsed)
            return fail(std::move(parsed.error().message));
        return read(*parsed);
    } catch (const std::exception& ex) {
        return fail(ex.what());
    }
}

}  // namespace

// Writes exactly one key, as read_owner_object demands. An owner has two variants, so one without
// a speaker has a text to dereference.
Json serialize_task_owner(const TaskOwner& owner) {
    Json out = Json::object();
    if (const auto* speaker = owner.speaker())
        out["speaker"] = transcript::format_speaker(*speaker);
    else
        out["text"] = *owner.text();
    return out;
}

// Adds null, meaning no owner, to what read_owner_object accepts.
Result<std::optional<TaskOwner>> task_owner_from_json(const Json& value) {
    if (value.is_null())
        return std::optional<TaskOwner>();
    auto owner = read_owner_object(value);
    if (!owner)
        return std::unexpected(std::move(owner.error()));
    return std::optional<TaskOwner>(std::move(*owner));
}

Json minutes_task_to_json(const MinutesTask& task) {
    Json out = Json::object();
    out["what"] = task.what;
    out["who"] = optional_owner_to_json(task.who);
    out["due"] = base::json_or_null(task.due);
    return out;
}

// {"what":"a"} is a full item with neither owner nor due text, whereas the array form has to spell
// out both as null.
Result<MinutesTask> minutes_task_from_json(const Json& value) {
    MinutesTask task;
    std::vector<Field> fields{
        {"what", true, [&](const Json& v) { return assign(task.what, read_string(v)); }},
        {"who", false, [&](const Json& v) { return assign(task.who, task_owner_from_json(v)); }},
        {"due", false, [&](const Json& v) { return assign(task.due, read_optional_string(v)); }},
    };
    if (auto read = read_record(value, "a ToDo item", fields, 3); !read)
        return std::unexpected(std::move(read.error()));
    return task;
}

Json named_section_to_json(const NamedSection& section) {
    Json out = Json::object();
    out["name"] = section.name;
    out["items"] = strings_to_json(section.items);
    return out;
}

// Both keys are required, so a section without items has to be given as an empty list.
Result<NamedSection> named_section_from_json(const Json& value) {
    NamedSection section;
    std::vector<Field> fields{
        {"name", true, [&](const Json& v) { return assign(section.name, read_string(v)); }},
        {"items", true, [&](const Json& v) { return assign(section.items, read_strings(v)); }},
    };
    if (auto read = read_record(value, "a named section", fields, 2); !read)
        return std::unexpected(std::move(read.error()));
    return section;
}

// The list in the message repeats the names of the table behind parse_minutes_format and has to be
// extended along with it.
Result<MinutesFormat> minutes_format_from_json(const Json& value) {
    return read_enum(value, parse_minutes_format, "`standard`, `concise`, `detailed`");
}

Result<PurposeFormat> purpose_format_from_json(const Json& value) {
    return read_enum(value, parse_purpose_format, "`sales`, `one_on_one`, `progress`");
}

Result<HeadingKind> heading_kind_from_json(const Json& value) {
    return read_enum(value, parse_heading_kind, "`agenda`, `decisions`, `tasks`, `next`, `named`");
}

// Writes null for no purpose, unlike chosen_format_to_json, which leaves the key out.
Json purpose_format_to_json(const std::optional<PurposeFormat>& purpose) {
    return purpose ? Json(purpose_format_name(*purpose)) : Json(nullptr);
}

Json format_heading_to_json(const FormatHeading& heading) {
    Json out = Json::object();
    out["kind"] = heading_kind_name(heading.kind);
    out["name"] = heading.name;
    out["instruction"] = heading.instruction;
    return out;
}

// Only `kind` is required: ["tasks"] is a complete heading with empty name and instruction. A null
// name is refused, as read_string takes strings alone.
Result<FormatHeading> format_heading_from_json(const Json& value) {
    FormatHeading heading;
    std::vector<Field> fields{
        {"kind", true,
         [&](const Json& v) { return assign(heading.kind, heading_kind_from_json(v)); }},
        {"name", false, [&](const Json& v) { return assign(heading.name, read_string(v)); }},
        {"instruction", false,
         [&](const Json& v) { return assign(heading.instruction, read_string(v)); }},
    };
    if (auto read = read_record(value, "a format heading", fields, 1); !read)
        return std::unexpected(std::move(read.error()));
    return heading;
}

// The key order is part of the stored bytes. BodyWriter writes `custom` through this function too,
// so both routes agree on it.
Json chosen_format_to_json(const ChosenFormat& chosen) {
    Json out = Json::object();
    out["id"] = chosen.id;
    out["name"] = chosen.name;
    if (chosen.purpose)
        out["purpose"] = purpose_format_name(*chosen.purpose);
    out["headings"] = base::json_array(chosen.headings, format_heading_to_json);
    return out;
}

Result<ChosenFormat> chosen_format_from_json(const Json& value) {
    ChosenFormat chosen;
    // `assign` does not fit here: the reader yields a plain PurposeFormat while the field is
    // optional, and null has to clear it.
    auto read_purpose = [&](const Json& v) -> Result<void> {
        if (v.is_null()) {
            chosen.purpose.reset();
            return {};
        }
        auto purpose = purpose_format_from_json(v);
        if (!purpose)
            return std::unexpected(std::move(purpose.error()));
        chosen.purpose = *purpose;
        return {};
    };
    auto read_headings = [&](const Json& v) {
        return assign(chosen.headings, read_list<FormatHeading>(v, "a list of format headings",
                                                                format_heading_from_json));
    };
    std::vector<Field> fields{
        {"id", true, [&](const Json& v) { return assign(chosen.id, read_i64(v)); }},
        {"name", true, [&](const Json& v) { return assign(chosen.name, read_string(v)); }},
        {"purpose", false, read_purpose},
        {"headings", true, read_headings},
    };
    // The array form needs all four values, with null in the place of a missing purpose:
    // [7,"x",null,[]].
    if (auto read = read_record(value, "a chosen format", fields, 4); !read)
        return std::unexpected(std::move(read.error()));
    return chosen;
}

Json custom_format_to_json(const CustomFormat& custom) {
    Json out = Json::object();
    out["id"] = custom.id;
    out["name"] = custom.name;
    out["headings"] = base::json_array(custom.headings, format_heading_to_json);
    return out;
}

// The same body as BodyWriter::write, built as a JSON value. Keys, their order and the conditions
// for leaving one out have to be changed in both places together.
Json minutes_content_to_json(const MinutesContent& content) {
    Json out = Json::object();
    out["agenda"] = strings_to_json(content.agenda);
    out["decisions"] = strings_to_json(content.decisions);
    out["tasks"] = base::json_array(content.tasks, minutes_task_to_json);
    out["next"] = strings_to_json(content.next);
    if (!content.named.empty()) {
        out["named"] = base::json_array(content.named, named_section_to_json);
    }
    if (content.custom)
        out["custom"] = chosen_format_to_json(*content.custom);
    if (content.meeting_title)
        out["meeting_title"] = *content.meeting_title;
    return out;
}

Result<MinutesContent> minutes_content_from_json(const Json& value) {
    MinutesContent content;
    auto read_tasks = [&](const Json& v) {
        return assign(content.tasks,
                      read_list<MinutesTask>(v, "a list of ToDo items", minutes_task_from_json));
    };
    auto read_named = [&](const Json& v) {
        return assign(content.named, read_list<NamedSection>(v, "a list of named sections",
                                                             named_section_from_json));
    };
    // Null and a missing key both leave the minutes in the standard format.
    auto read_custom = [&](const Json& v) -> Result<void> {
        if (v.is_null()) {
            content.custom.reset();
            return {};
        }
        auto chosen = chosen_format_from_json(v);
        if (!chosen)
            return std::unexpected(std::move(chosen.error()));
        content.custom = std::move(*chosen);
        return {};
    };
    // The four required lists stand first, so an array may stop after them: [[],[],[],[]] is an
    // empty body, and a fifth value is read as `named`.
    std::vector<Field> fields{
        {"agenda", true, [&](const Json& v) { return assign(content.agenda, read_strings(v)); }},
        {"decisions", true,
         [&](const Json& v) { return assign(content.decisions, read_strings(v)); }},
        {"tasks", true, read_tasks},
        {"next", true, [&](const Json& v) { return assign(content.next, read_strings(v)); }},
        {"named", false, read_named},
        {"custom", false, read_custom},
        {"meeting_title", false,
         [&](const Json& v) { return assign(content.meeting_title, read_optional_string(v)); }},
    };
    if (auto read = read_record(value, "a minutes body", fields, 4); !read)
        return std::unexpected(std::move(read.error()));
    return content;
}

// A row without `origin` counts as new. In the array form the origin is the first value, before
// the text, and may be null.
Result<TaskEdit> task_edit_from_json(const Json& value) {
    TaskEdit edit;
    std::vector<Field> fields{
        {"origin", false, [&](const Json& v) { return assign(edit.origin, read_origin(v)); }},
        {"what", true, [&](const Json& v) { return assign(edit.what, read_string(v)); }},
        {"who", false, [&](const Json& v) { return assign(edit.who, task_owner_from_json(v)); }},
        {"due", false, [&](const Json& v) { return assign(edit.due, read_optional_string(v)); }},
    };
    if (auto read = read_record(value, "a ToDo row", fields, 4); !read)
        return std::unexpected(std::move(read.error()));
    return edit;
}

Result<MinutesEdit> minutes_edit_from_json(const Json& value) {
    MinutesEdit edit;
    // A missing `named` leaves the stored sections with their items when the edit is applied,
    // while a section sent with an empty list clears the first stored section of that name.
    auto read_named = [&](const Json& v) {
        return assign(edit.named, read_list<NamedSection>(v, "a list of named sections",
                                                          named_section_from_json));
    };
    auto read_tasks = [&](const Json& v) {
        return assign(edit.tasks,
                      read_list<TaskEdit>(v, "a list of ToDo rows", task_edit_from_json));
    };
    std::vector<Field> fields{
        {"agenda", true, [&](const Json& v) { return assign(edit.agenda, read_strings(v)); }},
        {"decisions", true, [&](const Json& v) { return assign(edit.decisions, read_strings(v)); }},
        {"next", true, [&](const Json& v) { return assign(edit.next, read_strings(v)); }},
        {"named", false, read_named},
        {"tasks", true, read_tasks},
    };
    if (auto read = read_record(value, "a minutes edit", fields, 5); !read)
        return std::unexpected(std::move(read.error()));
    return edit;
}

// A missing owner or due reads as none, and apply_task_change then matches only an item that has
// none either. `nth` has no default here and must be given.
Result<TaskTarget> task_target_from_json(const Json& value) {
    TaskTarget target;
    std::vector<Field> fields{
        {"what", true, [&](const Json& v) { return assign(target.what, read_string(v)); }},
        {"nth", true, [&](const Json& v) { return assign(target.nth, read_u64(v)); }},
        {"owner", false,
         [&](const Json& v) { return assign(target.owner, task_owner_from_json(v)); }},
        {"due", false, [&](const Json& v) { return assign(target.due, read_optional_string(v)); }},
    };
    if (auto read = read_record(value, "a ToDo target", fields, 4); !read)
        return std::unexpected(std::move(read.error()));
    return target;
}

// Describes the new state of the item, not a difference: leaving out `who` or `due` removes what
// the item had.
Result<TaskChange> task_change_from_json(const Json& value) {
    TaskChange change;
    std::vector<Field> fields{
        {"what", true, [&](const Json& v) { return assign(change.what, read_string(v)); }},
        {"who", false, [&](const Json& v) { return assign(change.who, task_owner_from_json(v)); }},
        {"due", false, [&](const Json& v) { return assign(change.due, read_optional_string(v)); }},
    };
    if (auto read = read_record(value, "a ToDo change", fields, 3); !read)
        return std::unexpected(std::move(read.error()));
    return change;
}

// Text forms declared beside the records.

std::string serialize_minutes_content(const MinutesContent& content) {
    // Dereferenced without a check because an unchecked writer never records a failure.
    return *BodyWriter(false).write(content);
}

std::expected<std::string, base::JsonWriteError> minutes_body_text(const MinutesContent& content) {
    // For callers that must learn of ill-formed UTF-8: they get the error and no text.
    return BodyWriter(true).write(content);
}

Result<MinutesContent> deserialize_minutes_content(std::string_view text) {
    // Every body this program stores takes the quick way; the strict reader has the rest.
    if (auto written = WrittenBody(text).read())
        return std::move(*written);
    // Parses again from the start; nothing of the failed quick read is used.
    return read_text<MinutesContent>(text, minutes_content_from_json);
}

Result<std::vector<MinutesTask>> deserialize_minutes_tasks(std::string_view text) {
    if (auto written = WrittenBody(text).read_tasks())
        return std::move(*written);
    // Reads the whole body though only the tasks are kept, so a fault in another member fails here
    // with the same error as in deserialize_minutes_content.
    auto content = read_text<MinutesContent>(text, minutes_content_from_json);
    if (!content)
        return std::unexpected(std::move(content.error()));
    return std::move(content->tasks);
}

// Uses the owner reader directly, so JSON null is refused here rather than read as no owner.
Result<TaskOwner> deserialize_task_owner(std::string_view text) {
    return read_text<TaskOwner>(text, read_owner_object);
}

std::string serialize_format_headings(const std::vector<FormatHeading>& headings) {
    return base::dump_json_compact(base::json_array(headings, format_heading_to_json));
}

// Takes a bare array of headings; the headings themselves may each be in object or array form.
Result<std::vector<FormatHeading>> deserialize_format_headings(std::string_view text) {
    return read_text<std::vector<FormatHeading>>(text, [](const Json& value) {
        return read_list<FormatHeading>(value, "a list of format headings",
                                        format_heading_from_json);
    });
}

}  // namespace sorvenda::minutes
