/*
 * Gives each refused processing command the text the page shows, and reads the meeting a command
 * answers with. Store and StartFailed take their text from the error they carry; the other kinds
 * need no payload.
 */
#include "processing/command_error.h"

#include <utility>

#include <fmt/format.h>

#include "store/status_transitions.h"
#include "store/store_error.h"

namespace sorvenda::processing {

using Kind = ProcessingCommandError::Kind;

std::string ProcessingCommandError::message() const {
    switch (kind_) {
        case Kind::NotFound:
            return "会議が見つかりません";
        case Kind::Recording:
            return "録音中は整形処理を始められません。録音を止めてから始めてください";
        case Kind::NotStartable:
            return "この会議は、整形処理を始められる状態ではありません";
        case Kind::NotFailed:
            return "この会議は、整形処理が止まった状態ではありません";
        case Kind::NotActive:
            return "この会議は整形処理中でも順番待ちでもありません";
        case Kind::NotScheduled:
            return "この会議は、時刻を指定して整形処理する予約をしていません";
        case Kind::NotDue:
            return "予定の時刻になっていません";
        case Kind::JustFinished:
            return "整形処理はちょうど終わったので、取り消せませんでした";
        case Kind::PeopleOutOfRange:
            // The limit is filled in from the store's constant, so the sentence follows a change
            // of it.
            return fmt::format("人数は 1 人から {} 人の間で選んでください", store::kMaxVoicePeople);
        case Kind::TimeOfDayMalformed:
            return std::string(kTimeOfDayRefusalText);
        case Kind::Store:
            if (const auto* error = std::get_if<store::StoreError>(&payload_))
                return store::store_refusal_text(*error);
            // Reached when the error was made with of(Kind::Store), which leaves the payload
            // empty.
            return {};
        case Kind::StartFailed:
            if (const auto* error = std::get_if<base::IoError>(&payload_))
                return base::with_io_detail("整形処理を始められません", *error);
            return "整形処理を始められません";
    }
    return {};
}

std::expected<store::MeetingRecord, ProcessingCommandError> read_meeting_for_command(
    const store::MeetingStore& store, store::UnwrittenMoves& kept, std::int64_t meeting_id) {
    // Two layers to unwrap: the outer one tells whether the read worked, the inner one whether
    // there is a row, so a failed read is not reported as a missing meeting.
    auto meeting = kept.read_meeting(store, meeting_id);
    if (!meeting)
        return std::unexpected(ProcessingCommandError::store(meeting.error()));
    if (!*meeting)
        return std::unexpected(ProcessingCommandError::of(Kind::NotFound));
    return std::move(**meeting);
}

}  // namespace sorvenda::processing
