/*
 * Resolves the paths of the recognition program and its models, and builds the argument lists for
 * its two kinds of run. Each path is looked up in the environment through the settings, with a
 * place under the data folder as the fallback. The resulting path structs feed the command-line
 * builders, and outside_command_line then rewrites a finished command for a program that must open
 * the paths itself.
 */
#include "recognition/paths.h"

#include <utility>

#include "base/folder_fd.h"

namespace sorvenda::recognition {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgramVar = "SORVENDA_ASR_EXE";
constexpr const char* kModelVar = "SORVENDA_ASR_MODEL";
constexpr const char* kSegmentationVar = "SORVENDA_VOICE_SEGMENTATION";
constexpr const char* kEmbeddingVar = "SORVENDA_VOICE_EMBEDDING";

fs::path transcriber_folder(const fs::path& data_folder) {
    return data_folder / "ai" / "transcriber";
}

// The Linux build of the program carries no ".exe".
fs::path default_program(const fs::path& data_folder) {
    return transcriber_folder(data_folder) / "sorvenda-asr" / "sorvenda-asr";
}

fs::path default_model_folder(const fs::path& data_folder) {
    return transcriber_folder(data_folder) / "model";
}

// Only the presence of a value is tested here; that an empty variable counts as unset rests on the
// environment reader.
fs::path resolve(const PathSettings& settings, const char* variable, fs::path fallback) {
    if (auto value = settings.env().get(variable))
        return fs::path(std::move(*value));
    return fallback;
}

}  // namespace

TranscriberPaths default_transcriber_paths(const fs::path& data_folder) {
    return TranscriberPaths{default_program(data_folder), default_model_folder(data_folder)};
}

TranscriberPaths transcriber_paths(const PathSettings& settings) {
    const fs::path& data = settings.data_folder();
    TranscriberPaths paths;
    paths.program = resolve(settings, kProgramVar, default_program(data));
    paths.model_folder = resolve(settings, kModelVar, default_model_folder(data));
    return paths;
}

VoiceGroupPaths voice_group_paths(const PathSettings& settings) {
    const fs::path voice = transcriber_folder(settings.data_folder()) / "voice";
    VoiceGroupPaths paths;
    // Same variable and default as in transcriber_paths, so an override moves the program for both
    // kinds of run.
    paths.program = resolve(settings, kProgramVar, default_program(settings.data_folder()));
    paths.segmentation_model = resolve(settings, kSegmentationVar, voice / "segmentation.onnx");
    paths.embedding_model = resolve(settings, kEmbeddingVar, voice / "embedding.onnx");
    return paths;
}

// Works on its own copy, so a failure halfway leaves the caller with the error and no
// half-rewritten command.
std::expected<CommandLine, base::IoError> outside_command_line(CommandLine command) {
    auto program = base::outside_path(command.program);
    if (!program)
        return std::unexpected(program.error());
    command.program = std::move(*program);
    // Flags and numbers go through outside_path like the paths, as nothing here marks which
    // arguments are paths.
    for (std::string& argument : command.arguments) {
        auto outside = base::outside_path(argument);
        if (!outside)
            return std::unexpected(outside.error());
        argument = outside->native();
    }
    return command;
}

// The WAV and the model folder carry no flags, so their order alone tells them apart.
CommandLine transcription_command_line(const TranscriberPaths& paths, const fs::path& wav) {
    return CommandLine{paths.program,
                       {wav.native(), paths.model_folder.native(), "--threads", "4"}};
}

CommandLine voice_grouping_command_line(const VoiceGroupPaths& paths, const fs::path& wav,
                                        std::optional<std::uint8_t> people) {
    CommandLine line{paths.program,
                     {"--voice-group", wav.native(), paths.segmentation_model.native(),
                      paths.embedding_model.native()}};
    // Without a count the flag is left out altogether, rather than sent with a 0.
    if (people) {
        line.arguments.push_back("--people");
        // Written as a decimal number: 3 becomes "3", not the character with code 3.
        line.arguments.push_back(std::to_string(static_cast<unsigned>(*people)));
    }
    line.arguments.push_back("--threads");
    line.arguments.push_back("4");
    return line;
}

}  // namespace sorvenda::recognition
