/*
 * Checks where the recognition program and its models are looked for and with which arguments the
 * program is run. PathSettings joins a data folder with an Environment; transcriber_paths and
 * voice_group_paths ask for one variable per path and fall back to a place under ai/transcriber in
 * the data folder. Structures of the same types then feed the command line builders. The
 * environment can come from a map, a lookup function or the process, so just one test has to
 * change the real one.
 */
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recognition/paths.h"
#include "testing/temp_dir.h"

namespace sorvenda::recognition {
namespace {

namespace fs = std::filesystem;

struct PathCase {
    std::string name;
    std::map<std::string, std::string> env;
    // Expected values; empty means the default.
    std::string program, model_folder, segmentation, embedding;
};

TEST(RecognitionPaths, EnvironmentOverDefaults) {
    testing::TempDir data;
    const fs::path tr = data.path() / "ai" / "transcriber";
    const fs::path default_program = tr / "sorvenda-asr" / "sorvenda-asr";
    const fs::path default_model = tr / "model";
    const fs::path default_segmentation = tr / "voice" / "segmentation.onnx";
    const fs::path default_embedding = tr / "voice" / "embedding.onnx";
    // Lies in a folder that is not created, so the case shows that a value is used without a file
    // being there.
    const std::string missing = (data.path() / "nowhere" / "asr").native();

    const std::vector<PathCase> cases = {
        {"nothing set", {}, "", "", "", ""},
        {"all set but empty",
         {{"SORVENDA_ASR_EXE", ""},
          {"SORVENDA_ASR_MODEL", ""},
          {"SORVENDA_VOICE_SEGMENTATION", ""},
          {"SORVENDA_VOICE_EMBEDDING", ""}},
         "",
         "",
         "",
         ""},
        {"program moves for both modes, even where no file is",
         {{"SORVENDA_ASR_EXE", missing}},
         missing,
         "",
         "",
         ""},
        {"value used untrimmed and relative",
         {{"SORVENDA_ASR_EXE", " bin/asr "}},
         " bin/asr ",
         "",
         "",
         ""},
        {"model folder only for transcription", {{"SORVENDA_ASR_MODEL", "/m"}}, "", "/m", "", ""},
        {"voice models only for grouping",
         {{"SORVENDA_VOICE_SEGMENTATION", "/s.onnx"}, {"SORVENDA_VOICE_EMBEDDING", "e.onnx"}},
         "",
         "",
         "/s.onnx",
         "e.onnx"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PathSettings settings(data.path(), base::Environment::from_map(c.env));
        // An empty string stands for the default, which keeps a case down to the paths it changes.
        const auto pick = [](const std::string& value, const fs::path& fallback) {
            return value.empty() ? fallback : fs::path(value);
        };
        // The outer parentheses keep the preprocessor from splitting the braced list at its
        // commas.
        EXPECT_EQ(transcriber_paths(settings),
                  (TranscriberPaths{pick(c.program, default_program),
                                    pick(c.model_folder, default_model)}));
        EXPECT_EQ(voice_group_paths(settings),
                  (VoiceGroupPaths{pick(c.program, default_program),
                                   pick(c.segmentation, default_segmentation),
                                   pick(c.embedding, default_embedding)}));
    }
    // Resolving a path must not create it either.
    EXPECT_FALSE(fs::exists(missing));
}

TEST(RecognitionPaths, DefaultsIgnoreTheEnvironment) {
    testing::TempDir data;
    const auto defaults = default_transcriber_paths(data.path());
    EXPECT_EQ(defaults.program, data.path() / "ai/transcriber/sorvenda-asr/sorvenda-asr");
    EXPECT_EQ(defaults.model_folder, data.path() / "ai/transcriber/model");
    // Path by path equal to what the resolver builds when nothing is set.
    EXPECT_EQ(defaults,
              transcriber_paths(PathSettings(data.path(), base::Environment::from_map({}))));

    // This changes the environment of the whole test process, so the variables are unset at the
    // end. The checks between are EXPECT and not ASSERT, as a failed ASSERT would leave the test
    // before that.
    setenv("SORVENDA_ASR_EXE", "/elsewhere/asr", 1);
    setenv("SORVENDA_ASR_MODEL", "/elsewhere/model", 1);
    EXPECT_EQ(default_transcriber_paths(data.path()), defaults);
    // The same variables do take effect through Environment::process(), which shows that they were
    // really set during the check above.
    EXPECT_EQ(transcriber_paths(PathSettings(data.path(), base::Environment::process())),
              (TranscriberPaths{"/elsewhere/asr", "/elsewhere/model"}));
    unsetenv("SORVENDA_ASR_EXE");
    unsetenv("SORVENDA_ASR_MODEL");
}

TEST(RecognitionPaths, ReadsTheVariablesAnewInRowOrder) {
    std::vector<std::string> asked;
    std::optional<std::string> program;
    // The lookup function records each name and reads program by reference, so a change between
    // the two calls alters what the same settings object finds. A value kept from the first call
    // would show up as the old path.
    const PathSettings settings("/data", base::Environment([&](const std::string& name) {
                                    asked.push_back(name);
                                    return name == "SORVENDA_ASR_EXE" ? program : std::nullopt;
                                }));
    EXPECT_EQ(transcriber_paths(settings).program,
              "/data/ai/transcriber/sorvenda-asr/sorvenda-asr");
    program = "/new/asr";
    EXPECT_EQ(voice_group_paths(settings).program, "/new/asr");
    // Both calls ask for the program first, and then just for the variables of their own mode.
    EXPECT_EQ(asked, (std::vector<std::string>{"SORVENDA_ASR_EXE", "SORVENDA_ASR_MODEL",
                                               "SORVENDA_ASR_EXE", "SORVENDA_VOICE_SEGMENTATION",
                                               "SORVENDA_VOICE_EMBEDDING"}));
}

struct CommandCase {
    std::string name;
    CommandLine actual;
    std::vector<std::string> arguments;
};

TEST(RecognitionCommandLines, ArgumentLists) {
    const TranscriberPaths tr{"/p/asr", "/p/model dir"};
    const VoiceGroupPaths vg{"/p/asr", "/p/seg.onnx", "/p/emb.onnx"};
    const fs::path wav = "/m/own voice.wav";
    // The arguments are a list and not a shell line, so a path with a blank stays one element
    // without quotes. --people appears when a number is given, and 0 is such a number, distinct
    // from nullopt. --threads 4 comes last in both modes.
    const std::vector<CommandCase> cases = {
        {"transcription",
         transcription_command_line(tr, wav),
         {"/m/own voice.wav", "/p/model dir", "--threads", "4"}},
        {"grouping for three people",
         voice_grouping_command_line(vg, wav, 3),
         {"--voice-group", "/m/own voice.wav", "/p/seg.onnx", "/p/emb.onnx", "--people", "3",
          "--threads", "4"}},
        {"grouping, number unknown",
         voice_grouping_command_line(vg, wav, std::nullopt),
         {"--voice-group", "/m/own voice.wav", "/p/seg.onnx", "/p/emb.onnx", "--threads", "4"}},
        {"grouping for zero people",
         voice_grouping_command_line(vg, wav, 0),
         {"--voice-group", "/m/own voice.wav", "/p/seg.onnx", "/p/emb.onnx", "--people", "0",
          "--threads", "4"}},
        {"grouping for 255 people",
         voice_grouping_command_line(vg, wav, 255),
         {"--voice-group", "/m/own voice.wav", "/p/seg.onnx", "/p/emb.onnx", "--people", "255",
          "--threads", "4"}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The program is kept apart and is not repeated as the first argument.
        EXPECT_EQ(c.actual.program, "/p/asr");
        EXPECT_EQ(c.actual.arguments, c.arguments);
    }
}

}  // namespace
}  // namespace sorvenda::recognition
