#pragma once
// The refusal of every processing command (start, retry, cancel, schedule, cancel of a schedule).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "base/errors.h"
#include "store/meetings.h"
#include "store/store.h"
#include "store/store_error.h"
#include "store/unwritten_moves.h"

namespace sorvenda::processing {

inline constexpr std::string_view kTimeOfDayRefusalText = "時刻は「22:00」の形で入れてください";

class ProcessingCommandError {
  public:
    enum class Kind {
        NotFound,
        Recording,
        NotStartable,
        NotFailed,
        NotActive,
        NotScheduled,
        NotDue,
        JustFinished,
        Store,
        StartFailed,
        PeopleOutOfRange,    // more people than the voices told apart
        TimeOfDayMalformed,  // not "HH:MM"
    };

    static ProcessingCommandError of(Kind kind) { return ProcessingCommandError(kind, {}); }
    static ProcessingCommandError store(store::StoreError error) {
        return ProcessingCommandError(Kind::Store, std::move(error));
    }
    static ProcessingCommandError start_failed(base::IoError error) {
        return ProcessingCommandError(Kind::StartFailed, std::move(error));
    }

    Kind kind() const { return kind_; }
    // What the page shows; store::store_refusal_text of the store error for Store.
    std::string message() const;

    bool operator==(const ProcessingCommandError&) const = default;

  private:
    ProcessingCommandError(Kind kind,
                           std::variant<std::monostate, store::StoreError, base::IoError> payload)
        : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::variant<std::monostate, store::StoreError, base::IoError> payload_;
};

// The meeting as stored now, moved as a kept move says; NotFound without a row, Store when it
// cannot be read.
std::expected<store::MeetingRecord, ProcessingCommandError> read_meeting_for_command(
    const store::MeetingStore& store, store::UnwrittenMoves& kept, std::int64_t meeting_id);

}  // namespace sorvenda::processing
