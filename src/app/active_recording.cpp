/*
 * Holds the working parts around a recording's start and stop: the queue of device events, the
 * user's texts for stops and errors, and the figures taken from the voice files. A stop's notice
 * is put together from its reason and whatever went wrong, in a fixed order. Lengths come from
 * sample counts per voice, either after a repair or, without writing, from the sizes of the files
 * as they lie.
 */
#include "app/active_recording.h"

#include "base/folder_fd.h"
#include "recording_files/recording_files.h"
#include "store/store_error.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

namespace sorvenda::app {

void DeviceEventList::push_device_event(ports::DeviceEvent event) {
    std::scoped_lock lock(mutex_);
    events_.push_back(std::move(event));
}

// Swaps in an empty list under the lock, so the caller can work through the events without holding
// it. An event pushed meanwhile waits for the next call.
std::vector<ports::DeviceEvent> DeviceEventList::take_all() {
    std::scoped_lock lock(mutex_);
    return std::exchange(events_, {});
}

std::string stop_notice_text(const StopReason& reason) {
    switch (reason.kind()) {
        case StopReason::Kind::TimeLimit:
            return "録音の上限の 4 時間に達したので、録音を止めました。ここまでの録音は会議として残っています。";
        case StopReason::Kind::DiskLow:
            return "空き容量がなくなりそうなので、録音を止めました。ここまでの録音は会議として残っています。空きを作ってから、もう一度録音してください。";
        // The give-up text opens the notice, so it has to read as a sentence of its own.
        case StopReason::Kind::DeviceLost:
            return fmt::format("{} 録音を止めました。ここまでの録音は会議として残っています。",
                               reason.text());
    }
    return {};
}

std::string write_failure_notice_text(std::string_view write_error) {
    return fmt::format(
        "録音中にファイルへ書き込めなくなったので、それより後の音は残っていません: {}",
        write_error);
}

std::string repaired_files_notice_text(std::string_view files_error) {
    return fmt::format(
        "録音のファイルを閉じられなかったので、ファイルを直してから会議として残しました: {}",
        files_error);
}

// Hands over to the fuller form with no repair and no full disk, so both overloads word and order
// their parts alike.
std::optional<std::string> stopped_notice_text(const std::optional<StopReason>& reason,
                                               const std::optional<std::string>& write_error) {
    return stopped_notice_text(
        reason,
        StopTrouble{.write_error = write_error, .repaired_error = {}, .disk_full_row = false});
}

// The parts do not exclude each other: a stop for low disk space that also had a write failure
// gives both texts, the reason first. An empty result means a stop with nothing to report, not an
// empty string.
std::optional<std::string> stopped_notice_text(const std::optional<StopReason>& reason,
                                               const StopTrouble& trouble) {
    std::vector<std::string> parts;
    if (reason)
        parts.push_back(stop_notice_text(*reason));
    if (trouble.write_error)
        parts.push_back(write_failure_notice_text(*trouble.write_error));
    if (trouble.repaired_error)
        parts.push_back(repaired_files_notice_text(*trouble.repaired_error));
    if (trouble.disk_full_row)
        parts.emplace_back(kDiskFullStopNotice);
    if (parts.empty())
        return std::nullopt;
    return fmt::format("{}", fmt::join(parts, " "));
}

// The pointers are used without a null test because the constructor is private and each factory
// pairs its kind with the matching detail. A new kind that carries a detail must keep that
// pairing.
std::string RecordingError::message() const {
    switch (kind_) {
        case Kind::AlreadyRecording:
            return "すでに録音しています";
        case Kind::NotRecording:
            return "録音していません";
        case Kind::Stopping:
            return "録音を止めています。しばらくお待ちください";
        case Kind::CannotStart:
            return fmt::format("録音を始められません: {}", work_error()->message());
        case Kind::Store:
            return store::store_refusal_text(*store_error());
        case Kind::Files:
            return fmt::format("録音のファイルを作れません、または書けません: {}",
                               io_error()->text());
    }
    return {};
}

// Half a second of samples is added before the whole division, so 2.5 seconds' worth gives 3 and
// one sample less gives 2. The voices ran side by side, so the longer one counts, not their sum.
std::int64_t recording_duration_seconds(const capture::RecordedSamples& samples) {
    constexpr std::uint64_t kHalfSecond = recording_files::kSampleRateHz / 2;
    const std::uint64_t longer = std::max(samples.own, samples.remote);
    // Saturates instead of wrapping: a count this large is no real recording anyway.
    const std::uint64_t rounded = longer > std::numeric_limits<std::uint64_t>::max() - kHalfSecond
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : longer + kHalfSecond;
    const std::uint64_t seconds = rounded / recording_files::kSampleRateHz;
    // Capped before the cast, so that the signed result cannot turn negative.
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(seconds, std::numeric_limits<std::int64_t>::max()));
}

std::expected<capture::RecordedSamples, base::IoError> repair_recording_files(
    const std::filesystem::path& folder) {
    // Opened once without following a link, so that both voices are repaired in the same folder
    // and a folder that is a link is repaired as missing, neither followed nor replaced.
    auto opened = recording_files::open_meeting_folder(folder, base::FolderOpen::CreateMissing);
    if (!opened)
        return std::unexpected(opened.error());
    auto own = recording_files::repair_voice_file_at(opened->get(), ports::Voice::Own);
    if (!own)
        return std::unexpected(own.error());
    // A failure here returns only the error, though the own voice's file has already been repaired
    // by then.
    auto remote = recording_files::repair_voice_file_at(opened->get(), ports::Voice::Remote);
    if (!remote)
        return std::unexpected(remote.error());
    return capture::RecordedSamples{.own = *own, .remote = *remote};
}

std::expected<capture::RecordedSamples, base::IoError> samples_in_recording_files(
    const std::filesystem::path& folder) {
    // Opened without `CreateMissing`, so that looking at a recording does not make its folder.
    auto opened = recording_files::open_meeting_folder(folder);
    if (!opened)
        return std::unexpected(opened.error());
    const auto samples = [&](ports::Voice voice) -> std::uint64_t {
        const base::Entry entry =
            base::look_at_entry(opened->get(), recording_files::voice_wav_file_name(voice));
        // The count comes from the file's length alone, at two bytes a sample, so an odd last byte
        // is dropped: 1001 data bytes give 500 samples. A voice without a regular file gives zero
        // instead of an error, so the other one still sets the duration.
        return entry.kind == base::EntryKind::Regular
                   ? recording_files::wav_data_bytes(entry.length) / 2
                   : 0;
    };
    return capture::RecordedSamples{.own = samples(ports::Voice::Own),
                                    .remote = samples(ports::Voice::Remote)};
}

}  // namespace sorvenda::app
