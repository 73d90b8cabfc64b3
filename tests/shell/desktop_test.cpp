// The application in a real desktop session (Xvfb, a session bus): windows, tray, the page's
// calls, deep links, a second start and recorded-audio playback. Run by tests/shell/run-in-desktop.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/start_core.h"
#include "app/windows.h"
#include "base/env.h"
#include "base/unique_fd.h"
#include "commands/app_handle.h"
#include "platform/process_group.h"
#include "platform/pulse_test_server.h"
#include "platform/single_instance.h"
#include "recording_files/recording_files.h"
#include "shell/application.h"
#include "shell/desktop_session.h"
#include "shell/main_thread.h"
#include "shell/page_script.h"
#include "shell/web_window.h"
#include "store/meetings.h"
#include "store/status_transitions.h"
#include "store/store.h"
#include "testing/limits.h"
#include "testing/other_sqlite.h"
#include "testing/temp_dir.h"

namespace sorvenda::shell {
namespace {

using namespace std::chrono_literals;

using testing::iterate_for;
using testing::iterate_until;

// A child process of ours, killed and reaped at the end.
class Child {
  public:
    // `stderr_file`, when given, receives the child's standard error.
    explicit Child(std::vector<std::string> argv, std::vector<std::string> env = {},
                   const std::filesystem::path& stderr_file = {}) {
        // The pointers in `args` lead into the strings of `argv`, which is taken by value so that
        // they live until the spawn returns. The first entry must be the program's path, and the
        // null marks the end of the list.
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
            environment.emplace_back(*e);
        for (auto& e : env)
            environment.push_back(e);
        // Taken once `environment` has its last entry: a growing vector moves its strings, and the
        // text of a short one lies inside the string object, so earlier pointers would be left
        // hanging.
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With an empty path the child shares this program's standard error. O_TRUNC clears the
        // file at each start, so a file used for two children in turn holds the text of the later
        // one alone.
        if (!stderr_file.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // posix_spawn returns its error instead of setting errno, and takes args[0] as a path
        // without searching PATH, hence full paths such as /usr/bin/xdotool. After a failure pid_
        // is -1, so started() is false and the destructor does nothing.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Once waitpid has taken a child's status, the system may give its number to another process,
    // so a child that wait_exit() has reaped must not be killed here. SIGKILL cannot be ignored,
    // so the blocking waitpid comes back.
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit status once it has ended by itself, while the main loop keeps running.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        // Polls with WNOHANG from inside the main loop, because the application under test runs in
        // this same process and may have to answer the child before the child can end. It works
        // once per child: after the reaping, another call finds no child and runs to its limit.
        int status = 0;
        const bool ended = iterate_until(
            [&] {
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    exited_ = true;
                    return true;
                }
                return false;
            },
            limit);
        // Nothing is returned both at the limit and for a child ended by a signal. A check against
        // 0 therefore fails for a hang or a crash as well: exit(1) gives 1, a segmentation fault
        // gives nullopt.
        if (!ended || !WIFEXITED(status))
            return std::nullopt;
        return WEXITSTATUS(status);
    }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// The tray host stand-in; the tray exists only while one runs.
class TrayHost {
  public:
    // The script needs time to reach the bus, so the constructor waits until its name has an
    // owner. Tests declare the host before the application, which is then destroyed first and
    // still has a tray host while it ends.
    TrayHost() : child_({"/usr/bin/python3", SORVENDA_FAKE_WATCHER}) {
        started_ = iterate_until([] { return name_owned("org.kde.StatusNotifierWatcher"); },
                                 sorvenda::testing::limits::slow_wait());
    }
    bool started() const { return started_; }

    static bool name_owned(const char* name) {
        // This question goes to the bus daemon, not to our own process, so a blocking call can be
        // answered, unlike those made through call_async(). No reply counts as no owner, and the
        // polling asks again.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        g_object_unref(bus);
        if (reply == nullptr)
            return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned != FALSE;
    }

  private:
    Child child_;
    bool started_ = false;
};

// D-Bus calls into our own process: made on a private connection and answered while the main
// loop runs.
std::optional<std::string> call_async(const char* name, const char* path, const char* interface,
                                      const char* method, GVariant* args) {
    // The MESSAGE_BUS_CONNECTION flag makes GLib register with the bus daemon, which is needed
    // before messages can be sent to other names on the bus.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    struct Result {
        bool done = false;
        std::optional<std::string> text;
    } result;
    // When the receiver is the application in this process, its answer needs this thread's main
    // loop, and a blocking call would hold that up until its timeout. `args` arrives as a floating
    // reference that the call takes over, so callers do not free it.
    g_dbus_connection_call(
        bus, name, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* out = static_cast<Result*>(data);
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
            if (reply != nullptr) {
                // FALSE leaves the type off the outer value, though GLib still writes it inside a
                // variant, as in <objectpath '/x'>. The callers search this text for quotes and
                // labels instead of unpacking the reply.
                char* printed = g_variant_print(reply, FALSE);
                out->text = printed;
                g_free(printed);
                g_variant_unref(reply);
            }
            out->done = true;
        },
        &result);
    iterate_until([&] { return result.done; }, sorvenda::testing::limits::slow_wait());
    g_object_unref(bus);
    return result.text;
}

std::optional<std::string> tray_item() {
    auto reply = call_async(
        "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
    if (!reply)
        return std::nullopt;
    // The first registered item is the text between the first two quotes: (<['a/b', 'c/d']>,)
    // gives a/b. An empty list has no quotes; `open` is then npos, `open + 1` wraps to 0, the
    // second search fails too, and the result is nullopt.
    const auto open = reply->find('\'');
    const auto close = reply->find('\'', open + 1);
    if (open == std::string::npos || close == std::string::npos)
        return std::nullopt;
    return reply->substr(open + 1, close - open - 1);
}

// An item is a bus name and an object path in one string: ":1.7/org/x" splits at its first slash
// into ":1.7" and "/org/x", and without a slash the second substr would throw. The answer is the
// printed variant, quotes included, so a search for 'ソルベダ' in quotes does not match the longer
// title of a running recording.
std::optional<std::string> tray_property(const std::string& item, const char* property) {
    const auto slash = item.find('/');
    const std::string name = item.substr(0, slash);
    const std::string path = item.substr(slash);
    return call_async(name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
}

struct TrayMenu {
    std::string name;    // the bus name
    std::string path;    // the menu's object path
    std::string layout;  // GetLayout's answer, printed
};

std::optional<TrayMenu> tray_menu(const std::string& item) {
    TrayMenu menu;
    menu.name = item.substr(0, item.find('/'));
    auto menu_path = tray_property(item, "Menu");
    if (!menu_path)
        return std::nullopt;
    // "(<objectpath '/org/ayatana/NotificationItem/main/Menu'>,)"
    const auto open = menu_path->find('\'');
    const auto close = menu_path->find('\'', open + 1);
    menu.path = menu_path->substr(open + 1, close - open - 1);
    // The arguments ask for the root item 0, to any depth (-1), with an empty list of names, which
    // in this protocol means every property. The answer prints as one nested text with ids and
    // labels together.
    auto layout =
        call_async(menu.name.c_str(), menu.path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout)
        return std::nullopt;
    menu.layout = std::move(*layout);
    return menu;
}

// The menu's item texts, in order.
std::vector<std::string> tray_menu_labels(const std::string& item) {
    std::vector<std::string> labels;
    const auto menu = tray_menu(item);
    if (!menu)
        return labels;
    const std::string marker = "'label': <'";
    // Goes from marker to marker and takes the text up to the next quote: 'label': <'終了'> gives
    // 終了. Entries printed without a label are passed over. A label must hold no apostrophe, since
    // GLib prints such a text in double quotes.
    for (auto at = menu->layout.find(marker); at != std::string::npos;
         at = menu->layout.find(marker, at + 1)) {
        const auto begin = at + marker.size();
        labels.push_back(menu->layout.substr(begin, menu->layout.find('\'', begin) - begin));
    }
    return labels;
}

// Clicks the tray menu's item with that label, as a panel would.
bool click_tray_item(const std::string& item, std::string_view label) {
    const auto menu = tray_menu(item);
    if (!menu)
        return false;
    // The item's id stands before its properties: "(N, {…'label': <'TEXT'>".
    const auto at = menu->layout.find(fmt::format("'label': <'{}'>", label));
    // The closing quote and bracket belong to the search, so a label that merely starts with the
    // wanted text is not clicked.
    if (at == std::string::npos)
        return false;
    // Goes back to the nearest opening bracket, where the item's own tuple starts: from "(3, {"
    // stoi reads 3 and stops at the comma. This holds as long as no property printed before the
    // label has a bracket in its value.
    const auto item_start = menu->layout.rfind('(', at);
    const int id = std::stoi(menu->layout.substr(item_start + 1));
    auto clicked =
        call_async(menu->name.c_str(), menu->path.c_str(), "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    // Tells that the menu answered the event, not that the action behind the item is complete, so
    // the tests go on to wait for its effect, such as a visible window or an exit code.
    return clicked.has_value();
}

using testing::run_in_page;

bool page_loaded(WebKitWebView* view) {
    // The address is checked too, because a view that has not begun to load also reports that it
    // is not loading.
    return view != nullptr && !webkit_web_view_is_loading(view) &&
           webkit_web_view_get_uri(view) != nullptr;
}

bool table_exists(const std::filesystem::path& database, const char* table) {
    sqlite3* db = nullptr;
    // Opened read-only, so that looking does not create a database that is not there yet. SQLite
    // usually leaves a handle even when opening fails, hence the close on this path; closing null
    // does nothing.
    if (sorvenda::testing::open_other_sqlite(database, &db, SQLITE_OPEN_READONLY) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1", -1,
                       &statement, nullptr);
    sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC);
    const bool found =
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) == 1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return found;
}

int count_rows(const std::filesystem::path& database, const char* query) {
    sqlite3* db = nullptr;
    // -1 stands for no answer, such as a missing database or a query that cannot run, and is kept
    // apart from a real count of 0. Tests that poll for a number just ask again.
    int count = -1;
    if (sorvenda::testing::open_other_sqlite(database, &db, SQLITE_OPEN_READONLY) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// 16 kHz mono 16-bit: `seconds` of a quiet tone.
void write_voice(const std::filesystem::path& file, int seconds) {
    // Two seconds make 32,000 samples and 64,000 bytes of data; 70 seconds make 2,240,000 bytes,
    // just above 2 MiB (2,097,152). The header takes its size in bytes, hence samples times two.
    const std::uint64_t samples = 16000ull * seconds;
    std::string bytes;
    const auto header = recording_files::wav_header(samples * 2);
    bytes.append(reinterpret_cast<const char*>(header.data()), header.size());
    for (std::uint64_t i = 0; i < samples; ++i) {
        // A 440 Hz sine that peaks at 3000 of the possible 32767, so the cast cannot overflow. The
        // bytes go out low one first, as WAV stores samples, whatever the byte order of the
        // machine.
        const auto value = static_cast<std::int16_t>(3000 * std::sin(i * 2 * M_PI * 440 / 16000));
        bytes.push_back(static_cast<char>(value & 0xff));
        bytes.push_back(static_cast<char>((value >> 8) & 0xff));
    }
    std::filesystem::create_directories(file.parent_path());
    testing::write_file_bytes(file, bytes);
}

class DesktopTest : public ::testing::Test {
  protected:
    // The application gets this map in place of the process's environment, which keeps the user's
    // own folders out of the tests. XDG_CONFIG_HOME and HOME are the same folder, under which the
    // autostart test looks for its entry.
    base::Environment environment() const {
        return base::Environment::from_map({{"SORVENDA_DATA_DIR", data_.path().string()},
                                            {"XDG_RUNTIME_DIR", runtime_.path().string()},
                                            {"XDG_CONFIG_HOME", config_.path().string()},
                                            {"HOME", config_.path().string()}});
    }
    std::unique_ptr<Application> start(std::vector<std::string> args,
                                       const std::function<void(ShellOptions&)>& adjust = {}) {
        // `adjust` runs after the defaults are in, so a test can replace any of them, even the
        // whole environment. Background threads stay off unless a test turns them on, which keeps
        // their periodic work out of the checks.
        ShellOptions options;
        options.args = std::move(args);
        options.env = environment();
        options.background_threads = false;
        if (adjust)
            adjust(options);
        auto started = Application::start(test_context(), std::move(options));
        // A function with a result cannot use ASSERT, so a failed start is recorded here and
        // handed on as null; the tests follow with ASSERT_TRUE(app) to stop there.
        EXPECT_TRUE(started) << (started ? "" : started.error().message());
        if (!started)
            return nullptr;
        auto app = std::move(*started);
        // The tests talk to the page, so it is given time to load first. The result of the wait is
        // not looked at: a page that does not load shows up in the test's own checks.
        iterate_until([&] { return page_loaded(app->windows().web_view("main")); });
        return app;
    }

    // The folders are new for each test object and outlive the application, which the test's body
    // holds in a local variable. Two starts within one test share them.
    testing::TempDir data_;
    testing::TempDir runtime_;
    testing::TempDir config_;
};

// With a tray, a login start stays hidden; without one nothing could bring the window back, so
// both ways of starting have to show it. The second round begins on the database that the first
// one left.
TEST_F(DesktopTest, WithoutTrayMainIsShownAndClosingItEndsTheApplication) {
    for (const auto& args : {std::vector<std::string>{"sorvenda"},
                             std::vector<std::string>{"sorvenda", "--autostart"}}) {
        auto app = start(args);
        ASSERT_TRUE(app);
        EXPECT_FALSE(app->tray_ready());
        EXPECT_TRUE(table_exists(data_.path() / "sorvenda.sqlite3", "meetings"));
        EXPECT_TRUE(iterate_until([&] { return app->windows().visible("main"); }));

        // GTK sends the close request from an idle callback, so nothing has happened yet when this
        // returns and the outcome has to be awaited in the main loop.
        gtk_window_close(app->windows().gtk_window("main"));
        EXPECT_TRUE(iterate_until([&] { return app->exit_code().has_value(); }));
        EXPECT_EQ(app->exit_code(), 0);
        EXPECT_FALSE(app->windows().exists("main"));
    }
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    std::error_code error;
    // The kernel lists each thread as a folder with the thread's name in `comm`, followed by a
    // line feed. It keeps at most 15 characters, so the names to look for are "recording-super"
    // and "meeting-detecto", both exactly that long.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        auto name = testing::read_file_bytes(task.path() / "comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.push_back(std::move(name));
    }
    return names;
}

int threads_named(std::string_view name) {
    const auto names = thread_names();
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

TEST_F(DesktopTest, TheEndOfTheApplicationStopsAndJoinsItsThreadsAndTasks) {
    // Counted before the start, because tests run earlier in the same process may have left such
    // threads; the end is compared with this number and not with 0.
    const int workers_before = threads_named("command-task");
    auto app =
        start({"sorvenda"}, [](ShellOptions& options) { options.background_threads = true; });
    ASSERT_TRUE(app);
    EXPECT_TRUE(iterate_until([] {
        return threads_named("recording-super") == 1 && threads_named("meeting-detecto") == 1;
    }));
    // A task command, so that the pool has a worker; the tray's stop runs there too.
    WebKitWebView* view = app->windows().web_view("main");
    const auto named =
        run_in_page(view,
                    "try { await window.__SORVENDA__.invoke('meeting_name', {meetingId: 1}); }"
                    " catch (e) { } return 1;");
    EXPECT_EQ(named, "1");
    EXPECT_GT(threads_named("command-task"), workers_before);

    gtk_window_close(app->windows().gtk_window("main"));
    ASSERT_TRUE(iterate_until([&] { return app->exit_code().has_value(); }));
    // The threads are counted after the object is gone and without a waiting loop, so one that
    // still runs when the destructor returns fails the test.
    app.reset();
    EXPECT_EQ(threads_named("recording-super"), 0);
    EXPECT_EQ(threads_named("meeting-detecto"), 0);
    EXPECT_EQ(threads_named("command-task"), workers_before);
}

TEST_F(DesktopTest, WithoutTheAudioServerItStartsAndRunsWithoutPlayback) {
    ::testing::internal::CaptureStderr();
    auto app = start({"sorvenda"}, [](ShellOptions& options) {
        options.start_audio_server = [](platform::AudioDataDir)
            -> std::expected<std::unique_ptr<platform::MeetingAudioServer>,
                             platform::AudioServerError> {
            return std::unexpected(platform::AudioServerError::no_free_port());
        };
    });
    // Taken back before the first ASSERT, so that a failed start does not leave the test with
    // standard error still captured; GoogleTest allows one such capture at a time.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(app);
    const std::string line =
        "録音の再生を用意できません: " + platform::AudioServerError::no_free_port().message() +
        "\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_FALSE(app->playback_ready());
    EXPECT_TRUE(iterate_until([&] { return app->windows().visible("main"); }));
    WebKitWebView* view = app->windows().web_view("main");
    const auto settings =
        run_in_page(view, "return typeof (await window.__SORVENDA__.invoke('get_settings', {}));");
    // run_in_page() answers with the script's value as JSON, so a string comes back inside quotes
    // and a number or a boolean as bare text.
    EXPECT_EQ(settings, "\"object\"");
    // A voice cannot be played, and saying so does not hang.
    write_voice(recording_files::voice_wav_path(recording_files::meeting_folder(data_.path(), 7),
                                                recording_files::Voice::Own),
                2);
    // The voice file is in place under the id 7 that the page asks for, so the error is not that
    // of a missing recording. The promise settles on either event.
    const auto played = run_in_page(view, R"JS(
        const audio = new Audio(window.__SORVENDA__.convert_file_src('7-own', 'meeting-audio'));
        return await new Promise((resolve) => {
          audio.addEventListener('error', () => resolve('error'));
          audio.addEventListener('canplay', () => resolve('played'));
          audio.load();
        });
    )JS");
    EXPECT_EQ(played, "\"error\"");
}

// The AI parts are looked for in the data folder the program holds: moved away while it runs, the
// parts in it still read as ready; removed, they read as not downloaded.
TEST_F(DesktopTest, TheAiPartsOfAMovedDataFolderStillReadAsReady) {
    namespace fs = std::filesystem;
    for (const auto& [part, program] :
         std::vector<std::pair<std::string, bool>>{{"transcriber/sorvenda-asr/sorvenda-asr", true},
                                                   {"transcriber/model/model.bin", false},
                                                   {"minutes/llama/llama-server", true},
                                                   {"minutes/model.gguf", false}}) {
        const fs::path file = data_.path() / "ai" / part;
        fs::create_directories(file.parent_path());
        testing::write_file_bytes(file, "part");
        if (program)
            fs::permissions(file, fs::perms::owner_all);
    }
    auto app = start({"sorvenda"}, [&](ShellOptions& options) {
        // No manifest: the parts in place are the whole set.
        options.env = base::Environment::from_map(
            {{"SORVENDA_DATA_DIR", data_.path().string()},
             {"SORVENDA_AI_PARTS_MANIFEST", (config_.path() / "none.json").string()},
             {"XDG_RUNTIME_DIR", runtime_.path().string()},
             {"XDG_CONFIG_HOME", config_.path().string()},
             {"HOME", config_.path().string()}});
        // The folder is locked here so that the application holds an open descriptor of it. A
        // descriptor stays with its folder through a rename, while the path in SORVENDA_DATA_DIR
        // will lead nowhere. The ASSERT leaves this lambda only, not the test.
        auto lock = app::lock_data_folder(data_.path());
        ASSERT_TRUE(lock) << lock.error();
        options.data_folder_lock = std::make_shared<base::UniqueFd>(std::move(*lock));
    });
    ASSERT_TRUE(app);
    const fs::path moved = data_.path().string() + "-moved";
    fs::rename(data_.path(), moved);
    // Declared after the application and so destroyed before it, also when an ASSERT leaves the
    // test early. The folder thus has its old name again when the application object goes and when
    // data_ removes it.
    struct MovedBack {
        fs::path from, to;
        ~MovedBack() { fs::rename(from, to); }
    } moved_back{moved, data_.path()};

    WebKitWebView* view = app->windows().web_view("main");
    const std::string state =
        "const s = await window.__SORVENDA__.invoke('get_ai_parts', {}); return [s.ready, s.state];";
    EXPECT_EQ(run_in_page(view, state), R"([true,"idle"])");
    // Removed under the new path, as the old one no longer exists. The same call now answers
    // false, so readiness is looked up anew and not kept from the first answer.
    fs::remove_all(moved / "ai");
    EXPECT_EQ(run_in_page(view, state), R"([false,"idle"])");

    gtk_window_close(app->windows().gtk_window("main"));
    EXPECT_TRUE(iterate_until([&] { return app->exit_code().has_value(); }));
}

// The real program, ended from its tray's quit item: an orderly end with exit code 0 (under the
// sanitizers also without a leak report).
TEST_F(DesktopTest, TheProgramEndsCleanlyFromTheTraysQuit) {
    TrayHost host;
    ASSERT_TRUE(host.started());
    // A separate process on the test's three folders. The tray host has to be there first: without
    // a tray, --autostart shows the main window and there is no item to click.
    Child program({SORVENDA_EXE_PATH, "--autostart"},
                  {"XDG_RUNTIME_DIR=" + runtime_.path().string(),
                   "SORVENDA_DATA_DIR=" + data_.path().string(),
                   "XDG_CONFIG_HOME=" + config_.path().string()});
    ASSERT_TRUE(program.started());
    std::optional<std::string> item;
    // The assignment inside the condition leaves the last answer in `item`, so the polling both
    // waits for the tray item and fetches it.
    ASSERT_TRUE(iterate_until([&] { return (item = tray_item()).has_value(); },
                              sorvenda::testing::limits::processing_wait()));
    // Let both periodic threads run a round first.
    iterate_for(2500ms);
    ASSERT_TRUE(click_tray_item(*item, "終了"));
    EXPECT_EQ(program.wait_exit(sorvenda::testing::limits::processing_wait()), 0);
}

// The data size a WAV file's header gives, and the file's own length less the header.
std::pair<std::uint64_t, std::uint64_t> wav_sizes(const std::filesystem::path& wav) {
    const std::string bytes = testing::read_file_bytes(wav);
    // Too short for a header: the two numbers returned differ, so the caller's comparison fails
    // instead of bytes being read past the end.
    if (bytes.size() < 44)
        return {0, 1};
    // The data size lies in bytes 40 to 43 of the 44-byte header, lowest first: 00 FA 00 00 gives
    // 250 × 256 = 64,000. The cast to unsigned char keeps a byte such as 0xFA from being widened
    // as a negative number.
    std::uint64_t data = 0;
    for (int i = 0; i < 4; ++i)
        data |= std::uint64_t{static_cast<unsigned char>(bytes[40 + i])} << (8 * i);
    return {data, bytes.size() - 44};
}

// SIGTERM (a log-out, `kill`, a service manager) during a recording ends the application as the
// tray's quit does, with the recording stopped as its stop button stops it: the meeting is
// recorded at once and both files are whole, with nothing left for the next start to repair.
TEST_F(DesktopTest, AStopSignalDuringARecordingEndsLikeTheTraysQuitWithTheFilesFinished) {
    if (g_getenv("PULSE_SERVER") == nullptr)
        GTEST_SKIP() << "no test PulseAudio server";
    auto app = start({"sorvenda"});
    ASSERT_TRUE(app);
    WebKitWebView* view = app->windows().web_view("main");
    const auto id =
        run_in_page(view, "return (await window.__SORVENDA__.invoke('start_recording', {})).id;");
    ASSERT_NE(id.find_first_of("0123456789"), std::string::npos) << id;
    iterate_for(1500ms);

    const auto signalled = std::chrono::steady_clock::now();
    // Sent to this very process, where the application runs: a signal that nobody had taken over
    // would end the whole test program here.
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_TRUE(iterate_until([&] { return app->exit_code().has_value(); },
                              sorvenda::testing::limits::slow_wait()));
    EXPECT_EQ(app->exit_code(), 0);
    // Destroyed before the files and the database are read, so that they are seen as the next
    // start would find them. The 30 seconds below cover this step too.
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 30s);

    const auto database = data_.path() / "sorvenda.sqlite3";
    EXPECT_EQ(count_rows(database,
                         "SELECT count(*) FROM meetings WHERE status = 'recorded' AND "
                         "duration_seconds > 0"),
              1);
    const auto folder = recording_files::meeting_folder(data_.path(), std::stoll(id));
    for (const char* name : {"own_voice.wav", "remote_voice.wav"}) {
        const auto [header, length] = wav_sizes(folder / name);
        // The header's size is right only if it was written with the last sample in, so equality
        // shows a finished file. The second check is needed because a size of 0 over no data would
        // be equal too.
        EXPECT_EQ(header, length) << name;
        EXPECT_GT(length, 0u) << name;
    }
}

TEST_F(DesktopTest, WithTrayAutostartStaysHiddenAndTheTrayBringsMainBack) {
    TrayHost host;
    ASSERT_TRUE(host.started());
    auto app = start({"sorvenda", "--autostart"});
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->tray_ready());
    // That something does not appear cannot be waited for, so the loop runs for a fixed time in
    // which a wrongly shown window would have come up.
    iterate_for(300ms);
    EXPECT_FALSE(app->windows().visible("main"));

    std::optional<std::string> item;
    ASSERT_TRUE(iterate_until([&] { return (item = tray_item()).has_value(); }));
    const auto title = tray_property(*item, "Title");
    ASSERT_TRUE(title);
    EXPECT_NE(title->find("'ソルベダ'"), std::string::npos) << *title;

    ASSERT_TRUE(click_tray_item(*item, "ソルベダの表示"));
    EXPECT_TRUE(iterate_until([&] { return app->windows().visible("main"); }));

    // Closing hides: the tray still reaches it.
    gtk_window_close(app->windows().gtk_window("main"));
    EXPECT_TRUE(iterate_until([&] { return !app->windows().visible("main"); }));
    // A hidden window and a destroyed one both read as not visible, so a late destruction gets
    // some time to happen before the window's existence is checked.
    iterate_for(200ms);
    EXPECT_TRUE(app->windows().exists("main"));
    EXPECT_FALSE(app->exit_code());

    ASSERT_TRUE(click_tray_item(*item, "終了"));
    EXPECT_TRUE(iterate_until([&] { return app->exit_code().has_value(); }));
    EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(DesktopTest, ThePageCallsCommandsAndGetsBareStringsOnFailure) {
    auto app = start({"sorvenda"});
    ASSERT_TRUE(app);
    WebKitWebView* view = app->windows().web_view("main");

    EXPECT_EQ(run_in_page(view, "return window.__SORVENDA__.window_label;"), "\"main\"");
    const auto settings_text =
        run_in_page(view, "return await window.__SORVENDA__.invoke('get_settings', {});");
    // A failed script gives a text that begins with "error", and rfind from position 0 looks at
    // the beginning alone. This comes before the parsing, which would throw on such a text.
    ASSERT_NE(settings_text.rfind("error", 0), 0u) << settings_text;
    const auto settings = nlohmann::json::parse(settings_text);
    EXPECT_EQ(settings["default_finish_time"], "22:00");
    EXPECT_EQ(settings["meeting_prompt"], true);

    // A caught Error object comes out as 'not a string' and a command that succeeds comes out as
    // 'resolved', so both fail the comparison with the expected message.
    const std::string catch_text =
        "try { await window.__SORVENDA__.invoke(NAME, ARGS); return 'resolved'; }"
        " catch (e) { return typeof e === 'string' ? e : 'not a string'; }";
    // Both arguments are pasted in as JavaScript, so a command name brings its own quotes. Parsing
    // then takes the JSON quotes off the answer.
    auto rejected = [&](const char* name, const char* args) {
        std::string body = catch_text;
        body.replace(body.find("NAME"), 4, name);
        body.replace(body.find("ARGS"), 4, args);
        return nlohmann::json::parse(run_in_page(view, body)).get<std::string>();
    };
    EXPECT_EQ(rejected("'no_such_command'", "{}"), "Command no_such_command not found");
    EXPECT_EQ(rejected("'show_mini_window'", "{}"), std::string(app::kMiniNeedsRecording));
    EXPECT_FALSE(app->windows().exists("mini"));

    // A message the shell does not know is refused, not dropped (the reply comes as text).
    EXPECT_EQ(run_in_page(view,
                          "const r = JSON.parse(await window.webkit.messageHandlers.sorvenda"
                          ".postMessage({kind: 'other'})); return [r.ok, typeof r.error];"),
              "[false,\"string\"]");
}

using testing::snapshot;

// "#rrggbb" of one pixel of an ARGB32 picture.
std::string pixel_colour(cairo_surface_t* surface, int x, int y) {
    // Cairo may hold drawing back, so the surface is flushed before its memory is read. Rows lie
    // `stride` bytes apart, which can be more than four times the width. Nothing checks the
    // bounds: x and y must lie inside the picture.
    cairo_surface_flush(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    // An ARGB32 pixel is one 32-bit number in the machine's byte order, so it is copied whole and
    // taken apart by shifts: 0xfff7f6f4 gives #f7f6f4, with the alpha byte left out.
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, row + 4 * x, sizeof pixel);
    return fmt::format("#{:02x}{:02x}{:02x}", (pixel >> 16) & 0xff, (pixel >> 8) & 0xff,
                       pixel & 0xff);
}

// The main window's frame as the view draws it: the colours at points where the title bar, the
// navigation with its current page and the main area lie.
struct FramePicture {
    // The tests fill these by position in this order, and as they are all strings, a changed order
    // would still compile.
    std::string title_bar, title_bar_line, navigation, navigation_line, current_page, main_area;
    bool operator==(const FramePicture&) const = default;
};

std::string describe(const FramePicture& p) {
    return fmt::format("title bar {} (line {}), navigation {} (line {}), current page {}, main {}",
                       p.title_bar, p.title_bar_line, p.navigation, p.navigation_line,
                       p.current_page, p.main_area);
}

// Shows the frame of the main window once onboarding is done, and waits until the view's picture
// shows `expected`; the last picture is kept as `artifact`.
void expect_frame_drawn(Application& app, const FramePicture& expected, const char* artifact) {
    WebKitWebView* view = app.windows().web_view("main");
    // An ASSERT in this helper leaves the helper only, so the test that called it goes on with its
    // next checks.
    ASSERT_EQ(
        run_in_page(view, "return await window.__SORVENDA__.invoke('finish_onboarding', {});"),
        "null");
    // The page was loaded before onboarding was marked as done, so it is loaded again; its first
    // navigation entry is the sign that the frame is there.
    webkit_web_view_reload(view);
    ASSERT_TRUE(iterate_until([&] {
        return run_in_page(view, "return document.querySelector('.sidebar .nav-link') !== null;") ==
               "true";
    }));

    // Kept outside the polling so that a failure can report the last colours seen. The picture is
    // written in each round before the comparison, so a failed test leaves one too.
    FramePicture seen;
    const bool drawn = iterate_until([&] {
        cairo_surface_t* picture = snapshot(view);
        if (picture == nullptr)
            return false;
        const int width = cairo_image_surface_get_width(picture);
        const int height = cairo_image_surface_get_height(picture);
        // 40 px of title bar with a line under it; 200 px of navigation with a line at its right;
        // the first navigation entry, the current page, 12 px in; the main area below the
        // meetings page's content.
        seen = {pixel_colour(picture, width / 2, 20),
                pixel_colour(picture, width / 2, 39),
                pixel_colour(picture, 100, height - 60),
                pixel_colour(picture, 199, height / 2),
                pixel_colour(picture, 160, 60),
                pixel_colour(picture, width * 3 / 5, height - 40)};
        const std::filesystem::path artifacts = SORVENDA_ARTIFACTS_DIR;
        std::filesystem::create_directories(artifacts);
        cairo_surface_write_to_png(picture, (artifacts / artifact).c_str());
        cairo_surface_destroy(picture);
        return seen == expected;
    });
    EXPECT_TRUE(drawn) << "expected " << describe(expected) << "\nseen     " << describe(seen);
}

// A small window's picture once `ready` holds in its page: its size, and the colours at the
// left and right ends of the element `selector`, 4 px in from its edges, beside the colour its
// style sheet gives that element. The picture is kept as `artifact`.
struct BarPicture {
    int width = 0, height = 0;
    std::string left, right, expected;
};

BarPicture picture_of_bar(WebKitWebView* view, const char* ready, const char* selector,
                          const char* artifact) {
    BarPicture seen;
    // `ready` is a JavaScript expression without `return`. A wait that runs out is not reported
    // here; the picture is still taken, and the callers' checks of size and colour decide.
    iterate_until([&] { return run_in_page(view, fmt::format("return {};", ready)) == "true"; });
    // Doubled braces are plain braces to fmt, and the single pair takes the selector. It must
    // match an element, or the answer is no JSON and the parser throws. Two nested animation
    // frames let a drawing finish before the box is measured.
    const auto box = nlohmann::json::parse(run_in_page(view, fmt::format(R"JS(
        const e = document.querySelector('{}');
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const r = e.getBoundingClientRect();
        // Through a canvas, whatever form the computed colour takes.
        const c = document.createElement('canvas').getContext('2d');
        c.fillStyle = getComputedStyle(e).backgroundColor;
        c.fillRect(0, 0, 1, 1);
        const [red, g, b] = c.getImageData(0, 0, 1, 1).data;
        return {{x: r.left, y: r.top + r.height / 2, w: r.width,
                colour: '#' + [red, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}};
    )JS",
                                                                         selector)));
    seen.expected = box["colour"].get<std::string>();
    iterate_until([&] {
        cairo_surface_t* picture = snapshot(view);
        if (picture == nullptr)
            return false;
        seen.width = cairo_image_surface_get_width(picture);
        seen.height = cairo_image_surface_get_height(picture);
        const int y = static_cast<int>(box["y"].get<double>());
        const int x = static_cast<int>(box["x"].get<double>());
        const int w = static_cast<int>(box["w"].get<double>());
        // Samples at mid height and equally far from both edges: for an element at x 0 that is 560
        // wide, these are pixels 4 and 555 out of 0 to 559.
        seen.left = pixel_colour(picture, x + 4, y);
        seen.right = pixel_colour(picture, x + w - 5, y);
        const std::filesystem::path artifacts = SORVENDA_ARTIFACTS_DIR;
        std::filesystem::create_directories(artifacts);
        cairo_surface_write_to_png(picture, (artifacts / artifact).c_str());
        cairo_surface_destroy(picture);
        // Stops once both ends have the style sheet's colour; otherwise the last colours are
        // returned and the caller's comparison fails on them.
        return seen.left == seen.expected && seen.right == seen.expected;
    });
    return seen;
}

// A list the page already holds is not sent again: the page gets the same value; a change made
// since, here by another connection to the database, comes through whole.
TEST_F(DesktopTest, ALongListIsSentOnceWhileThePageHoldsIt) {
    auto app = start({"sorvenda"});
    ASSERT_TRUE(app);
    WebKitWebView* view = app->windows().web_view("main");
    // Writes past the application, which therefore has to notice the change in the database by
    // itself. The ASSERT ends this lambda only, so a failed open skips just that write.
    const auto write = [&](const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sorvenda::testing::open_other_sqlite(data_.path() / "sorvenda.sqlite3", &db,
                                                       SQLITE_OPEN_READWRITE),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    // Makes meetings 1 to 400, each starting one second after the one before. The list comes
    // newest first, so number 400 stands at index 0 and number 1 at index 399.
    write(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
        "INSERT INTO meetings (title, started_at, duration_seconds, status, form) "
        "SELECT '定例の会議 ' || i, 1765000000 + i, 60, 'recorded', 'file' FROM n");
    // `a === b` holds only for one and the same object, not for two equal lists, so it shows that
    // the page handed out what it already had. The rows must be frozen, as a change by one user of
    // the list would reach the others.
    const char* read_twice =
        "const list = () => window.__SORVENDA__.invoke('list_meetings', {});"
        "const a = await list(); const b = await list();"
        "return [a.length, a === b, Object.isFrozen(a[0]), a[0].title, a[399].title];";
    EXPECT_EQ(run_in_page(view, read_twice), R"([400,true,true,"定例の会議 400","定例の会議 1"])");
    // Id 400 is the newest meeting, so its new title has to appear at index 0, while the length
    // and the last entry show that the rest of the list came too.
    write("UPDATE meetings SET title = '改名した会議' WHERE id = 400");
    EXPECT_EQ(run_in_page(view, read_twice), R"([400,true,true,"改名した会議","定例の会議 1"])");
}

TEST_F(DesktopTest, TheMainWindowShowsThePageOnceItHasDrawn) {
    auto app = start({"sorvenda"});
    ASSERT_TRUE(app);
    ASSERT_TRUE(iterate_until([&] { return app->windows().visible("main"); }));
    WebKitWebView* view = app->windows().web_view("main");

    // The root of the main window, and the ground its style sheet gives it.
    std::string ground;
    // The script gives null until the root has a height, which keeps the polling going. The colour
    // is built from the digits in the computed style: rgb(247, 246, 244) gives #f7f6f4.
    ASSERT_TRUE(iterate_until([&] {
        ground = run_in_page(view, R"JS(
            const app = document.querySelector('#root > .app');
            if (!app || app.getBoundingClientRect().height === 0) return null;
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            const [r, g, b] = getComputedStyle(app).backgroundColor.match(/\d+/g).map(Number);
            return '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');
        )JS");
        return ground != "null";
    }));
    ground = nlohmann::json::parse(ground).get<std::string>();
    EXPECT_EQ(ground, "#f7f6f4");

    // Light: window ground #f7f6f4 for the title bar and navigation, lines #e1dfda, the current
    // page #e8e7e3, the main area white.
    expect_frame_drawn(*app, {"#f7f6f4", "#e1dfda", "#f7f6f4", "#e1dfda", "#e8e7e3", "#ffffff"},
                       "main-window-light.png");

    // The document carries its policy, and an inline script does not run under it.
    EXPECT_EQ(run_in_page(view,
                          "const m = document.querySelector('meta[http-equiv=\"Content-Security-"
                          "Policy\"]'); return m ? m.content.includes(\"default-src 'none'\") : "
                          "false;"),
              "true");
    // The script of run_in_page() runs in spite of the policy and puts an inline element into the
    // page, which the policy then has to stop. The 100 ms are time in which it would run if it
    // were let through.
    EXPECT_EQ(run_in_page(view, R"JS(
        const s = document.createElement('script');
        s.textContent = 'window.__inline_ran = true;';
        document.body.append(s);
        await new Promise((r) => setTimeout(r, 100));
        return window.__inline_ran === true;
    )JS"),
              "false");
}

TEST_F(DesktopTest, InADarkDesktopTheMainWindowIsDark) {
    // The desktop's preference, put back for the tests after this one whatever happens here.
    struct PreferDark {
        // Set before the application starts, so the page is dark from its first drawing, and
        // undone after the application is gone, as this object is made first. The setting belongs
        // to the whole process, not to one window.
        PreferDark() { set(TRUE); }
        ~PreferDark() { set(FALSE); }
        static void set(gboolean dark) {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark,
                         nullptr);
        }
    } prefer_dark;
    auto app = start({"sorvenda"});
    ASSERT_TRUE(app);
    ASSERT_TRUE(iterate_until([&] { return app->windows().visible("main"); }));
    EXPECT_EQ(run_in_page(app->windows().web_view("main"),
                          "return matchMedia('(prefers-color-scheme: dark)').matches;"),
              "true");
    expect_frame_drawn(*app, {"#1e1d1c", "#3a3835", "#1e1d1c", "#3a3835", "#363431", "#282725"},
                       "main-window-dark.png");
}

TEST_F(DesktopTest, StartAtLoginFromThePageIsAnAutostartEntry) {
    auto app = start({"sorvenda"});
    ASSERT_TRUE(app);
    WebKitWebView* view = app->windows().web_view("main");
    const auto entry = config_.path() / "autostart" / "jp.sorvenda.app.desktop";
    auto settings_say = [&] {
        return run_in_page(view,
                           "return (await window.__SORVENDA__.invoke('get_settings', {}))"
                           ".launch_at_startup;");
    };
    EXPECT_EQ(settings_say(), "false");
    run_in_page(view,
                "await window.__SORVENDA__.invoke('set_launch_at_startup', {enabled: true});");
    EXPECT_TRUE(std::filesystem::exists(entry));
    // The entry has to carry this flag, which is what keeps a start at login hidden when there is
    // a tray.
    EXPECT_NE(testing::read_file_bytes(entry).find("--autostart"), std::string::npos);
    EXPECT_EQ(settings_say(), "true");
    run_in_page(view,
                "await window.__SORVENDA__.invoke('set_launch_at_startup', {enabled: false});");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(settings_say(), "false");
}

TEST_F(DesktopTest, TheMeetingPromptBarShowsBottomRightAndHides) {
    auto app = start({"sorvenda"});
    ASSERT_TRUE(app);
    auto& bar = app->handle()->meeting_prompt_window();
    ASSERT_TRUE(bar.show());
    EXPECT_TRUE(app->windows().visible("meeting-prompt"));
    WebKitWebView* view = app->windows().web_view("meeting-prompt");
    iterate_until([&] { return page_loaded(view); });
    EXPECT_EQ(run_in_page(view, "return window.__SORVENDA__.window_label;"), "\"meeting-prompt\"");
    // With no question up, the bar's page draws nothing but the ground across the whole bar.
    const auto bar_picture = picture_of_bar(view, "document.querySelector('.prompt') !== null",
                                            "body", "meeting-prompt-window.png");
    EXPECT_EQ(bar_picture.width, 560);
    EXPECT_EQ(bar_picture.height, 56);
    EXPECT_EQ(bar_picture.left, bar_picture.expected);
    EXPECT_EQ(bar_picture.right, bar_picture.expected);
    EXPECT_EQ(
        run_in_page(view, "return getComputedStyle(document.querySelector('.prompt')).visibility;"),
        "\"hidden\"");
    iterate_for(300ms);
    const auto monitor = primary_monitor();
    const auto size = app->windows().outer_size("meeting-prompt");
    ASSERT_TRUE(monitor && size);
    gint x = 0;
    gint y = 0;
    gtk_window_get_position(app->windows().gtk_window("meeting-prompt"), &x, &y);
    // Sixteen pixels from the right and bottom edges of the work area, which leaves out panels:
    // with a work area 1280 wide from x 0 and a window 560 wide, x is 704.
    EXPECT_EQ(x, monitor->work_area.x + monitor->work_area.width - size->first - 16);
    EXPECT_EQ(y, monitor->work_area.y + monitor->work_area.height - size->second - 16);

    ASSERT_TRUE(bar.hide());
    EXPECT_FALSE(app->windows().visible("meeting-prompt"));
    EXPECT_TRUE(app->windows().exists("meeting-prompt"));
    ASSERT_TRUE(bar.show());
    EXPECT_TRUE(app->windows().visible("meeting-prompt"));
}

TEST_F(DesktopTest, TheAudioPickerIsAFileChooserThatCanBeCancelled) {
    auto app = start({"sorvenda"});
    ASSERT_TRUE(app);
    WebKitWebView* view = app->windows().web_view("main");
    std::string answer;
    bool answered = false;
    // The callback gets a single pointer, so the text and the flag travel as a pair; both live in
    // this function, which waits for the flag below.
    std::pair<std::string*, bool*> answer_slot{&answer, &answered};
    // Started without waiting for the result: the command's promise stays open until the chooser
    // is answered, and that is left to the timer set up below.
    webkit_web_view_call_async_javascript_function(
        view, "return await window.__SORVENDA__.invoke('pick_recording_file', {});", -1, nullptr,
        nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* out = static_cast<std::pair<std::string*, bool*>*>(data);
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), res, nullptr);
            if (value != nullptr) {
                char* json = jsc_value_to_json(value, 0);
                *out->first = json != nullptr ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            }
            *out->second = true;
        },
        &answer_slot);
    // The chooser comes up on the main thread, titled for the audio files, in a loop of its own
    // that only its answer ends: the user's part is played from a timer of that loop.
    bool seen = false;
    auto cancel_chooser = +[](gpointer data) -> gboolean {
        // The caller frees this list but does not own the windows in it. The title alone is not
        // enough: the window must also be visible and be a dialog, which gtk_dialog_response()
        // needs.
        GList* windows = gtk_window_list_toplevels();
        GtkWindow* chooser = nullptr;
        for (GList* it = windows; it != nullptr; it = it->next) {
            const char* title = gtk_window_get_title(GTK_WINDOW(it->data));
            if (title != nullptr && std::string_view(title) == "録音ファイルの選択" &&
                gtk_widget_get_visible(GTK_WIDGET(it->data)) && GTK_IS_DIALOG(it->data))
                chooser = GTK_WINDOW(it->data);
        }
        g_list_free(windows);
        // Until the chooser is up, the timer comes again every 100 ms; after the answer it removes
        // itself, so the cancel is sent once.
        if (chooser == nullptr)
            return G_SOURCE_CONTINUE;
        *static_cast<bool*>(data) = true;
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    };
    const guint timer = g_timeout_add(100, cancel_chooser, &seen);
    const bool done =
        iterate_until([&] { return answered; }, sorvenda::testing::limits::processing_wait());
    // A timer that found the chooser has removed itself, and removing it again would draw a GLib
    // warning. One that did not still holds a pointer to `seen` and has to go before this function
    // returns.
    if (!seen)
        g_source_remove(timer);
    ASSERT_TRUE(done);
    EXPECT_TRUE(seen);
    EXPECT_EQ(answer, "null");
}

TEST_F(DesktopTest, TheViewStaysOnThePage) {
    auto app = start({"sorvenda"});
    ASSERT_TRUE(app);
    WebKitWebView* view = app->windows().web_view("main");
    run_in_page(view, "window.location.href = 'https://example.invalid/'; return 0;");
    iterate_for(500ms);
    EXPECT_STREQ(webkit_web_view_get_uri(view), "sorvenda-app://localhost/index.html");
    // The asset table's files are the page's own; nothing else is served. The page's policy
    // allows no fetch, so scripts of its origin ask.
    const std::string load_script = R"JS(
        const script = document.createElement('script');
        script.type = 'module';
        script.src = SRC;
        return await new Promise((resolve) => {
          script.addEventListener('load', () => resolve('loaded'));
          script.addEventListener('error', () => resolve('failed'));
          document.head.append(script);
        });
    )JS";
    // `src` is pasted as a JavaScript expression, so a fixed path brings its own quotes and the
    // page's script can be looked up in place. That second call is the control: it shows that such
    // an element can load at all, so the first one fails because of its file.
    auto loads = [&](const std::string& src) {
        std::string body = load_script;
        body.replace(body.find("SRC"), 3, src);
        return run_in_page(view, body);
    };
    EXPECT_EQ(loads("'/missing.js'"), "\"failed\"");
    EXPECT_EQ(loads("document.querySelector('script[src]').getAttribute('src')"), "\"loaded\"");
}

TEST_F(DesktopTest, ASecondStartHandsOverItsLinkAndBringsMainForward) {
    TrayHost host;
    ASSERT_TRUE(host.started());
    auto app = start({"sorvenda", "--autostart"});
    ASSERT_TRUE(app);
    ASSERT_FALSE(app->windows().visible("main"));
    WebKitWebView* view = app->windows().web_view("main");
    // The payloads are collected in a page variable that the checks read later. The listener is
    // set before any second start, so that no event is missed.
    run_in_page(view,
                "window.__events = []; window.__SORVENDA__.listen('deep-link', (e) => "
                "window.__events.push(e.payload)); return 0;");

    Application* running = app.get();
    // The test claims the single place for the application here, and the result First confirms
    // that it was still free. The second programs are given the same runtime and data folders,
    // which is how they find this claim.
    auto claimed = platform::claim_or_hand_over(
        environment(), std::vector<std::string>{"sorvenda"}, data_.path(),
        [running](std::vector<std::string> args, std::string working_dir) {
            // GTK windows may be touched on the main thread only, so the handler posts the call
            // there instead of making it. `running` is a plain pointer to the application, which
            // the test holds until its end.
            post_to_main([running, args = std::move(args), working_dir] {
                running->on_second_instance(args, working_dir);
            });
        });
    ASSERT_TRUE(claimed) << claimed.error().message();
    ASSERT_EQ(claimed->claim, platform::Claim::First);

    // A second start from the login registration changes nothing on screen.
    const std::string runtime = "XDG_RUNTIME_DIR=" + runtime_.path().string();
    const std::string data = "SORVENDA_DATA_DIR=" + data_.path().string();
    {
        Child second({SORVENDA_EXE_PATH, "--autostart"}, {runtime, data});
        ASSERT_TRUE(second.started());
        // A start that has handed over ends with 0. The main loop runs during this wait, so the
        // posted call gets its turn.
        EXPECT_EQ(second.wait_exit(sorvenda::testing::limits::scaled(20s)), 0);
    }
    iterate_for(500ms);
    EXPECT_FALSE(app->windows().visible("main"));

    {
        Child second({SORVENDA_EXE_PATH, "SORVENDA://Settings/?tab=1"}, {runtime, data});
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.wait_exit(sorvenda::testing::limits::scaled(20s)), 0);
    }
    EXPECT_TRUE(iterate_until([&] { return app->windows().visible("main"); }));
    // Waiting for exactly one event also shows that the login start before it sent none. The
    // payload is the link's target in small letters, without the scheme, the slash and the query.
    EXPECT_TRUE(
        iterate_until([&] { return run_in_page(view, "return window.__events.length;") == "1"; }));
    EXPECT_EQ(run_in_page(view, "return window.__events;"), "[\"settings\"]");
    EXPECT_FALSE(app->exit_code());
}

// The first program cannot take the hand-over: it is stopped or hung (a socket that never
// answers), or the arguments are too large to pass. The second start ends with its text and leaves
// the first one's meetings as they are: a job's work folder and a live recording's files.
TEST_F(DesktopTest, ASecondStartThatCannotHandOverEndsAndTouchesNothing) {
    auto app = start({"sorvenda"});
    ASSERT_TRUE(app);
    std::int64_t processing = 0;
    std::int64_t recording = 0;
    {
        auto conn = store::open_store(data_.path() / store::kDatabaseFileName);
        ASSERT_TRUE(conn);
        store::MeetingStore db(std::move(*conn));
        // The store's own steps bring the first meeting from recording over recorded, with 60
        // seconds, to processing; the second one stays in recording. This connection is closed
        // with the block, before a second program starts.
        processing = store::insert_recording_meeting(db, "整形中", 1'700'000'000).value_or(0);
        ASSERT_TRUE(store::mark_recorded(db, processing, 60));
        ASSERT_EQ(store::mark_processing(db, processing, store::MeetingStatus::Recorded), true);
        recording = store::insert_recording_meeting(db, "録音中", 1'700'000'100).value_or(0);
    }
    const auto meeting = [&](std::int64_t id) {
        return recording_files::meeting_folder(data_.path(), id);
    };
    std::filesystem::create_directories(meeting(processing) / "work");
    testing::write_file_bytes(meeting(processing) / "work" / "own_voice.clean.wav", "in use");
    std::filesystem::create_directories(meeting(recording));
    const std::string live(44 + 3200, '\x01');  // a header still empty while it records
    const auto live_voice =
        recording_files::voice_wav_path(meeting(recording), recording_files::Voice::Own);
    const auto live_timing =
        recording_files::timing_file_path(meeting(recording), recording_files::Voice::Own);
    testing::write_file_bytes(live_voice, live);
    testing::write_file_bytes(live_timing, "torn");
    const auto status_of = [&](std::int64_t id) -> std::optional<store::MeetingStatus> {
        // Opens the database anew at each call, so it sees what is stored at that moment. A row
        // that cannot be read gives nullopt, which equals neither expected status.
        auto conn = store::open_store(data_.path() / store::kDatabaseFileName);
        if (!conn)
            return std::nullopt;
        store::MeetingStore db(std::move(*conn));
        auto read = store::read_meeting(db, id);
        if (!read || !*read)
            return std::nullopt;
        return (*read)->status;
    };
    const auto expect_untouched = [&] {
        // Contents are compared, not just existence, so a second start that took these for the
        // leftovers of a dead program and repaired or cleared them would be noticed.
        EXPECT_EQ(status_of(processing), store::MeetingStatus::Processing);
        EXPECT_EQ(status_of(recording), store::MeetingStatus::Recording);
        EXPECT_EQ(testing::read_file_bytes(meeting(processing) / "work" / "own_voice.clean.wav"),
                  "in use");
        EXPECT_EQ(testing::read_file_bytes(live_voice), live);
        EXPECT_EQ(testing::read_file_bytes(live_timing), "torn");
    };
    const std::string runtime = "XDG_RUNTIME_DIR=" + runtime_.path().string();
    const std::string data = "SORVENDA_DATA_DIR=" + data_.path().string();
    const std::filesystem::path errors = config_.path() / "second.stderr";
    const auto second_start = [&](std::vector<std::string> argv) {
        Child second(std::move(argv), {runtime, data}, errors);
        EXPECT_TRUE(second.started());
        // It says so in a window, and ends once the user closes it.
        const std::string focus = fmt::format(
            "xdotool search --all --onlyvisible --pid {} --name '^ソルベダ$' windowfocus --sync "
            ">/dev/null 2>&1",
            second.pid());
        // The command succeeds only once a visible window of exactly this title and this process
        // exists and takes the focus. The order matters: the key press that follows goes to
        // whatever window has the focus.
        EXPECT_TRUE(iterate_until([&] { return std::system(focus.c_str()) == 0; },
                                  sorvenda::testing::limits::slow_wait()));
        EXPECT_EQ(std::system("xdotool key Escape"), 0);
        // A start that could not hand over ends with 1, unlike the 0 of one that did. Its text is
        // read after the exit, when nothing more can be written.
        EXPECT_EQ(second.wait_exit(sorvenda::testing::limits::slow_wait()), 1);
        const std::string text = testing::read_file_bytes(errors);
        EXPECT_NE(text.find("ほかのソルベダが同じデータフォルダを使っています"), std::string::npos)
            << text;
    };

    // A lock file in the data folder, removed or replaced, frees nothing: the lock is the
    // folder's own.
    const auto lock_file = data_.path() / "sorvenda.lock";
    std::filesystem::remove(lock_file);

    // A listener that takes connections but never answers, as a stopped program's does.
    auto folder = platform::private_runtime_folder(environment());
    ASSERT_TRUE(folder) << folder.error().message();
    const std::filesystem::path socket_path = *folder / platform::kSingleInstanceSocketName;
    // bind() refuses a path that already exists, so an earlier socket file is removed first;
    // removing a missing one is no error.
    std::filesystem::remove(socket_path);
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The kernel completes connections into this queue without any accept(), so the second program
    // can connect but gets no reply.
    ASSERT_EQ(::listen(silent, 8), 0);
    second_start({SORVENDA_EXE_PATH, "SORVENDA://Settings/?tab=1"});
    expect_untouched();
    ::close(silent);
    std::filesystem::remove(socket_path);

    // The first round ran without the lock file; this one has a new, empty file in its place.
    testing::write_file_bytes(lock_file, "");

    // A listener that answers, and arguments beyond what a hand-over carries.
    auto claimed = platform::claim_or_hand_over(environment(), std::vector<std::string>{"sorvenda"},
                                                data_.path(), [](auto, auto) {});
    ASSERT_TRUE(claimed) << claimed.error().message();
    ASSERT_EQ(claimed->claim, platform::Claim::First);
    // These 5,001 short arguments are within what the system lets a program start with, so the
    // child does run and the hand-over is what fails.
    std::vector<std::string> many{SORVENDA_EXE_PATH};
    for (int i = 0; i < 5'000; ++i)
        many.push_back("x");
    second_start(std::move(many));
    expect_untouched();
    EXPECT_FALSE(app->exit_code());
}

TEST_F(DesktopTest, ThePagePlaysARecordedVoiceAndSeeks) {
    auto app = start({"sorvenda"});
    ASSERT_TRUE(app);
    // Longer than one 2 MiB reply, so that playing and seeking need further ranges.
    write_voice(recording_files::voice_wav_path(recording_files::meeting_folder(data_.path(), 7),
                                                recording_files::Voice::Own),
                70);
    WebKitWebView* view = app->windows().web_view("main");
    // Each wait races against the error event, so a failure rejects at once with the media error's
    // code instead of waiting for an event that will not come. The timeupdate after the seek shows
    // that playing goes on from the new position.
    const auto answer = run_in_page(view, R"JS(
        const audio = new Audio(window.__SORVENDA__.convert_file_src('7-own', 'meeting-audio'));
        audio.muted = true;
        const failed = new Promise((_, reject) => audio.addEventListener('error',
            () => reject(new Error('media error ' + (audio.error && audio.error.code)))));
        const event = (name) => Promise.race([failed,
            new Promise((resolve) => audio.addEventListener(name, resolve, { once: true }))]);
        await Promise.race([failed, audio.play()]);
        await event('timeupdate');
        audio.currentTime = 60;
        await event('seeked');
        await event('timeupdate');
        const result = { duration: audio.duration, at: audio.currentTime, paused: audio.paused };
        audio.pause();
        return result;
    )JS");
    ASSERT_NE(answer.rfind("error", 0), 0u) << answer;
    const auto result = nlohmann::json::parse(answer);
    EXPECT_NEAR(result["duration"].get<double>(), 70.0, 0.1);
    EXPECT_GE(result["at"].get<double>(), 60.0);
    EXPECT_FALSE(result["paused"].get<bool>());

    // A voice that is not there is a media error, not a hang.
    const auto missing = run_in_page(view, R"JS(
        const audio = new Audio(window.__SORVENDA__.convert_file_src('8-own', 'meeting-audio'));
        return await new Promise((resolve) => {
          audio.addEventListener('error', () => resolve('error'));
          audio.addEventListener('canplay', () => resolve('played'));
          audio.load();
        });
    )JS");
    EXPECT_EQ(missing, "\"error\"");
}

TEST_F(DesktopTest, MiniWindowDuringARecordingAndTheMainWindowAfterIt) {
    if (g_getenv("PULSE_SERVER") == nullptr)
        GTEST_SKIP() << "no test PulseAudio server";
    TrayHost host;
    ASSERT_TRUE(host.started());
    auto app = start({"sorvenda"});
    ASSERT_TRUE(app);
    WebKitWebView* view = app->windows().web_view("main");
    std::optional<std::string> item;
    ASSERT_TRUE(iterate_until([&] { return (item = tray_item()).has_value(); }));

    const auto started = run_in_page(
        view,
        "const m = await window.__SORVENDA__.invoke('start_recording', {}); return m.status;");
    ASSERT_EQ(started, "\"recording\"") << started;
    EXPECT_TRUE(iterate_until([&] {
        auto title = tray_property(*item, "Title");
        return title && title->find("ソルベダ（録音中）") != std::string::npos;
    }));

    // The bookmark keys, pressed on the desktop, mark the recording.
    {
        Child keys({"/usr/bin/xdotool", "key", "ctrl+alt+b"});
        ASSERT_TRUE(keys.started());
        // wait_exit() keeps the main loop running, through which the key press reaches the
        // application. The exit code says only that the keys were sent; the bookmark counted below
        // says that they arrived.
        EXPECT_EQ(keys.wait_exit(sorvenda::testing::limits::wait()), 0);
    }
    EXPECT_TRUE(iterate_until([&] {
        return count_rows(data_.path() / "sorvenda.sqlite3", "SELECT count(*) FROM bookmarks") == 1;
    }));

    ASSERT_EQ(
        run_in_page(view, "await window.__SORVENDA__.invoke('show_mini_window', {}); return 1;"),
        "1");
    EXPECT_TRUE(app->windows().visible("mini"));
    EXPECT_FALSE(app->windows().visible("main"));
    const auto monitor = primary_monitor();
    const auto size = app->windows().outer_size("mini");
    ASSERT_TRUE(monitor && size);
    gint x = 0;
    gint y = 0;
    iterate_for(300ms);
    gtk_window_get_position(app->windows().gtk_window("mini"), &x, &y);
    // At the top right of the whole monitor, not of the work area as with the prompt bar: with
    // 1280 pixels and a window 680 wide, x is 584.
    EXPECT_EQ(x, monitor->geometry.width - size->first - 16);
    EXPECT_EQ(y, 16);

    // Closing the mini window keeps it and brings the main window back.
    gtk_window_close(app->windows().gtk_window("mini"));
    EXPECT_TRUE(iterate_until([&] { return app->windows().visible("main"); }));
    EXPECT_TRUE(app->windows().exists("mini"));
    EXPECT_FALSE(app->windows().visible("mini"));

    // Stopped while the mini window is on screen: the main window comes forward.
    ASSERT_EQ(
        run_in_page(view, "await window.__SORVENDA__.invoke('show_mini_window', {}); return 1;"),
        "1");
    WebKitWebView* mini_view = app->windows().web_view("mini");
    iterate_until([&] { return page_loaded(mini_view); });
    EXPECT_EQ(run_in_page(mini_view, "return window.__SORVENDA__.window_label;"), "\"mini\"");
    // The bar at its size with the running clock and both meters; the stop button drawn in its
    // colour at both of its ends.
    const auto mini_picture =
        picture_of_bar(mini_view,
                       "document.querySelectorAll('.mini-meter .meter-bar').length === 2 && "
                       "document.querySelector('.mini-time').textContent !== '経過時間 00:00:00'",
                       ".mini-actions .button-stop", "mini-window.png");
    // The wait above asked for two meters and a clock past 00:00:00, so this is the bar of a
    // running recording and not an empty page of the right size.
    EXPECT_EQ(mini_picture.width, 680);
    EXPECT_EQ(mini_picture.height, 64);
    EXPECT_EQ(mini_picture.left, mini_picture.expected);
    EXPECT_EQ(mini_picture.right, mini_picture.expected);
    const auto stopped = run_in_page(mini_view,
                                     "const m = await window.__SORVENDA__.invoke('stop_recording', "
                                     "{title: null}); return m.status;");
    EXPECT_EQ(stopped, "\"recorded\"") << stopped;
    // The indicators are brought up to date by a direct call, so the checks after it do not depend
    // on the timing of a background round.
    app->handle()->refresh_recording_indicators();
    EXPECT_TRUE(iterate_until([&] { return app->windows().visible("main"); }));
    EXPECT_FALSE(app->windows().visible("mini"));
    EXPECT_TRUE(iterate_until([&] {
        auto title = tray_property(*item, "Title");
        return title && title->find("'ソルベダ'") != std::string::npos;
    }));
    EXPECT_EQ(tray_menu_labels(*item), (std::vector<std::string>{"ソルベダの表示", "終了"}));

    // The tray's stop item, first in its menu while a recording runs.
    ASSERT_EQ(run_in_page(view,
                          "const m = await window.__SORVENDA__.invoke('start_recording', {}); "
                          "return m.status;"),
              "\"recording\"");
    app->handle()->refresh_recording_indicators();
    EXPECT_TRUE(iterate_until([&] {
        return tray_menu_labels(*item) ==
               std::vector<std::string>{"録音停止", "ソルベダの表示", "終了"};
    }));
    ASSERT_TRUE(click_tray_item(*item, "録音停止"));
    // Two, because the recording stopped from the mini window is in the same database; the second
    // is the one that the tray has just stopped.
    EXPECT_TRUE(iterate_until([&] {
        return count_rows(data_.path() / "sorvenda.sqlite3",
                          "SELECT count(*) FROM meetings WHERE status = 'recorded'") == 2;
    }));
    EXPECT_TRUE(iterate_until([&] {
        return tray_menu_labels(*item) == std::vector<std::string>{"ソルベダの表示", "終了"};
    }));
}

// Variables of this process set for the life of the object; what was there before is put back.
class ProcessVariables {
  public:
    explicit ProcessVariables(std::map<std::string, std::string> values)
        : values_(std::move(values)) {
        for (const auto& [name, value] : values_) {
            // The old value is copied before setenv(), after which the pointer from getenv() may
            // no longer hold. A variable that was not set gets no entry in saved_, which tells the
            // destructor to unset it instead of leaving it empty.
            if (const char* old = std::getenv(name.c_str()))
                saved_[name] = old;
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ProcessVariables() {
        // Goes by what was set, not by what was saved, so new variables are removed too. setenv()
        // must not run beside threads that read the environment, so declare this object before the
        // application, which then ends first.
        for (const auto& [name, value] : values_) {
            const auto old = saved_.find(name);
            if (old != saved_.end())
                ::setenv(name.c_str(), old->second.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ProcessVariables(const ProcessVariables&) = delete;
    ProcessVariables& operator=(const ProcessVariables&) = delete;

  private:
    std::map<std::string, std::string> values_;
    std::map<std::string, std::string> saved_;
};

// A text of the page as the view draws it: how many pixels of its box are in its text colour, and
// how many pixels of the strip just right of its end differ from the ground it stands on.
struct DrawnText {
    std::string text;
    // Both counts are -1 when the page has no such text, so a check for a least amount of ink
    // fails; an ink of 0 means that the text was found but not drawn.
    int ink = 0;
    int stray = 0;
};

// A page answer read as JSON; a failed script is a test failure and reads as null.
nlohmann::json page_json(WebKitWebView* view, const std::string& body) {
    const auto answer = run_in_page(view, body);
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (parsed.is_discarded()) {
        // Recorded at once, so a script that fails in one round of a polling fails the test even
        // if a later round succeeds.
        ADD_FAILURE() << answer;
        return nullptr;
    }
    return parsed;
}

std::vector<DrawnText> drawn_texts(WebKitWebView* view, cairo_surface_t* picture,
                                   const nlohmann::json& wanted) {
    // `wanted` holds pairs of selector and text and goes in as JSON, which is also JavaScript. The
    // box is that of the text, not of its element, which may be much wider. The ground is the
    // first background found going up from the element, or white.
    const auto boxes = page_json(view, fmt::format(R"JS(
        const rgb = (css) => {{
          const c = document.createElement('canvas').getContext('2d');
          c.fillStyle = css;
          c.fillRect(0, 0, 1, 1);
          return [...c.getImageData(0, 0, 1, 1).data.slice(0, 3)];
        }};
        const ground = (e) => {{
          for (; e; e = e.parentElement) {{
            const b = getComputedStyle(e).backgroundColor;
            if (b !== 'rgba(0, 0, 0, 0)' && b !== 'transparent') return rgb(b);
          }}
          return [255, 255, 255];
        }};
        return {}.map(([selector, text]) => {{
          const e = [...document.querySelectorAll(selector)].find((x) => x.textContent === text);
          if (!e) return {{ text, missing: true }};
          const range = document.createRange();
          range.selectNodeContents(e);
          const r = range.getBoundingClientRect();
          return {{ text, x: Math.floor(r.left), y: Math.floor(r.top), w: Math.ceil(r.width),
                   h: Math.ceil(r.height), colour: rgb(getComputedStyle(e).color),
                   ground: ground(e) }};
        }});
    )JS",
                                                   wanted.dump()));
    const int width = cairo_image_surface_get_width(picture);
    const int height = cairo_image_surface_get_height(picture);
    auto channels = [&](int x, int y) {
        const auto hex = pixel_colour(picture, x, y);
        return std::array<int, 3>{std::stoi(hex.substr(1, 2), nullptr, 16),
                                  std::stoi(hex.substr(3, 2), nullptr, 16),
                                  std::stoi(hex.substr(5, 2), nullptr, 16)};
    };
    auto distance = [](const std::array<int, 3>& a, const nlohmann::json& b) {
        // The sum of the differences in red, green and blue. Ink may be up to 60 away, so that
        // softened letter edges count: (55, 60, 50) against (40, 40, 40) is 45.
        return std::abs(a[0] - b[0].get<int>()) + std::abs(a[1] - b[1].get<int>()) +
               std::abs(a[2] - b[2].get<int>());
    };
    std::vector<DrawnText> seen;
    for (const auto& box : boxes) {
        DrawnText drawn{box["text"].get<std::string>(), -1, -1};
        if (!box.contains("missing")) {
            const int x = box["x"].get<int>();
            const int y = box["y"].get<int>();
            const int w = box["w"].get<int>();
            const int h = box["h"].get<int>();
            drawn.ink = 0;
            drawn.stray = 0;
            // The loops are held inside the picture, because pixel_colour() checks no bounds; a
            // box partly outside is counted as far as it is visible.
            for (int py = std::max(0, y); py < std::min(height, y + h); ++py) {
                for (int px = std::max(0, x); px < std::min(width, x + w); ++px)
                    drawn.ink += distance(channels(px, py), box["colour"]) <= 60 ? 1 : 0;
                // The strip begins 8 pixels after the text's end and is 40 wide: for a text at x
                // 100 that is 80 wide, columns 188 to 227. Here no difference from the ground is
                // let through, so letters drawn beyond their box show up.
                for (int px = x + w + 8; px < std::min(width, x + w + 48); ++px)
                    drawn.stray += distance(channels(px, py), box["ground"]) != 0 ? 1 : 0;
            }
        }
        seen.push_back(std::move(drawn));
    }
    return seen;
}

// A meeting recorded on the test PulseAudio server and processed with the fake outside programs,
// opened from the meetings list: its minutes drawn in the view, and both voices played from the
// loopback audio server through GStreamer to the sound server.
TEST_F(DesktopTest, AProcessedMeetingShowsItsMinutesAndPlaysBothVoices) {
    if (const auto why = platform::test::pulse_unreachable_reason())
        GTEST_SKIP() << *why;
    // The end of an application refuses children to the whole process for good, so this test
    // runs in a process of its own (CTest starts it alone).
    {
        platform::ProcessGroupStarter starter;
        // A child that does nothing, started to learn whether this process may still start any.
        // ECANCELED marks the end of an earlier application and skips the test; another error
        // fails it.
        const auto probe = starter.start({"/bin/true", {}}, ports::ChildOutput::null_device);
        if (!probe && probe.error().os_code == ECANCELED)
            GTEST_SKIP() << "an application ended earlier in this process: run this test alone";
        ASSERT_TRUE(probe) << probe.error().text();
    }
    testing::TempDir fakes;
    std::filesystem::create_directories(fakes / "model");
    testing::write_file_bytes(fakes / "model" / "model.bin", "");
    testing::write_file_bytes(fakes / "segmentation.onnx", "seg");
    testing::write_file_bytes(fakes / "embedding.onnx", "emb");
    // The fake language model gets this file as its model and takes its reply from it. The reply
    // has four headings; its task line is split at the bars into three table cells, and "- なし"
    // leads to no entry, as the page's texts checked below show.
    const nlohmann::json llama_script = {
        {"replies",
         {{{"content",
            "## 議題\n- 見積もりの確認\n## 決まったこと\n- 来週に送る\n## ToDo\n"
            "- 見積もりを送る | 自分 | 金曜\n## 次回\n- なし"}}}}};
    testing::write_file_bytes(fakes / "model.gguf", llama_script.dump());
    const std::map<std::string, std::string> outside = {
        {"SORVENDA_ASR_EXE", SORVENDA_FAKE_ASR_PATH},
        {"SORVENDA_ASR_MODEL", (fakes / "model").string()},
        {"SORVENDA_VOICE_SEGMENTATION", (fakes / "segmentation.onnx").string()},
        {"SORVENDA_VOICE_EMBEDDING", (fakes / "embedding.onnx").string()},
        {"SORVENDA_LLAMA_EXE", SORVENDA_FAKE_LLAMA_PATH},
        {"SORVENDA_LLAMA_MODEL", (fakes / "model.gguf").string()},
    };
    // The program reads them from its environment: the parts' readiness through the shell's
    // environment, the programs' paths from the process's own.
    ProcessVariables variables(outside);
    auto app = start({"sorvenda"}, [&](ShellOptions& options) {
        std::map<std::string, std::string> env = outside;
        // Assigning options.env drops the folders that start() had put in, so they are added again
        // here.
        env.insert({{"SORVENDA_DATA_DIR", data_.path().string()},
                    {"XDG_RUNTIME_DIR", runtime_.path().string()},
                    {"XDG_CONFIG_HOME", config_.path().string()},
                    {"HOME", config_.path().string()}});
        options.env = base::Environment::from_map(std::move(env));
    });
    ASSERT_TRUE(app);
    WebKitWebView* view = app->windows().web_view("main");
    ASSERT_EQ(
        run_in_page(view, "return await window.__SORVENDA__.invoke('finish_onboarding', {});"),
        "null");

    // Four seconds of two tones: one at the microphone, one played by the computer.
    platform::test::write_tone_wav(fakes / "mic.wav", 440, 4);
    platform::test::write_tone_wav(fakes / "speaker.wav", 1000, 4);
    std::int64_t id = -1;
    {
        // Both tones start before the recording and run beside it. One goes into the sink that
        // feeds the microphone, the other to the default output, so each voice of the recording
        // gets a sound of its own.
        platform::test::ChildProcess mic(
            {"paplay", "--device", platform::test::kMicInputSink, (fakes / "mic.wav").string()});
        platform::test::ChildProcess speaker({"paplay", (fakes / "speaker.wav").string()});
        const auto started = run_in_page(
            view, "return (await window.__SORVENDA__.invoke('start_recording', {})).id;");
        ASSERT_NE(started.rfind("error", 0), 0u) << started;
        id = std::stoll(started);
        iterate_for(4000ms);
        const auto stopped =
            run_in_page(view,
                        "return (await window.__SORVENDA__.invoke("
                        "'stop_recording', {title: '見積もりの打ち合わせ'})).status;");
        ASSERT_EQ(stopped, "\"recorded\"") << stopped;
    }
    const auto folder = recording_files::meeting_folder(data_.path(), id);
    // The fake recogniser reads its lines from a file beside each voice, named with .script added.
    // They are written after the stop, when the recording's folder exists, and before the
    // processing that needs them. The start times, 0.2 and 1.5 seconds, set the order of the
    // transcript.
    testing::write_file_bytes(
        folder / "own_voice.wav.script",
        "print {\"event\":\"loaded\"}\n"
        "print {\"event\":\"result\",\"segments\":["
        "{\"start\":0.2,\"end\":1.2,\"text\":\"見積もりを金曜までに送ります\"}]}\n"
        "print {\"event\":\"done\"}\n");
    testing::write_file_bytes(folder / "remote_voice.wav.script",
                              "print {\"event\":\"loaded\"}\n"
                              "print {\"event\":\"result\",\"segments\":["
                              "{\"start\":1.5,\"end\":2.5,\"text\":\"よろしくお願いします\"}]}\n"
                              "print {\"event\":\"done\"}\n");
    const auto processing = run_in_page(
        view, fmt::format("return (await window.__SORVENDA__.invoke('start_processing', "
                          "{{meetingId: {}, people: 1}})).status;",
                          id));
    ASSERT_EQ(processing, "\"processing\"") << processing;
    const auto database = data_.path() / "sorvenda.sqlite3";
    // Waits for either end, so a failed processing stops the wait at once and not after the full
    // 90 seconds; the next check tells which it was and prints the reason.
    const bool finished = iterate_until(
        [&] {
            return count_rows(database,
                              "SELECT count(*) FROM meetings WHERE status IN "
                              "('completed', 'failed')") == 1;
        },
        sorvenda::testing::limits::scaled(90s));
    ASSERT_TRUE(finished);
    ASSERT_EQ(count_rows(database, "SELECT count(*) FROM meetings WHERE status = 'completed'"), 1)
        << run_in_page(view, fmt::format("return await window.__SORVENDA__.invoke("
                                         "'processing_failure', {{meetingId: {}}});",
                                         id));

    // Opened from the list as the user would, on its minutes.
    webkit_web_view_reload(view);
    ASSERT_TRUE(iterate_until([&] {
        return run_in_page(view, "return document.querySelector('.meeting-open') !== null;") ==
               "true";
    }));
    run_in_page(view, "document.querySelector('.meeting-open').click(); return 0;");
    ASSERT_TRUE(iterate_until([&] {
        return run_in_page(view, "return document.querySelectorAll('.minutes h2').length;") == "4";
    }));
    EXPECT_EQ(run_in_page(view,
                          "return [...document.querySelectorAll('.minutes h2, "
                          ".minutes-items li, .minutes-tasks td')].map((e) => "
                          "e.textContent);"),
              R"(["議題","見積もりの確認","決まったこと","来週に送る","ToDo",)"
              R"("見積もりを送る","自分","金曜","次回"])");
    EXPECT_EQ(run_in_page(view, "return document.querySelector('#page-title').textContent;"),
              "\"見積もりの打ち合わせ\"");
    const auto wanted =
        nlohmann::json::array({nlohmann::json::array({"#minutes-agenda", "議題"}),
                               nlohmann::json::array({".minutes-items li", "見積もりの確認"}),
                               nlohmann::json::array({"#minutes-decisions", "決まったこと"})});
    std::vector<DrawnText> texts;
    const bool minutes_drawn = iterate_until([&] {
        run_in_page(view,
                    "await new Promise((r) => requestAnimationFrame(() => "
                    "requestAnimationFrame(r))); return 0;");
        cairo_surface_t* picture = snapshot(view);
        if (picture == nullptr)
            return false;
        texts = drawn_texts(view, picture, wanted);
        const std::filesystem::path artifacts = SORVENDA_ARTIFACTS_DIR;
        std::filesystem::create_directories(artifacts);
        cairo_surface_write_to_png(picture, (artifacts / "meeting-minutes.png").c_str());
        cairo_surface_destroy(picture);
        return std::all_of(texts.begin(), texts.end(),
                           [](const DrawnText& t) { return t.ink >= 20 && t.stray == 0; });
    });
    // The text is built by a lambda called in place after the <<, so the work is done only when
    // the check fails.
    EXPECT_TRUE(minutes_drawn) << [&] {
        std::string said;
        for (const auto& t : texts)
            said += fmt::format("{}: {} ink pixels, {} beside it\n", t.text, t.ink, t.stray);
        return said;
    }();

    // The transcript holds the scripted lines; its player plays both voices.
    run_in_page(view, R"JS(
        window.__media = [];
        const play = HTMLMediaElement.prototype.play;
        HTMLMediaElement.prototype.play = function () {
          window.__media.push(this);
          return play.call(this);
        };
        document.querySelector('#tab-transcript').click();
        return 0;
    )JS");
    ASSERT_TRUE(iterate_until([&] {
        return run_in_page(view, "return document.querySelectorAll('.lines .line').length;") == "2";
    }));
    EXPECT_EQ(run_in_page(view,
                          "return [...document.querySelectorAll('.lines .line-text')]"
                          ".map((e) => e.textContent);"),
              R"(["見積もりを金曜までに送ります","よろしくお願いします"])");
    // pactl prints one line for each stream that plays to the server, so the line feeds give their
    // number. Other streams may be among them, hence the count taken before playing.
    auto sink_inputs = [] {
        const auto listed = platform::test::pactl({"list", "short", "sink-inputs"});
        return std::count(listed.output.begin(), listed.output.end(), '\n');
    };
    const auto sink_inputs_before = sink_inputs();
    // The player calls play(), which the script above has replaced: it notes the element in
    // window.__media and then plays it. The notes are in the order of the calls, the own voice
    // first.
    run_in_page(view, "document.querySelector('.player-toggle').click(); return 0;");
    // The two media elements, and the player row with the position it shows.
    nlohmann::json seen;
    const bool played = iterate_until(
        [&] {
            seen = page_json(view, R"JS(
                return {
                  media: window.__media.map((m) => ({ src: m.currentSrc, at: m.currentTime,
                                                      paused: m.paused, error: m.error && m.error.code })),
                  toggle: document.querySelector('.player-toggle').textContent,
                  time: document.querySelector('.player-time').textContent,
                  note: document.querySelector('.player-note').textContent };
            )JS");
            const auto& media = seen["media"];
            // Both voices must have passed one second and the shown time must have left "00:00:00
            // ". An answer that could not be read has no media, so the size check comes first and
            // ends the comparison there.
            return media.size() == 2 && media[0]["at"].get<double>() > 1.0 &&
                   media[1]["at"].get<double>() > 1.0 &&
                   seen["time"].get<std::string>().rfind("00:00:00 ", 0) != 0;
        },
        sorvenda::testing::limits::scaled(20s));
    EXPECT_TRUE(played) << seen.dump();
    const auto during = sink_inputs();
    if (cairo_surface_t* picture = snapshot(view)) {
        const std::filesystem::path artifacts = SORVENDA_ARTIFACTS_DIR;
        cairo_surface_write_to_png(picture, (artifacts / "meeting-transcript-playing.png").c_str());
        cairo_surface_destroy(picture);
    }
    const auto& media = seen["media"];
    ASSERT_EQ(media.size(), 2u) << seen.dump();
    const std::string loopback = "http://127.0.0.1:";
    for (const auto& voice : media) {
        EXPECT_EQ(voice["src"].get<std::string>().rfind(loopback, 0), 0u) << voice.dump();
        EXPECT_FALSE(voice["paused"].get<bool>()) << voice.dump();
        EXPECT_TRUE(voice["error"].is_null()) << voice.dump();
    }
    EXPECT_TRUE(media[0]["src"].get<std::string>().ends_with(fmt::format("{}-own", id)));
    EXPECT_TRUE(media[1]["src"].get<std::string>().ends_with(fmt::format("{}-remote", id)));
    EXPECT_EQ(seen["toggle"], "一時停止");
    EXPECT_EQ(seen["time"].get<std::string>().rfind("00:00:0", 0), 0u) << seen.dump();
    EXPECT_EQ(seen["note"], "");
    EXPECT_GT(during, sink_inputs_before) << "the voices reach no sound server stream";

    // Opened again, its first playback from the second line's time: both voices start there,
    // though their elements had loaded nothing when the start was set.
    run_in_page(view, "document.querySelector('.back-link').click(); return 0;");
    // The script clicks the entry in the same round in which it finds it, and the polling then
    // stops, so there is one click and no gap in which the list could be redrawn.
    ASSERT_TRUE(iterate_until([&] {
        return run_in_page(view,
                           "const b = document.querySelector('.meeting-open');"
                           " if (b) b.click(); return b !== null;") == "true";
    }));
    ASSERT_TRUE(iterate_until([&] {
        return run_in_page(view,
                           "const t = document.querySelector('#tab-transcript'); if (t) "
                           "t.click(); return document.querySelectorAll('.lines "
                           ".line').length;") == "2";
    }));
    // Positions count from 0, so 1 is the second line, which starts at 1.5 seconds. The list of
    // players is emptied to hold this playback alone; the replaced play() is still in place, as
    // the page was not loaded again.
    run_in_page(view,
                "window.__media = []; document.querySelector('.line[data-position=\"1\"] "
                ".line-time').click(); return 0;");
    nlohmann::json first;
    const bool started = iterate_until(
        [&] {
            first = page_json(view,
                              "return window.__media.map((m) => ({ at: m.currentTime, "
                              "paused: m.paused }));");
            return first.size() == 2 && !first[0]["paused"].get<bool>() &&
                   !first[1]["paused"].get<bool>();
        },
        sorvenda::testing::limits::scaled(20s));
    ASSERT_TRUE(started) << first.dump();
    for (const auto& voice : first) {
        // The line starts at 1.5 seconds, and a little less is let through, as a player may land
        // just short of the position asked for. A voice that ignored the start would be near 0,
        // and 2.5 is where the line ends.
        EXPECT_GE(voice["at"].get<double>(), 1.3) << first.dump();
        EXPECT_LT(voice["at"].get<double>(), 2.5) << first.dump();
    }
}

}  // namespace
}  // namespace sorvenda::shell
