/*
 * Resolves the page's format choice into a minutes spec and starts it as a rebuild job in the
 * processing slot. The slot's lock is held from the meeting read to the job's start, so no other
 * job can enter between the check and the start. The page is built after that lock is released,
 * because building it takes the same lock to read the rebuild state.
 */
#include "app/minutes_rebuild.h"

#include "app/processing_context.h"
#include "processing/job.h"
#include "store/custom_formats.h"
#include "store/meetings.h"

namespace sorvenda::app {

namespace {

using Kind = MinutesError::Kind;

std::unexpected<MinutesError> refusal(Kind kind) {
    return std::unexpected(MinutesError::of(kind));
}

std::expected<minutes::MinutesSpec, MinutesError> spec_of(const CoreState& core,
                                                          const FormatChoice& choice,
                                                          minutes::MinutesFormat detail) {
    if (std::holds_alternative<StandardChoice>(choice))
        return minutes::MinutesSpec{std::nullopt, detail};
    if (const auto* purpose = std::get_if<minutes::PurposeFormat>(&choice))
        return minutes::chosen_format_for_purpose(*purpose, detail);
    // The outer result carries a store failure and the inner optional a missing format row, so the
    // two get different errors.
    auto custom = store::read_custom_format(core.store, std::get<CustomChoice>(choice).format_id);
    if (!custom)
        return std::unexpected(MinutesError::store(std::move(custom.error())));
    if (!*custom)
        return refusal(Kind::ChosenFormatGone);
    return minutes::chosen_format_from_custom(**custom, detail);
}

}  // namespace

std::expected<MinutesPage, MinutesError> start_minutes_rebuild(const CoreState& core,
                                                               std::int64_t meeting_id,
                                                               const FormatChoice& choice,
                                                               minutes::MinutesFormat detail) {
    if (recording_occupied(core))
        return refusal(Kind::Recording);
    {
        auto slot = core.processing->lock();
        auto meeting = store::read_meeting(core.store, meeting_id);
        if (!meeting)
            return std::unexpected(MinutesError::store(std::move(meeting.error())));
        if (!*meeting)
            return refusal(Kind::NotFound);
        if ((*meeting)->status != store::MeetingStatus::Completed)
            return refusal(Kind::NotCompleted);
        // Resolved before the slot is looked at, so a deleted custom format is reported as gone
        // even while another job runs.
        auto spec = spec_of(core, choice, detail);
        if (!spec)
            return std::unexpected(std::move(spec.error()));
        if (*slot)
            return refusal(Kind::Busy);
        // Cleared after the other refusals, so a refused request leaves the earlier failure on the
        // page; a job that then cannot start leaves it cleared.
        core.rebuild_failure->with([](auto& failure) { failure.reset(); });
        auto started = processing::start_processing_job(
            processing_context(core), *slot, meeting_id, (*meeting)->duration_seconds,
            processing::JobKind::minutes_rebuild(std::move(*spec)));
        if (!started)
            return std::unexpected(MinutesError::cannot_start(std::move(started.error())));
    }
    // The job has started by now, and an error from building the page does not take it back.
    auto page = build_minutes_page(core, meeting_id);
    if (!page)
        return std::unexpected(MinutesError::store(std::move(page.error())));
    return std::move(*page);
}

}  // namespace sorvenda::app
