/*
 * Checks how a target string becomes a program with arguments, how a program is found along a list
 * of folders, and how DesktopLauncher starts it. The tests that really start something put shell
 * scripts under the expected names in a temporary folder and pass that folder as the whole PATH,
 * so no desktop program runs. Such a script leaves a report file beside itself, and the test polls
 * for it, because a detached program cannot be waited for as a child. The failure tests look at
 * the error that open returns instead.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/launcher.h"
#include "testing/temp_dir.h"

namespace sorvenda::platform {
namespace {

using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;

void write_program(const std::filesystem::path& path, std::string_view text) {
    write_file_bytes(path, text);
    ::chmod(path.c_str(), 0755);
}

// A stand-in for the desktop's program: writes its arguments, one per line, then where its
// standard input comes from and its parent's pid, into "<name>.out" beside itself.
void write_recording_program(const std::filesystem::path& path) {
    // The report grows in a ".part" file and is renamed last, so whoever sees "<name>.out" sees
    // all of it. Without arguments the loop prints nothing, and the report has two lines instead
    // of three.
    write_program(path,
                  "#!/bin/sh\n"
                  "out=\"$0.out\"\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.part\"\n"
                  "readlink /proc/self/fd/0 >> \"$out.part\"\n"
                  "echo \"$PPID\" >> \"$out.part\"\n"
                  "mv \"$out.part\" \"$out\"\n");
}

// The detached program reports in its own time: its report, line by line.
std::vector<std::string> wait_for_report(const std::filesystem::path& path) {
    // Looks every 10 ms, up to 3000 times, so it gives up after about 30 s.
    for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    // A report that did not come gives no lines, and the caller's check of the size fails before
    // any line is read.
    if (!std::filesystem::exists(path))
        return lines;
    const std::string text = read_file_bytes(path);
    std::size_t start = 0;
    // A line counts once its newline is there: "a\nb\n" gives "a" and "b", and empty lines are
    // kept.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(LaunchCommand, EachTargetGoesToItsProgram) {
    EXPECT_EQ(launch_command_for("https://example.com/a b?c=d&e"),
              (LaunchCommand{"xdg-open", {"https://example.com/a b?c=d&e"}}));
    EXPECT_EQ(launch_command_for("mailto:x@example.com"),
              (LaunchCommand{"xdg-open", {"mailto:x@example.com"}}));
    EXPECT_EQ(launch_command_for("ms-settings:sound"),
              (LaunchCommand{"gnome-control-center", {"sound"}}));
    // This page has a program of its own, so its name is not passed on as an argument.
    EXPECT_EQ(launch_command_for("ms-settings:storagesense"), (LaunchCommand{"baobab", {}}));
}

TEST(LaunchCommand, OnlyAddressesWithASchemeAreOpened) {
    using namespace std::string_view_literals;
    for (std::string_view target :
         {""sv, "-x"sv, "--help"sv, "--a=b:c"sv, "1http://x"sv, "example.com"sv, "/etc/passwd"sv,
          ":x"sv, "ht tp://x"sv, "http://a\0b"sv}) {
        EXPECT_EQ(launch_command_for(target), std::nullopt) << target;
    }
    EXPECT_TRUE(launch_command_for("a+b-c.d:rest"));
}

TEST(FindProgram, SearchesThePathInOrder) {
    TempDir first, second;
    // The right name without execute permission: the search has to pass over it and go on to the
    // second folder.
    write_file_bytes(first / "tool", "not executable");
    ::chmod((first / "tool").c_str(), 0644);
    write_program(second / "tool", "#!/bin/sh\n");
    const std::string path_list = first.path().string() + ":" + second.path().string();
    EXPECT_EQ(find_program("tool", path_list), (second / "tool").string());
    // With nothing better further on, the file that cannot be executed decides the error; a name
    // found nowhere gives ENOENT.
    EXPECT_EQ(find_program("tool", first.path().string()).error().os_code, EACCES);
    EXPECT_EQ(find_program("missing", path_list).error().os_code, ENOENT);
    EXPECT_EQ(find_program("", path_list).error().os_code, ENOENT);
    // A name with a slash is used as a path, so the empty list does not matter.
    EXPECT_EQ(find_program("/bin/sh", ""), "/bin/sh");
}

TEST(DesktopLauncher, PassesTheAddressAsOneArgumentWithoutAShell) {
    TempDir bin;
    write_recording_program(bin / "xdg-open");
    DesktopLauncher launcher(base::Environment::from_map({{"PATH", bin.path().string()}}));
    // A shell would split this at the space and the semicolon, run both touch commands and act on
    // the quotes and the star.
    const std::string target = "https://example.com/?q=a b;$(touch pwned)`touch pwned2`'\"*";
    ASSERT_TRUE(launcher.open(target));
    const auto report = wait_for_report(bin / "xdg-open.out");
    // One line each for the argument, standard input and the parent's pid; a split argument would
    // give more.
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0], target);
    EXPECT_EQ(report[1], "/dev/null");
    // Detached: the program's parent is not this process.
    EXPECT_NE(report[2], std::to_string(::getpid()));
    EXPECT_FALSE(std::filesystem::exists(bin / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST(DesktopLauncher, SettingsPagesStartTheDesktopsPrograms) {
    TempDir bin;
    write_recording_program(bin / "gnome-control-center");
    write_recording_program(bin / "baobab");
    DesktopLauncher launcher(base::Environment::from_map({{"PATH", bin.path().string()}}));
    ASSERT_TRUE(launcher.open("ms-settings:sound"));
    ASSERT_TRUE(launcher.open("ms-settings:storagesense"));
    const auto sound = wait_for_report(bin / "gnome-control-center.out");
    ASSERT_EQ(sound.size(), 3u);
    EXPECT_EQ(sound[0], "sound");
    const auto storage = wait_for_report(bin / "baobab.out");
    // No argument line here, so standard input comes first.
    ASSERT_EQ(storage.size(), 2u);
    EXPECT_EQ(storage[0], "/dev/null");
}

TEST(DesktopLauncher, AMissingProgramIsTheFailure) {
    TempDir empty;
    DesktopLauncher launcher(base::Environment::from_map({{"PATH", empty.path().string()}}));
    auto opened = launcher.open("ms-settings:sound");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), LaunchError::Kind::NotStarted);
    EXPECT_EQ(opened.error().message(),
              "gnome-control-center を起動できません: No such file or directory (os error 2)");
}

TEST(DesktopLauncher, AProgramThatCannotBeExecutedIsReportedFromTheChild) {
    TempDir bin;
    // The file is executable, so the search finds it and the failure comes from running it. The
    // literal is in two parts because a hex escape takes in every hex digit that follows, and "E"
    // is one.
    write_program(bin / "xdg-open",
                  "\x7f"
                  "ELF not really");
    DesktopLauncher launcher(base::Environment::from_map({{"PATH", bin.path().string()}}));
    auto opened = launcher.open("https://example.com/");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(),
              "xdg-open を起動できません: Exec format error (os error 8)");
}

TEST(DesktopLauncher, ATargetWithoutSchemeIsRefusedBeforeAnythingStarts) {
    // The usual program folders are on the PATH, so the refusal comes from the target and not from
    // a failed search.
    DesktopLauncher launcher(base::Environment::from_map({{"PATH", "/usr/bin:/bin"}}));
    auto opened = launcher.open("--help");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), LaunchError::Kind::NotAnAddress);
    EXPECT_EQ(opened.error().message(), "「--help」は開けるアドレスではありません");
}

}  // namespace
}  // namespace sorvenda::platform
