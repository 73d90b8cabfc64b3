/*
 * Checks the text of the desktop entry that starts the program at login, and drives Autostart
 * against a temporary folder to see the entry created, read back and removed. autostart_entry_text
 * supplies the expected bytes, which are compared with what enable() leaves on disk. The fixture
 * passes its variables in as a map, so where the entry lands does not depend on the environment of
 * the test run. One last test stands apart and looks up the path of the running executable.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "testing/temp_dir.h"

namespace sorvenda::platform {
namespace {

using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;

// The text must hold an Exec line. The leading newline in the search ties the match to the start
// of a line, and 6 skips that newline plus the five characters of "Exec=".
std::string exec_line(const std::filesystem::path& executable) {
    const std::string text = autostart_entry_text(executable);
    const auto start = text.find("\nExec=") + 6;
    return text.substr(start, text.find('\n', start) - start);
}

TEST(AutostartEntry, WholeText) {
    EXPECT_EQ(autostart_entry_text("/usr/bin/sorvenda"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Sorvenda\n"
              "Exec=\"/usr/bin/sorvenda\" --autostart\n"
              "X-GNOME-Autostart-enabled=true\n"
              "NoDisplay=true\n");
}

TEST(AutostartEntry, ExecQuoting) {
    // The argument level escapes " ` $ \ with a backslash and doubles %; the string level then
    // doubles every backslash and writes control characters as escapes.
    const struct {
        std::string path;
        // Raw literals show the bytes as they stand in the entry. A single backslash in the path
        // becomes two at the argument level and four at the string level; $ becomes \$ and then
        // \\$. The newline is escaped at the string level itself, so its backslash stays single.
        std::string exec;
    } cases[] = {
        {"/opt/my app/sorvenda", R"("/opt/my app/sorvenda" --autostart)"},
        {"/opt/$HOME/sorvenda", R"("/opt/\\$HOME/sorvenda" --autostart)"},
        {"/opt/a\"b/sorvenda", R"("/opt/a\\"b/sorvenda" --autostart)"},
        {"/opt/a`b/sorvenda", R"("/opt/a\\`b/sorvenda" --autostart)"},
        {"/opt/a\\b/sorvenda", R"("/opt/a\\\\b/sorvenda" --autostart)"},
        {"/opt/100%/sorvenda", R"("/opt/100%%/sorvenda" --autostart)"},
        {"/opt/a'b;c&d/sorvenda", R"("/opt/a'b;c&d/sorvenda" --autostart)"},
        {"/opt/a\nb/sorvenda", R"("/opt/a\nb/sorvenda" --autostart)"},
        {"/opt/ソルベダ/sorvenda", R"("/opt/ソルベダ/sorvenda" --autostart)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exec_line(c.path), c.exec) << c.path;
}

class AutostartTest : public ::testing::Test {
  protected:
    // A new object over the same folder on each call, so a test can change the file by hand and
    // have it read afresh. HOME points to a different folder, which would make an entry written
    // there show up as missing from entry().
    Autostart autostart() const {
        return Autostart(base::Environment::from_map({{"XDG_CONFIG_HOME", config().string()},
                                                      {"HOME", (dir_ / "home").string()}}),
                         "/opt/my app/sorvenda");
    }
    std::filesystem::path config() const { return dir_ / "config"; }
    std::filesystem::path entry() const { return config() / "autostart" / kAutostartFileName; }

    // GoogleTest builds a new fixture for each test, so no entry is left over from another one.
    TempDir dir_;
};

TEST_F(AutostartTest, EnableThenDisable) {
    auto a = autostart();
    // Comparing with false demands a successful answer of "no"; a plain truth test would also
    // accept an error.
    EXPECT_EQ(a.is_enabled(), false);
    ASSERT_TRUE(a.enable());
    EXPECT_EQ(read_file_bytes(entry()), autostart_entry_text("/opt/my app/sorvenda"));
    EXPECT_EQ(a.is_enabled(), true);
    ASSERT_TRUE(a.enable());  // again over the existing entry
    EXPECT_EQ(a.is_enabled(), true);
    ASSERT_TRUE(a.disable());
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_EQ(a.is_enabled(), false);
    // Disabling when the entry is already gone still counts as success.
    EXPECT_TRUE(a.disable());
}

TEST_F(AutostartTest, HiddenEntryReadsDisabled) {
    // The entry is written by hand here rather than through enable(), so its folder has to be made
    // first.
    std::filesystem::create_directories(entry().parent_path());
    const struct {
        std::string text;
        // Spaces around the equals sign and a trailing carriage return do not hide the key. A
        // commented line, or the key in another group, has no effect, and an empty file counts as
        // enabled because nothing in it says Hidden.
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden = true\r\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\n#Hidden=true\n", true},
        {"[Desktop Entry]\n[Desktop Action x]\nHidden=true\n", true},
        {"", true},
    };
    for (const auto& c : cases) {
        write_file_bytes(entry(), c.text);
        EXPECT_EQ(autostart().is_enabled(), c.enabled) << c.text;
    }
}

TEST_F(AutostartTest, ConfigFolderFallsBackToHome) {
    const auto home = (dir_ / "home").string();
    const struct {
        // A missing, empty or relative XDG_CONFIG_HOME leads to .config under HOME; the absolute
        // path in the last case is taken as it is.
        std::map<std::string, std::string> env;
        std::string expected;
    } cases[] = {
        {{{"HOME", home}}, home + "/.config/autostart/jp.sorvenda.app.desktop"},
        {{{"HOME", home}, {"XDG_CONFIG_HOME", ""}},
         home + "/.config/autostart/jp.sorvenda.app.desktop"},
        {{{"HOME", home}, {"XDG_CONFIG_HOME", "relative"}},
         home + "/.config/autostart/jp.sorvenda.app.desktop"},
        {{{"HOME", home}, {"XDG_CONFIG_HOME", "/x"}}, "/x/autostart/jp.sorvenda.app.desktop"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Autostart(base::Environment::from_map(c.env), "/e").entry_path(),
                  std::filesystem::path(c.expected));

    // Without either variable there is no path to work on, so the error comes back from
    // entry_path() and the operations fail too.
    Autostart nowhere(base::Environment::from_map({}), "/e");
    ASSERT_FALSE(nowhere.entry_path());
    EXPECT_EQ(nowhere.entry_path().error().message(),
              "自動起動の設定フォルダーが分かりません（XDG_CONFIG_HOME も HOME もありません）");
    EXPECT_FALSE(nowhere.enable());
    EXPECT_FALSE(nowhere.is_enabled());
}

TEST_F(AutostartTest, UnreadableEntryIsAnError) {
    // A folder in the entry's place cannot be read as a file (root included).
    std::filesystem::create_directories(entry());
    auto enabled = autostart().is_enabled();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().kind(), AutostartError::Kind::Io);
    // The expected text is built from the errno value, so the test holds no copy of the system's
    // wording.
    EXPECT_EQ(enabled.error().message(), base::IoError::from_errno(EISDIR).text());
    EXPECT_FALSE(autostart().enable());
}

TEST(CurrentExecutable, IsThisTest) {
    auto exe = current_executable();
    ASSERT_TRUE(exe) << exe.error().text();
    // The name of the test binary is part of the check: renaming that build target means changing
    // this string.
    EXPECT_EQ(exe->filename(), "platform_tests");
}

}  // namespace
}  // namespace sorvenda::platform
