#pragma once
// What the user does with the speakers of a completed meeting: the names given to them, and the
// merge of one speaker into another when voice grouping split one person in two.
//
// A merge moves the lines, drops the merged speaker's name, gives the merged speaker's ToDo items
// to the other speaker and records what it changed; merges stack and are undone one at a time,
// newest first. The undo puts the minutes back only while they are still exactly what the merge
// wrote. The caller holds the core's processing-slot lock around merge and undo, so that no job
// of the meeting runs meanwhile.
//
// A speaker key text in the database that does not parse reads as the remote speaker. Every
// failure is `StoreError` `Sqlite`; a failed merge or undo leaves nothing changed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "meeting_core/transcript/speaker.h"
#include "store/store.h"

namespace sorvenda::store {

// The newest merge of a meeting: `from` was merged away into `into`.
struct LastMerge {
    transcript::Speaker from;
    transcript::Speaker into;

    friend bool operator==(const LastMerge&, const LastMerge&) = default;
};

enum class MergeOutcome {
    Merged,
    NotCompleted,    // the meeting is missing or not completed
    NothingToMerge,  // the two speakers are the same, or one of them has no line
};

enum class UnmergeOutcome {
    Undone,
    NotCompleted,   // the meeting is missing or not completed
    NothingToUndo,  // the meeting has no merge left to undo
};

// The speaker of a stored key text.
transcript::Speaker speaker_from_key(std::string_view key);

std::expected<transcript::SpeakerNames, StoreError> read_speaker_names(const MeetingStore& store,
                                                                       std::int64_t meeting_id);

// A step of the caller's transaction: the name stored under that exact key text.
std::expected<std::optional<std::string>, StoreError> read_speaker_name(Transaction& tx,
                                                                        std::int64_t meeting_id,
                                                                        std::string_view key);

// Stores the name, or clears it when there is none. The caller has trimmed and limited it; the
// speaker need not occur in the transcript. False (nothing written) when the meeting is missing
// or not completed.
std::expected<bool, StoreError> write_speaker_name(const MeetingStore& store,
                                                   std::int64_t meeting_id,
                                                   transcript::Speaker speaker,
                                                   const std::optional<std::string>& name);

// Every speaker that has a line, each once, in no promised order.
std::expected<std::vector<transcript::Speaker>, StoreError> read_speakers(const MeetingStore& store,
                                                                          std::int64_t meeting_id);

// A step of the caller's transaction.
std::expected<bool, StoreError> speaker_has_lines(Transaction& tx, std::int64_t meeting_id,
                                                  transcript::Speaker speaker);

std::expected<MergeOutcome, StoreError> merge_speaker_rows(const MeetingStore& store,
                                                           std::int64_t meeting_id,
                                                           transcript::Speaker from,
                                                           transcript::Speaker into);

// Takes back the newest merge: lines that still have the receiving speaker, the merged speaker's
// name as it was, and the minutes while unchanged since the merge.
std::expected<UnmergeOutcome, StoreError> unmerge_speaker_rows(const MeetingStore& store,
                                                               std::int64_t meeting_id);

std::expected<std::optional<LastMerge>, StoreError> read_last_merge(const MeetingStore& store,
                                                                    std::int64_t meeting_id);

// {"from": key text, "into": key text}.
nlohmann::ordered_json serialize_last_merge(const LastMerge& merge);

}  // namespace sorvenda::store
