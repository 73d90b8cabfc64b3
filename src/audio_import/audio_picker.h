#pragma once
// Choosing the file to import: the test hook that stands in for the dialog, and what the open
// dialog shows. The dialog itself belongs to the shell (GTK, main thread) behind the FileDialogs
// port; this is the part of `choose_audio_file` that does not need it.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/env.h"
#include "ports/work_error.h"

namespace sorvenda::audio_import {

inline constexpr std::string_view kPickAudioFileVariable = "SORVENDA_PICK_AUDIO_FILE";

// The open dialog's title and its two file types, the first selected.
inline constexpr std::string_view kAudioDialogTitle = "録音ファイルの選択";
struct AudioDialogFilter {
    std::string_view name;
    std::string_view patterns;  // ";"-separated
};
inline constexpr AudioDialogFilter kAudioDialogFilters[] = {
    {"録音ファイル（WAV・MP3・M4A・FLAC）", "*.wav;*.mp3;*.m4a;*.flac"},
    {"すべてのファイル", "*.*"},
};

// What the test hook answers when SORVENDA_PICK_AUDIO_FILE is present, even empty: the trimmed
// first line of the text file it names as the chosen path; an unreadable file, text that is not
// UTF-8 or an empty line is "nothing chosen". None when the variable is absent (the dialog is
// shown).
std::optional<std::optional<std::filesystem::path>> audio_file_from_pick_hook(
    const base::Environment& env);

using AudioFileDialog =
    std::function<std::expected<std::optional<std::filesystem::path>, ports::WorkError>()>;

// The hook when it is set, else `show_dialog`: the chosen path, none when nothing was chosen, or
// the dialog's failure.
std::expected<std::optional<std::filesystem::path>, ports::WorkError> choose_audio_file(
    const base::Environment& env, const AudioFileDialog& show_dialog);

}  // namespace sorvenda::audio_import
