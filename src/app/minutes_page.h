#pragma once
// The minutes page of one meeting, built afresh on every request: the minutes laid out under their
// headings, the number of transcript lines changed since, the state of a running or failed
// rebuild, whether the user may rebuild or edit, the custom formats, and what the edit form needs.
//
// The rebuild state is read under the processing slot's lock (and, nested, the rebuild failure's
// or the job's lock); no store call is made while any of them is held.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/core_state.h"
#include "meeting_core/minutes/content.h"
#include "meeting_core/minutes/format.h"
#include "meeting_core/minutes/minutes_view.h"
#include "meeting_core/transcript/speaker.h"
#include "store/meetings.h"
#include "store/minutes_rows.h"
#include "store/store_error.h"

namespace sorvenda::app {

inline constexpr std::string_view kMinutesNote =
    "AI がまとめた内容です。大事なところは文字起こしで確かめてください";

struct RebuildRunning {
    minutes::MinutesFormat format = minutes::MinutesFormat::standard;
    std::optional<std::string> custom_name;  // the chosen format's name
    float progress = 0;

    friend bool operator==(const RebuildRunning&, const RebuildRunning&) = default;
};

struct RebuildFailed {
    std::string reason;

    friend bool operator==(const RebuildFailed&, const RebuildFailed&) = default;
};

using RebuildStatus = std::variant<RebuildRunning, RebuildFailed>;

struct MinutesEditContext {
    std::vector<minutes::MinutesTask> tasks;  // the stored items, in stored order
    std::vector<transcript::SpeakerChoice> speakers;
    std::int64_t revision = 0;

    friend bool operator==(const MinutesEditContext&, const MinutesEditContext&) = default;
};

struct MinutesPage {
    std::optional<minutes::MinutesView> minutes;
    std::int64_t edited_count = 0;
    std::optional<RebuildStatus> rebuild;
    bool can_rebuild = false;
    std::vector<minutes::CustomFormat> custom_formats;
    bool can_edit = false;
    std::optional<MinutesEditContext> edit;

    friend bool operator==(const MinutesPage&, const MinutesPage&) = default;
};

// The view of stored minutes, at their detail level and with their hand-edited mark.
minutes::MinutesView build_minutes_view(const store::StoredMinutes& stored,
                                        const transcript::SpeakerNames& names);

// The speakers offered as ToDo owners: the transcript's speakers, own (and remote when no voice
// group has spoken) for a recorded meeting, and every speaker that owns a ToDo; sorted own,
// remote, participant, then groups by number, each once.
std::expected<std::vector<transcript::SpeakerChoice>, store::StoreError> speaker_choices(
    const store::MeetingStore& store, std::int64_t meeting_id, store::MeetingForm form,
    const std::vector<minutes::MinutesTask>& tasks, const transcript::SpeakerNames& names);
// The same from the transcript's speakers as read_speakers gives them.
std::vector<transcript::SpeakerChoice> speaker_choices(
    std::vector<transcript::Speaker> transcript_speakers, store::MeetingForm form,
    const std::vector<minutes::MinutesTask>& tasks, const transcript::SpeakerNames& names);

// The rebuild state shown for the meeting: running while a rebuild of it is in the slot, none
// while its full processing runs, else the kept failure of its last rebuild.
std::optional<RebuildStatus> rebuild_status(const CoreState& core, std::int64_t meeting_id);

// A meeting that does not exist is no error: no minutes, no edit, both flags false.
std::expected<MinutesPage, store::StoreError> build_minutes_page(const CoreState& core,
                                                                 std::int64_t meeting_id);

// The compact JSON text of the page: {"minutes", "note", "edited_count", "rebuild", "can_rebuild",
// "custom_formats", "can_edit", "edit"}.
std::string minutes_page_text(const MinutesPage& page);

}  // namespace sorvenda::app
