#include "app/minutes_edits.h"

#include "app/line_changes.h"
#include "base/unicode.h"
#include "store/kept_dictionary.h"
#include "store/meetings.h"
#include "store/minutes_rows.h"
#include "store/transcript_lines.h"

namespace sorvenda::app {

namespace {

using Kind = MinutesError::Kind;

std::unexpected<MinutesError> refusal(Kind kind) {
    return std::unexpected(MinutesError::of(kind));
}

std::unexpected<MinutesError> store_refusal(store::StoreError error) {
    return std::unexpected(MinutesError::store(std::move(error)));
}

// Counts Unicode scalars of the trimmed text, not bytes, so 議 counts as one although it takes
// three bytes in UTF-8. The limit itself passes: with 2000, a text of 2000 scalars is accepted and
// one of 2001 is not.
bool too_long(std::string_view text, std::size_t limit) {
    return base::count_scalars(base::trim_unicode(text)) > limit;
}

// Stops at the first over-long item. The refusal carries only the heading's label, not the item's
// position under it.
std::expected<void, MinutesError> check_items(const std::vector<std::string>& items,
                                              const std::string& label) {
    for (const auto& item : items) {
        if (too_long(item, kMaxMinutesItemChars))
            return std::unexpected(MinutesError::text_too_long(ItemPlace::heading(label)));
    }
    return {};
}

// The store's answer as the result of a hand edit or a ToDo change.
std::expected<void, MinutesError> outcome_result(
    const CoreState& core, std::int64_t meeting_id,
    std::expected<store::MinutesWriteOutcome, store::StoreError> outcome) {
    if (!outcome)
        return store_refusal(std::move(outcome.error()));
    switch (*outcome) {
        case store::MinutesWriteOutcome::Saved:
            return {};
        case store::MinutesWriteOutcome::NotCompleted: {
            // The write reports a missing meeting and an unfinished one with the same outcome, so
            // the meeting is read again to choose between NotFound and NotCompleted.
            auto meeting = store::read_meeting(core.store, meeting_id);
            if (!meeting)
                return store_refusal(std::move(meeting.error()));
            return refusal(*meeting ? Kind::NotCompleted : Kind::NotFound);
        }
        case store::MinutesWriteOutcome::NoMinutes:
            return refusal(Kind::NoMinutes);
        case store::MinutesWriteOutcome::Stale:
            return refusal(Kind::RevisionChanged);
        case store::MinutesWriteOutcome::NotApplied:
            return refusal(Kind::TaskGone);
    }
    return {};
}

// Building the page takes the processing slot's lock in rebuild_status, so a caller must have
// released that lock before coming here.
std::expected<MinutesPage, MinutesError> page_after_change(const CoreState& core,
                                                           std::int64_t meeting_id) {
    auto page = build_minutes_page(core, meeting_id);
    if (!page)
        return store_refusal(std::move(page.error()));
    return std::move(*page);
}

}  // namespace

std::expected<void, MinutesError> validate_task_fields(std::string_view what,
                                                       const std::optional<minutes::TaskOwner>& who,
                                                       std::optional<std::size_t> task_number) {
    // The text is checked before the owner, so when both are too long only the text is reported.
    if (too_long(what, kMaxMinutesItemChars)) {
        return std::unexpected(MinutesError::text_too_long(
            task_number ? ItemPlace::task(*task_number) : ItemPlace::none()));
    }
    // Only an owner given as free text has a length to check; a missing owner, or one without
    // text, passes.
    if (who && who->text() && too_long(*who->text(), kMaxOwnerNameChars))
        return std::unexpected(MinutesError::owner_name_too_long(task_number));
    return {};
}

std::expected<void, MinutesError> validate_minutes_edit(const minutes::MinutesEdit& edit) {
    if (auto r = check_items(edit.agenda, "議題"); !r)
        return r;
    if (auto r = check_items(edit.decisions, "決まったこと"); !r)
        return r;
    if (auto r = check_items(edit.next, "次回"); !r)
        return r;
    for (const auto& section : edit.named) {
        if (auto r = check_items(section.items, section.name); !r)
            return r;
    }
    for (std::size_t i = 0; i < edit.tasks.size(); ++i) {
        const auto& row = edit.tasks[i];
        if (base::trim_unicode(row.what).empty())
            continue;
        if (auto r = validate_task_fields(row.what, row.who, i + 1); !r)
            return r;
    }
    return {};
}

std::expected<MinutesPage, MinutesError> save_minutes_edit(const CoreState& core,
                                                           std::int64_t meeting_id,
                                                           const minutes::MinutesEdit& edit,
                                                           std::int64_t expected_revision) {
    if (auto valid = validate_minutes_edit(edit); !valid)
        return std::unexpected(std::move(valid.error()));
    {
        // The enclosing block ends the lock's life before the page is built, because
        // page_after_change locks the same slot. The busy check and the write must both stay
        // inside it, or a job could take the slot between them.
        auto slot = core.processing->lock();
        if (*slot && (*slot)->meeting_id == meeting_id)
            return refusal(Kind::Busy);
        auto saved = outcome_result(
            core, meeting_id,
            store::write_minutes_edit(core.store, meeting_id, expected_revision, edit));
        if (!saved)
            return std::unexpected(std::move(saved.error()));
    }
    return page_after_change(core, meeting_id);
}

std::expected<MinutesPage, MinutesError> acknowledge_transcript_edits(const CoreState& core,
                                                                      std::int64_t meeting_id) {
    auto stored = store::read_minutes(core.store, meeting_id);
    if (!stored)
        return store_refusal(std::move(stored.error()));
    if (!*stored)
        return refusal(Kind::NoMinutes);
    auto matcher = store::kept_dictionary_matcher(core.store);
    if (!matcher)
        return store_refusal(std::move(matcher.error()));
    auto lines = store::read_line_minutes_state(core.store, meeting_id);
    if (!lines)
        return store_refusal(std::move(lines.error()));
    // Compares through the kept dictionary's matcher. When no line differs, the write is skipped
    // and the caller still gets a current page.
    const auto acks = lines_differing_from_reference(*lines, **matcher);
    if (!acks.empty()) {
        if (auto written = store::write_minutes_acks(core.store, meeting_id, acks); !written)
            return store_refusal(std::move(written.error()));
    }
    return page_after_change(core, meeting_id);
}

std::expected<void, MinutesError> change_minutes_task(
    const CoreState& core, std::int64_t meeting_id, const minutes::TaskTarget& target,
    const std::optional<minutes::TaskChange>& change) {
    // A missing change means deletion, which has no text or owner to check.
    if (change) {
        if (base::trim_unicode(change->what).empty())
            return refusal(Kind::EmptyTask);
        if (auto valid = validate_task_fields(change->what, change->who, std::nullopt); !valid)
            return valid;
    }
    // This lock lasts until the function returns, so it also covers the second meeting read that
    // outcome_result may make.
    auto slot = core.processing->lock();
    if (*slot && (*slot)->meeting_id == meeting_id)
        return refusal(Kind::Busy);
    // The caller supplies no revision here, unlike in save_minutes_edit. A target that the store
    // cannot apply comes back as NotApplied and is refused as TaskGone.
    return outcome_result(
        core, meeting_id,
        store::write_task_change(core.store, meeting_id, std::nullopt, target, change));
}

std::expected<void, MinutesError> mark_task_done(const CoreState& core, std::int64_t meeting_id,
                                                 std::string_view what, bool done) {
    const std::int64_t now = core.ports.clock->now();
    auto written = store::write_task_done(core.store, meeting_id, what, done, now);
    if (!written)
        return store_refusal(std::move(written.error()));
    // The outer result tells whether the store worked, the inner flag whether an item was found.
    if (!*written)
        return refusal(Kind::DoneTaskGone);
    return {};
}

std::expected<void, MinutesError> edit_minutes_task(const CoreState& core, std::int64_t meeting_id,
                                                    const minutes::TaskTarget& target,
                                                    minutes::TaskChange change) {
    // Trims the function's own copy, so the stored text has no surrounding blanks. Text made only
    // of blanks becomes empty and is then refused as EmptyTask.
    change.what = std::string(base::trim_unicode(change.what));
    return change_minutes_task(core, meeting_id, target, change);
}

}  // namespace sorvenda::app
