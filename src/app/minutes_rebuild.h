#pragma once
// Writing a completed meeting's minutes again from its stored transcript, in another detail level
// or format. The rebuild runs as a job in the processing slot, so that at most one job runs; its
// progress and failure reach the page through the minutes page.

#include <cstdint>
#include <expected>
#include <variant>

#include "app/core_state.h"
#include "app/minutes_error.h"
#include "app/minutes_page.h"
#include "meeting_core/minutes/format.h"

namespace sorvenda::app {

struct StandardChoice {
    bool operator==(const StandardChoice&) const = default;
};
struct CustomChoice {
    std::int64_t format_id = 0;
    bool operator==(const CustomChoice&) const = default;
};
// The four standard headings, a built-in purpose format, or one of the user's custom formats.
using FormatChoice = std::variant<StandardChoice, minutes::PurposeFormat, CustomChoice>;

// Refused, in this order: a recording runs (before anything is read), the meeting is missing or
// not completed, the custom format is gone, a job (of any meeting) runs, the job cannot start.
// A start empties the kept rebuild failure; the answer is the page with the rebuild running.
std::expected<MinutesPage, MinutesError> start_minutes_rebuild(const CoreState& core,
                                                               std::int64_t meeting_id,
                                                               const FormatChoice& choice,
                                                               minutes::MinutesFormat detail);

}  // namespace sorvenda::app
