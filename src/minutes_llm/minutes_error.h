#pragma once
// The refusal of every operation that changes minutes or ToDo items: hand edits, keeping the
// minutes after transcript edits, ToDo changes and deletions, and minutes rebuilds. One fixed
// text per variant.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "base/errors.h"
#include "store/store_error.h"

namespace sorvenda::minutes_llm {

// Where an over-long text stands: under a heading or section of that name, in the ToDo of that
// number (from 1), or nowhere in particular.
struct TextLocation {
    enum class Kind { none, section, task };
    Kind kind = Kind::none;
    std::string section;
    std::size_t task_number = 0;

    static TextLocation in_section(std::string name) { return {Kind::section, std::move(name), 0}; }
    static TextLocation in_task(std::size_t number) { return {Kind::task, {}, number}; }

    bool operator==(const TextLocation&) const = default;
};

inline constexpr std::size_t kMinutesItemMaxChars = 2000;
inline constexpr std::size_t kOwnerNameMaxChars = 30;

class MinutesError {
  public:
    enum class Kind {
        NotFound,
        NotCompleted,
        Recording,
        Busy,
        ChosenFormatGone,
        NoMinutes,
        RevisionChanged,
        TextTooLong,
        OwnerNameTooLong,
        TaskGone,
        EmptyTask,
        Store,
        CannotStart,
    };

    // One of the variants without a payload.
    static MinutesError of(Kind kind) { return MinutesError(kind, {}); }
    static MinutesError text_too_long(TextLocation location = {}) {
        return MinutesError(Kind::TextTooLong, std::move(location));
    }
    static MinutesError owner_name_too_long(std::optional<std::size_t> task_number) {
        return MinutesError(Kind::OwnerNameTooLong, task_number);
    }
    static MinutesError store(store::StoreError error) {
        return MinutesError(Kind::Store, std::move(error));
    }
    static MinutesError cannot_start(base::IoError error) {
        return MinutesError(Kind::CannotStart, std::move(error));
    }

    Kind kind() const { return kind_; }
    // What the commands answer; the store's own text for Store.
    std::string message() const;

    bool operator==(const MinutesError&) const = default;

  private:
    using Payload = std::variant<std::monostate, TextLocation, std::optional<std::size_t>,
                                 store::StoreError, base::IoError>;
    MinutesError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    Payload payload_;
};

inline std::string minutes_error_message(const MinutesError& error) {
    return error.message();
}

}  // namespace sorvenda::minutes_llm
