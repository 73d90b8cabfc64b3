/*
 * Decides which audio file to import. An environment variable may name a text file whose first
 * line is the path; choose_audio_file asks this hook first and shows the dialog only when the
 * variable is not set.
 */
#include "audio_import/audio_picker.h"

#include <fcntl.h>

#include <string>
#include <utility>

#include "base/unicode.h"
#include "base/unique_fd.h"

namespace sorvenda::audio_import {

namespace {

// The file's bytes, or none when it cannot be opened or read (a folder included).
std::optional<std::string> read_whole_file(const std::string& path) {
    auto fd = base::open_fd(path, O_RDONLY);
    if (!fd)
        return std::nullopt;
    auto text = base::read_to_end(fd->get());
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

}  // namespace

// The outer optional tells whether the hook is in force, the inner one whether it gave a file. An
// unreadable or blank file therefore counts as nothing chosen and does not bring up the dialog.
std::optional<std::optional<std::filesystem::path>> audio_file_from_pick_hook(
    const base::Environment& env) {
    const auto hook = env.get_even_empty(std::string(kPickAudioFileVariable));
    if (!hook)
        return std::nullopt;
    const std::optional<std::filesystem::path> nothing;
    auto text = read_whole_file(*hook);
    if (!text || !base::is_valid_utf8(*text))
        return nothing;
    std::string_view line(*text);
    // "/a/b.wav\r\n/c.wav" gives "/a/b.wav". Without a newline, find answers npos and the whole
    // text is kept.
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    line = base::trim_unicode(line);
    if (line.empty())
        return nothing;
    return std::optional<std::filesystem::path>(std::filesystem::path(std::string(line)));
}

std::expected<std::optional<std::filesystem::path>, ports::WorkError> choose_audio_file(
    const base::Environment& env, const AudioFileDialog& show_dialog) {
    if (auto hooked = audio_file_from_pick_hook(env))
        return *hooked;
    return show_dialog();
}

}  // namespace sorvenda::audio_import
