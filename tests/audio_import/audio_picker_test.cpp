/*
 * Checks how choose_audio_file settles on a path from an environment and a dialog callback. When
 * SORVENDA_PICK_AUDIO_FILE is set, the answer comes from the first line of the file it names and
 * the callback is not run. When it is absent, the callback's result, path or error, is handed
 * back. The callbacks here return fixed values, so no real dialog opens.
 */
#include "audio_import/audio_picker.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace sorvenda::audio_import {
namespace {

using Chosen = std::optional<std::filesystem::path>;

TEST(ChooseAudioFile, TheHookFileNamesThePath) {
    sorvenda::testing::TempDir dir;
    const auto hook = dir / "pick.txt";
    struct Case {
        std::string content;
        Chosen chosen;
    };
    // Only the first line counts, trimmed at both ends of spaces, tabs, a carriage return and the
    // ideographic space U+3000, while inner spaces stay. A blank first line chooses nothing even
    // if a path follows it, and so does a line holding the byte 0xFF, which cannot occur in UTF-8.
    const Case cases[] = {
        {"/in/会議.wav\n", std::filesystem::path("/in/会議.wav")},
        {" \t/in/a b.mp3 \r\nsecond line\n", std::filesystem::path("/in/a b.mp3")},
        {"\u3000/in/c.flac\u3000", std::filesystem::path("/in/c.flac")},
        {"\n/in/later.wav\n", std::nullopt},
        {"   \r\n", std::nullopt},
        {"", std::nullopt},
        {"/in/bad\xff.wav\n", std::nullopt},
    };
    for (const Case& c : cases) {
        sorvenda::testing::write_file_bytes(hook, c.content);
        const auto env = base::Environment::from_map({{"SORVENDA_PICK_AUDIO_FILE", hook.string()}});
        int dialogs = 0;
        auto chosen = choose_audio_file(env, [&]() -> std::expected<Chosen, ports::WorkError> {
            ++dialogs;
            return std::nullopt;
        });
        // This asserts that the call succeeded, not that a path was chosen: choosing nothing is a
        // success holding nullopt.
        ASSERT_TRUE(chosen) << c.content;
        EXPECT_EQ(*chosen, c.chosen) << c.content;
        EXPECT_EQ(dialogs, 0);
    }
}

TEST(ChooseAudioFile, AnEmptyOrUnreadableHookChoosesNothingWithoutADialog) {
    sorvenda::testing::TempDir dir;
    for (const std::string& value :
         {std::string(), (dir / "missing.txt").string(), dir.path().string()}) {
        const auto env = base::Environment::from_map({{"SORVENDA_PICK_AUDIO_FILE", value}});
        int dialogs = 0;
        auto chosen = choose_audio_file(env, [&]() -> std::expected<Chosen, ports::WorkError> {
            ++dialogs;
            // The callback offers a path so that a wrong fallback to the dialog would show in the
            // result as well as in the count.
            return std::filesystem::path("/from/dialog.wav");
        });
        ASSERT_TRUE(chosen);
        EXPECT_EQ(*chosen, std::nullopt) << value;
        EXPECT_EQ(dialogs, 0);
    }
}

TEST(ChooseAudioFile, WithoutTheHookTheDialogAnswers) {
    const auto env = base::Environment::from_map({});
    auto chosen = choose_audio_file(env, []() -> std::expected<Chosen, ports::WorkError> {
        return std::filesystem::path("/from/dialog.wav");
    });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, std::filesystem::path("/from/dialog.wav"));

    auto failed = choose_audio_file(env, []() -> std::expected<Chosen, ports::WorkError> {
        return std::unexpected(ports::WorkError::failed("no display"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ports::WorkError::failed("no display"));
}

}  // namespace
}  // namespace sorvenda::audio_import
