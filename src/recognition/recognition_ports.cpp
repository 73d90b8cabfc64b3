/*
 * Implements the two recognition steps of PathSettings on top of run_sidecar: each first checks
 * that its program and model paths exist, then builds a command line, runs it, and picks the
 * expected alternative out of the returned RunOutput. Both steps go through the local run(), which
 * rewrites the command line with outside paths and supplies the starter and the intervals. Absent
 * models, a failed start and a result of the wrong kind all come back as a WorkError with a text
 * for the user.
 */
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/folder_fd.h"
#include "recognition/paths.h"
#include "recognition/sidecar_run.h"

namespace sorvenda::recognition {
namespace {

namespace fs = std::filesystem;
using ports::WorkError;
using transcript::StageSegment;
using transcript::VoiceSpan;

// A path as the user can find it: one through the held data folder by that folder's path now.
std::string shown_path(const fs::path& path) {
    // When no outside path can be worked out, the path is shown as it stands, so the message still
    // names a place.
    auto outside = base::outside_path(path);
    return (outside ? *outside : path).string();
}

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as no
// file.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A settings object made without a starter cannot run anything.
class NoStarter final : public ports::ChildStarter {
  public:
    std::expected<std::unique_ptr<ports::ChildProcess>, base::IoError> start(
        const ports::ChildCommand&, ports::ChildOutput) override {
        return std::unexpected(base::IoError::from_errno(ENOSYS));
    }
};

std::expected<RunOutput, WorkError> run(const PathSettings& settings, const CommandLine& command,
                                        ports::StageReporter& reporter, std::string_view label) {
    auto outside = outside_command_line(command);
    if (!outside)
        return std::unexpected(WorkError::failed(
            base::with_io_detail(fmt::format("{}を起動できません", label), outside.error())));
    if (!settings.starter()) {
        // A local object is enough, because run_sidecar uses the starter only during the call. Its
        // ENOSYS comes back as the ordinary "cannot start" failure.
        NoStarter none;
        return run_sidecar(none, *outside, reporter, label, settings.intervals());
    }
    return run_sidecar(*settings.starter(), *outside, reporter, label, settings.intervals());
}

}  // namespace

std::expected<std::vector<StageSegment>, WorkError> PathSettings::transcribe(
    const fs::path& wav, ports::StageReporter& reporter) {
    // Checked before the start, so that an absent model gives the text about downloading instead
    // of a start error.
    const auto paths = transcriber_paths(*this);
    if (!is_file(paths.program) || !is_folder(paths.model_folder)) {
        return std::unexpected(WorkError::failed(fmt::format(
            "文字起こしの AI モデルが、このパソコンにまだありません（探した場所: {} と {}）。設定の「AI モデル」からダウンロードできます",
            shown_path(paths.program), shown_path(paths.model_folder))));
    }
    auto output = run(*this, transcription_command_line(paths, wav), reporter, kTranscriptionLabel);
    if (!output)
        return std::unexpected(std::move(output.error()));
    if (auto* segments = std::get_if<std::vector<StageSegment>>(&*output))
        return std::move(*segments);
    return std::unexpected(
        WorkError::failed("文字起こしの AI モデルが、文字起こしではない結果を返しました"));
}

std::expected<std::vector<VoiceSpan>, WorkError> PathSettings::group_voices(
    const fs::path& wav, std::optional<std::uint8_t> people, ports::StageReporter& reporter) {
    const auto paths = voice_group_paths(*this);
    if (!is_file(paths.program) || !is_file(paths.segmentation_model) ||
        !is_file(paths.embedding_model)) {
        return std::unexpected(WorkError::failed(fmt::format(
            "話し手の区別の AI モデルが、このパソコンにまだありません（探した場所: {}、{}、{}）。設定の「AI モデル」からダウンロードできます",
            shown_path(paths.program), shown_path(paths.segmentation_model),
            shown_path(paths.embedding_model))));
    }
    auto output =
        run(*this, voice_grouping_command_line(paths, wav, people), reporter, kVoiceGroupingLabel);
    if (!output)
        return std::unexpected(std::move(output.error()));
    if (auto* spans = std::get_if<std::vector<VoiceSpan>>(&*output))
        return std::move(*spans);
    // An empty segment list carries no spans and is taken as "no voices found", not as a wrong
    // result. std::get cannot throw here: the variant has two alternatives and the other was ruled
    // out above.
    if (std::get<std::vector<StageSegment>>(*output).empty())
        return std::vector<VoiceSpan>{};
    return std::unexpected(
        WorkError::failed("話し手の区別の AI モデルが、声の区間ではない結果を返しました"));
}

}  // namespace sorvenda::recognition
