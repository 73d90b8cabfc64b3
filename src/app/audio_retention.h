#pragma once
// How long the recorded audio of a completed meeting is kept, and the purge that deletes it. Only
// a meeting's four recording files are ever deleted; the meeting, its folder, transcript and
// minutes stay.
//
// The purge may run on the supervisor and on a command thread at once; both may try the same
// files, and a file the other removed first counts as not there.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/core_state.h"
#include "store/store_error.h"

namespace sorvenda::app {

enum class AudioRetention { Never, Days30, Days90, Year };

// "never", "days30", "days90", "year".
std::string_view audio_retention_name(AudioRetention retention);
// The seconds after completion that a meeting's audio is kept; none for never.
std::optional<std::int64_t> audio_retention_period_seconds(AudioRetention retention);
// The stored setting: exactly one of the four names; no row and any other text read as never.
AudioRetention audio_retention_from_setting(const std::optional<std::string>& value);
// A name the page gave: exactly one of the four names, else the reader's error
// "unknown variant `…`, expected one of `never`, `days30`, `days90`, `year`".
std::expected<AudioRetention, std::string> audio_retention_from_name(std::string_view name);

std::expected<AudioRetention, store::StoreError> read_audio_retention(const CoreState& core);
// Minutes after local midnight of `default_finish_time`; 1,320 (22:00) when missing or malformed.
std::expected<std::uint16_t, store::StoreError> read_default_finish_time(const CoreState& core);

// True when at least one of the meeting's four recording files can be looked at, as an entry of
// the meeting's folder reached without following a link: a folder that is a link has none.
bool meeting_has_audio(const CoreState& core, std::int64_t meeting_id);

// Deletes the audio of every completed meeting older than the period, in id order, removing the
// entries inside the meeting's folder held open, so that no link is ever followed. A meeting that
// the processing slot's job works on is skipped; the slot's lock is held from that check through
// the removals. A meeting whose files could not all be removed is written to standard error and
// not counted. Answers the number of meetings whose audio went, or Files with the first failure
// when none went and one failed.
std::expected<std::uint64_t, store::StoreError> purge_old_audio(const CoreState& core,
                                                                AudioRetention retention);
// How many meetings the purge would delete now; takes no slot lock, so it also counts a meeting
// whose job is running.
std::expected<std::uint64_t, store::StoreError> count_audio_to_purge(const CoreState& core,
                                                                     AudioRetention retention);
// Stores the choice and purges by it; when the purge fails, the previous choice is written back
// (an unrecognised stored text as never) and the purge's error is answered.
std::expected<std::uint64_t, store::StoreError> apply_audio_retention(const CoreState& core,
                                                                      AudioRetention retention);

}  // namespace sorvenda::app
