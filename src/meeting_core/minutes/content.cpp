/*
 * Writes line positions as JSON array text and copies a spec's chosen format, or its absence, onto
 * minutes.
 */
#include "meeting_core/minutes/content.h"

#include <fmt/format.h>

namespace sorvenda::minutes {

std::string positions_json(std::span<const std::int64_t> positions) {
    return fmt::format("[{}]", fmt::join(positions, ","));
}

void attach_chosen_format(MinutesContent& content, const MinutesSpec& spec) {
    content.custom = spec.chosen;
}

}  // namespace sorvenda::minutes
