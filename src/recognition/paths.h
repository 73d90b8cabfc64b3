#pragma once
// Where the speech-recognition program and its models are, and the two command lines it is
// started with. The environment wins over the defaults under the data folder; it is read anew at
// every call, so a change between runs takes effect at the next run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/errors.h"
#include "ports/child_process.h"
#include "ports/recognition.h"
#include "recognition/run_intervals.h"

namespace sorvenda::recognition {

// The data folder and the environment reader the outside programs' paths are resolved from,
// and the starter of the programs' runs. Copyable; reading is thread-safe when the reader is.
// As the recognition ports it runs the program once per call, on the calling thread, which must
// be the long-lived thread that owns the run; without a starter every run fails to start.
class PathSettings : public ports::Transcriber, public ports::VoiceGrouper {
  public:
    PathSettings(std::filesystem::path data_folder, base::Environment env,
                 std::shared_ptr<ports::ChildStarter> starter = nullptr,
                 RunIntervals intervals = {})
        : data_folder_(std::move(data_folder)),
          env_(std::move(env)),
          starter_(std::move(starter)),
          intervals_(intervals) {}

    const std::filesystem::path& data_folder() const { return data_folder_; }
    const base::Environment& env() const { return env_; }
    const std::shared_ptr<ports::ChildStarter>& starter() const { return starter_; }
    RunIntervals intervals() const { return intervals_; }

    // Checks that the program and the model folder exist before anything is started.
    std::expected<std::vector<transcript::StageSegment>, ports::WorkError> transcribe(
        const std::filesystem::path& wav, ports::StageReporter& reporter) override;
    // Checks that the program and both voice models exist before anything is started.
    std::expected<std::vector<transcript::VoiceSpan>, ports::WorkError> group_voices(
        const std::filesystem::path& wav, std::optional<std::uint8_t> people,
        ports::StageReporter& reporter) override;

  private:
    std::filesystem::path data_folder_;
    base::Environment env_;
    std::shared_ptr<ports::ChildStarter> starter_;
    RunIntervals intervals_;
};

struct TranscriberPaths {
    std::filesystem::path program;
    std::filesystem::path model_folder;

    friend bool operator==(const TranscriberPaths&, const TranscriberPaths&) = default;
};

struct VoiceGroupPaths {
    std::filesystem::path program;
    std::filesystem::path segmentation_model;
    std::filesystem::path embedding_model;

    friend bool operator==(const VoiceGroupPaths&, const VoiceGroupPaths&) = default;
};

// The defaults alone, whatever the environment says; built exactly as `transcriber_paths` builds
// them, so that the two can be compared path by path.
TranscriberPaths default_transcriber_paths(const std::filesystem::path& data_folder);

// SORVENDA_ASR_EXE, then SORVENDA_ASR_MODEL; a value is used unchanged (no trimming, a relative
// one stays relative), an empty one counts as unset.
TranscriberPaths transcriber_paths(const PathSettings& settings);

// SORVENDA_ASR_EXE, then SORVENDA_VOICE_SEGMENTATION and SORVENDA_VOICE_EMBEDDING.
VoiceGroupPaths voice_group_paths(const PathSettings& settings);

// A program and its arguments, each argument passed on as one item whatever it holds.
struct CommandLine {
    std::filesystem::path program;
    std::vector<std::string> arguments;

    friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// The command line as an outside program is handed it: the program and every argument that is a
// path through a folder held open here named as base::outside_path names it (by the folder's own
// path now, checked to lead to that very folder), so that a program running as another user or
// in a sandbox can open it; every other argument as it is. Fails (ENOENT) when a held folder has
// no such path any more.
std::expected<CommandLine, base::IoError> outside_command_line(CommandLine command);

// WAV, model folder, "--threads", "4".
CommandLine transcription_command_line(const TranscriberPaths& paths,
                                       const std::filesystem::path& wav);

// "--voice-group", WAV, segmentation model, embedding model, ["--people", N,] "--threads", "4".
CommandLine voice_grouping_command_line(const VoiceGroupPaths& paths,
                                        const std::filesystem::path& wav,
                                        std::optional<std::uint8_t> people);

}  // namespace sorvenda::recognition
