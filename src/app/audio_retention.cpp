/*
 * Turns the stored retention choice into a period, selects the completed meetings older than it
 * and removes their recording files. Counting and purging share the same selection and the same
 * look into the meeting's folder, but only purging takes the processing slot's lock. Applying a
 * new choice stores it first, then purges, and writes the old one back if the purge answers an
 * error. Failures of single meetings are logged and reach the caller only when no meeting was
 * purged.
 */
#include "app/audio_retention.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/folder_fd.h"
#include "base/log.h"
#include "recording_files/recording_files.h"
#include "store/meetings.h"
#include "store/settings.h"

namespace sorvenda::app {
namespace {

using store::StoreError;

// Parallel to kValues and in the enum's order: names are looked up by the enum's number, values by
// the index of the matching name. A new choice needs the same position in all three.
constexpr std::array kNames = {std::string_view("never"), std::string_view("days30"),
                               std::string_view("days90"), std::string_view("year")};
constexpr std::array kValues = {AudioRetention::Never, AudioRetention::Days30,
                                AudioRetention::Days90, AudioRetention::Year};

constexpr base::Logger kLog{"app"};

// Clamps instead of overflowing. A subtraction can only pass the upper limit when b is negative,
// and the lower one when it is not, so the sign of b picks the limit: the largest value minus -1
// stays the largest value.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return out;
}

// The four files in the order they are removed: both WAV files, then both timing files.
std::array<std::string, 4> audio_file_names() {
    using recording_files::Voice;
    return {recording_files::voice_wav_file_name(Voice::Own),
            recording_files::voice_wav_file_name(Voice::Remote),
            recording_files::timing_file_name(Voice::Own),
            recording_files::timing_file_name(Voice::Remote)};
}

// The meeting's folder, reached without following a link; one that is a link, missing or cannot
// be opened holds no audio for the purge.
std::optional<base::UniqueFd> open_audio_folder(const CoreState& core, std::int64_t meeting_id) {
    auto folder = recording_files::open_meeting_folder(
        recording_files::meeting_folder(core.data_dir, meeting_id));
    if (!folder)
        return std::nullopt;
    return std::move(*folder);
}

// The entries themselves: a link among the files is audio of this meeting, never its target.
bool folder_has_audio(int folder_fd) {
    for (const auto& name : audio_file_names()) {
        struct stat info {};
        // Any failure of the call counts as no such file, not only a missing entry.
        if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return true;
    }
    return false;
}

std::expected<std::vector<std::int64_t>, StoreError> expired_meetings(const CoreState& core,
                                                                      AudioRetention retention) {
    const std::int64_t now = core.ports.clock->now();
    auto completed = store::read_completed_times(core.store);
    if (!completed)
        return std::unexpected(completed.error());
    std::vector<std::int64_t> selected;
    // Never has no period and selects nothing. The store has been read by now, so a store failure
    // is answered even for Never.
    const auto period = audio_retention_period_seconds(retention);
    if (!period)
        return selected;
    for (const auto& meeting : *completed) {
        // Strictly older: with days30 a meeting completed 2,592,000 seconds ago is kept and one of
        // 2,592,001 is selected. A completion time ahead of the clock gives a negative age and is
        // kept too.
        if (saturating_sub(now, meeting.completed_at) > *period)
            selected.push_back(meeting.meeting_id);
    }
    return selected;
}

// Every file is tried; the failure of the last one that failed is answered.
std::optional<base::IoError> remove_audio_files(int folder_fd) {
    std::optional<base::IoError> failure;
    for (const auto& name : audio_file_names()) {
        // Goes on after a failure, so one stubborn file does not keep the others; some files may
        // therefore be gone even when a failure is answered.
        if (auto removed = base::remove_entry_at(folder_fd, name); !removed)
            failure = removed.error();
    }
    return failure;
}

}  // namespace

std::string_view audio_retention_name(AudioRetention retention) {
    return kNames[static_cast<std::size_t>(retention)];
}

std::optional<std::int64_t> audio_retention_period_seconds(AudioRetention retention) {
    switch (retention) {
        case AudioRetention::Never:
            return std::nullopt;
        case AudioRetention::Days30:
            // 30 days of 86,400 seconds; the others are 90 and 365 days.
            return 2'592'000;
        case AudioRetention::Days90:
            return 7'776'000;
        case AudioRetention::Year:
            return 31'536'000;
    }
    return std::nullopt;
}

AudioRetention audio_retention_from_setting(const std::optional<std::string>& value) {
    if (!value)
        return AudioRetention::Never;
    // An unknown text falls back to the choice that deletes nothing.
    return audio_retention_from_name(*value).value_or(AudioRetention::Never);
}

std::expected<AudioRetention, std::string> audio_retention_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (name == kNames[i])
            return kValues[i];
    }
    return std::unexpected(fmt::format(
        "unknown variant `{}`, expected one of `never`, `days30`, `days90`, `year`", name));
}

std::expected<AudioRetention, StoreError> read_audio_retention(const CoreState& core) {
    auto value = store::read_setting(core.store, store::setting_keys::kAudioRetention);
    if (!value)
        return std::unexpected(value.error());
    return audio_retention_from_setting(*value);
}

std::expected<std::uint16_t, StoreError> read_default_finish_time(const CoreState& core) {
    auto value = store::read_setting(core.store, store::setting_keys::kDefaultFinishTime);
    if (!value)
        return std::unexpected(value.error());
    return store::default_finish_time_from_setting(*value);
}

bool meeting_has_audio(const CoreState& core, std::int64_t meeting_id) {
    const auto folder = open_audio_folder(core, meeting_id);
    return folder && folder_has_audio(folder->get());
}

std::expected<std::uint64_t, StoreError> purge_old_audio(const CoreState& core,
                                                         AudioRetention retention) {
    auto selected = expired_meetings(core, retention);
    if (!selected)
        return std::unexpected(selected.error());
    std::uint64_t purged = 0;
    std::optional<base::IoError> first_failure;
    for (std::int64_t id : *selected) {
        const auto folder = open_audio_folder(core, id);
        // Meetings without audio are passed over uncounted, so those emptied by an earlier purge
        // do not raise the number again.
        if (!folder || !folder_has_audio(folder->get()))
            continue;
        std::optional<base::IoError> failure;
        {
            // Locked anew for each meeting and let go before logging. Holding it through the
            // removal keeps a job for this meeting from entering the slot between the check and
            // the deletion.
            auto slot = core.processing->lock();
            if (slot->has_value() && (*slot)->meeting_id == id)
                continue;
            failure = remove_audio_files(folder->get());
        }
        if (failure) {
            kLog.warning("音声を自動で消せません（会議 {}）: {}", id, failure->text());
            if (!first_failure)
                first_failure = std::move(failure);
        } else {
            ++purged;
        }
    }
    // One success is enough for a number: with two meetings purged and one failed the answer is 2,
    // and the failure stands only in the log. With none purged and one failed the answer is the
    // error.
    if (first_failure && purged == 0)
        return std::unexpected(StoreError::files(std::move(*first_failure)));
    return purged;
}

std::expected<std::uint64_t, StoreError> count_audio_to_purge(const CoreState& core,
                                                              AudioRetention retention) {
    auto selected = expired_meetings(core, retention);
    if (!selected)
        return std::unexpected(selected.error());
    std::uint64_t count = 0;
    for (std::int64_t id : *selected) {
        if (meeting_has_audio(core, id))
            ++count;
    }
    return count;
}

std::expected<std::uint64_t, StoreError> apply_audio_retention(const CoreState& core,
                                                               AudioRetention retention) {
    auto previous = read_audio_retention(core);
    if (!previous)
        return std::unexpected(previous.error());
    // Stored before anything is deleted, so a failed write leaves all audio in place.
    if (auto written = store::write_setting(core.store, store::setting_keys::kAudioRetention,
                                            audio_retention_name(retention));
        !written)
        return std::unexpected(written.error());
    auto purged = purge_old_audio(core, retention);
    if (purged)
        return purged;
    // Brings back only the setting; files already removed stay removed. If this write fails as
    // well, the new choice stays stored, and the caller still gets the purge's error.
    if (auto restored = store::write_setting(core.store, store::setting_keys::kAudioRetention,
                                             audio_retention_name(*previous));
        !restored) {
        kLog.warning("音声を自動で消す期間を前の値へ戻せません: {}", restored.error().message());
    }
    return std::unexpected(purged.error());
}

}  // namespace sorvenda::app
