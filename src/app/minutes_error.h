#pragma once
// The refusal of every operation that changes minutes or ToDo items: hand edits, keeping the
// minutes after transcript edits, ToDo changes and rebuilds. One fixed text per kind.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/errors.h"
#include "store/store_error.h"

namespace sorvenda::app {

inline constexpr std::size_t kMaxMinutesItemChars = 2000;
inline constexpr std::size_t kMaxOwnerNameChars = 30;

// Where an over-long item stands: a heading or section name, a ToDo number (from 1), or nowhere.
struct ItemPlace {
    std::optional<std::string> label;
    std::optional<std::size_t> task_number;

    static ItemPlace heading(std::string name) { return {std::move(name), std::nullopt}; }
    static ItemPlace task(std::size_t number) { return {std::nullopt, number}; }
    static ItemPlace none() { return {}; }

    bool operator==(const ItemPlace&) const = default;
};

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
        DoneTaskGone,  // the done mark's item, from the ToDo list
        EmptyTask,
        Store,
        CannotStart,
    };

    static MinutesError of(Kind kind) { return MinutesError(kind, std::monostate{}); }
    static MinutesError text_too_long(ItemPlace place) {
        return MinutesError(Kind::TextTooLong, std::move(place));
    }
    // `task_number` none: the owner of a single ToDo change.
    static MinutesError owner_name_too_long(std::optional<std::size_t> task_number) {
        return MinutesError(Kind::OwnerNameTooLong, ItemPlace{std::nullopt, task_number});
    }
    static MinutesError store(store::StoreError error) {
        return MinutesError(Kind::Store, std::move(error));
    }
    static MinutesError cannot_start(base::IoError error) {
        return MinutesError(Kind::CannotStart, std::move(error));
    }

    Kind kind() const { return kind_; }
    std::string message() const;

    bool operator==(const MinutesError&) const = default;

  private:
    MinutesError(Kind kind,
                 std::variant<std::monostate, ItemPlace, store::StoreError, base::IoError> payload)
        : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::variant<std::monostate, ItemPlace, store::StoreError, base::IoError> payload_;
};

}  // namespace sorvenda::app
