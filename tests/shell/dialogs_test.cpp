// The save and folder dialogs and the clipboard on a real GTK main loop in a desktop of its own:
// a worker asks, as a task command does, and the test answers the real dialog on the main thread.
// Run by tests/shell/run-in-desktop.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "shell/desktop_ports.h"
#include "shell/main_loop.h"
#include "shell/main_thread.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"

namespace sorvenda::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using DialogAnswer = std::expected<std::optional<fs::path>, ports::WorkError>;

using testing::iterate_until;

GtkFileChooserDialog* shown_chooser() {
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooserDialog* found = nullptr;
    for (GList* it = windows; it != nullptr; it = it->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
            found = GTK_FILE_CHOOSER_DIALOG(it->data);
    }
    g_list_free(windows);
    return found;
}

// The chooser's list of the folder's entries, its only tree view.
GtkTreeView* file_list(GtkWidget* widget) {
    if (GTK_IS_TREE_VIEW(widget))
        return GTK_TREE_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkTreeView* found = nullptr;
    for (GList* it = children; it != nullptr && found == nullptr; it = it->next)
        found = file_list(GTK_WIDGET(it->data));
    g_list_free(children);
    return found;
}

// The chooser shows what it read of its folder, as a user sees it: the list holds the folder's
// model and the progress cursor it shows while reading is gone. Closing it before that leaves
// a callback on the destroyed widget behind (a toolkit critical), which no user is quick enough
// to meet. The loop itself never falls quiet: GTK animates the dialog on every frame.
bool chooser_settled(GtkFileChooserDialog* dialog) {
    GtkWidget* widget = GTK_WIDGET(dialog);
    if (!gtk_widget_get_mapped(widget))
        return false;
    GtkTreeView* list = file_list(widget);
    return list != nullptr && gtk_tree_view_get_model(list) != nullptr &&
           gdk_window_get_cursor(gtk_widget_get_window(widget)) == nullptr;
}

bool chooser_holds(GtkFileChooser* chooser, gchar* (*read)(GtkFileChooser*), const fs::path& path) {
    gchar* held = read(chooser);
    const bool same = held != nullptr && path == held;
    g_free(held);
    return same;
}

// Waits until the chooser has taken what the test set (GTK takes a folder in the background)
// and has read the folder it then shows.
void wait_until_taken(GtkFileChooserDialog* dialog, const std::function<bool()>& taken) {
    EXPECT_TRUE(iterate_until([&] { return taken() && chooser_settled(dialog); },
                              sorvenda::testing::limits::slow_wait()))
        << "the chooser did not take the path and read its folder";
}

void press(GtkFileChooserDialog* dialog, GtkResponseType response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
}

// Asks on a worker thread; the main thread goes on serving the loop.
class Asking {
  public:
    explicit Asking(std::function<DialogAnswer()> ask)
        : worker_([this, ask = std::move(ask)] {
              thread_ = std::this_thread::get_id();
              answer_ = ask();
              done_ = true;
          }) {}
    ~Asking() {
        if (worker_.joinable())
            worker_.join();
    }
    bool done() const { return done_; }
    DialogAnswer answer() {
        EXPECT_TRUE(iterate_until([this] { return done(); }));
        worker_.join();
        EXPECT_NE(thread_, std::this_thread::get_id());
        return answer_;
    }

  private:
    std::atomic<bool> done_{false};
    std::thread::id thread_;
    DialogAnswer answer_ = std::nullopt;
    std::thread worker_;
};

class DialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "main");
        gtk_widget_show(window_);
        gtk_window_present(GTK_WINDOW(window_));
        active_ =
            iterate_until([this] { return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE; },
                          sorvenda::testing::limits::scaled(3s));
        std::printf("the test window %s the focus\n", active_ ? "has" : "does not have");
    }
    void TearDown() override { gtk_widget_destroy(window_); }

    // The dialog of the worker's call, shown while the worker still waits.
    GtkFileChooserDialog* wait_for_dialog(const Asking& asking) {
        GtkFileChooserDialog* dialog = nullptr;
        EXPECT_TRUE(iterate_until([&] { return (dialog = shown_chooser()) != nullptr; }));
        EXPECT_FALSE(asking.done());
        if (dialog != nullptr) {
            EXPECT_TRUE(iterate_until([&] { return chooser_settled(dialog); },
                                      sorvenda::testing::limits::slow_wait()))
                << "the chooser did not read its folder";
            // The window that had the focus when the dialog was asked for owns it.
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)),
                      active_ ? GTK_WINDOW(window_) : nullptr);
        }
        return dialog;
    }

    GtkWidget* window_ = nullptr;
    bool active_ = false;
    GtkFileDialogs dialogs_{base::Environment::process()};
    sorvenda::testing::TempDir dir_;
};

TEST_F(DialogsTest, TheSaveDialogSuggestsTheNameAndAnswersTheChosenPath) {
    const std::string suggested = "2026-11-14 1000 週次定例 議事録.md";
    Asking asking(
        [&] { return dialogs_.save_file_dialog(suggested, ports::ExportFormat::Markdown); });
    GtkFileChooserDialog* dialog = wait_for_dialog(asking);
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "ファイルに保存");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, suggested.c_str());
    g_free(name);
    ASSERT_NE(gtk_file_chooser_get_filter(chooser), nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(gtk_file_chooser_get_filter(chooser)),
                 "Markdown（*.md）");

    // The user keeps the name and picks the text type.
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    ASSERT_EQ(g_slist_length(filters), 2u);
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->next->data)),
                 "テキスト（*.txt）");
    gtk_file_chooser_set_filter(chooser, GTK_FILE_FILTER(filters->next->data));
    g_slist_free(filters);
    gtk_file_chooser_set_current_folder(chooser, dir_.path().c_str());
    wait_until_taken(dialog, [&] {
        return chooser_holds(chooser, gtk_file_chooser_get_current_folder, dir_.path());
    });
    gtk_file_chooser_set_current_name(chooser, suggested.c_str());
    press(dialog, GTK_RESPONSE_ACCEPT);
    auto answer = asking.answer();
    ASSERT_TRUE(answer) << answer.error().debug();
    EXPECT_EQ(*answer, dir_ / "2026-11-14 1000 週次定例 議事録.txt");
}

TEST_F(DialogsTest, CancellingEitherDialogChoosesNothing) {
    {
        Asking asking([&] { return dialogs_.save_file_dialog("a.md", ports::ExportFormat::Text); });
        GtkFileChooserDialog* dialog = wait_for_dialog(asking);
        ASSERT_NE(dialog, nullptr);
        EXPECT_STREQ(
            gtk_file_filter_get_name(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog))),
            "テキスト（*.txt）");
        press(dialog, GTK_RESPONSE_CANCEL);
        auto answer = asking.answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, std::nullopt);
    }
    iterate_until([] { return shown_chooser() == nullptr; });
    Asking asking([&] { return dialogs_.pick_folder_dialog(); });
    GtkFileChooserDialog* dialog = wait_for_dialog(asking);
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "自動保存フォルダの選択");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    press(dialog, GTK_RESPONSE_CANCEL);
    auto answer = asking.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(DialogsTest, TheFolderDialogAnswersTheChosenFolder) {
    fs::create_directories(dir_ / "保存先");
    Asking asking([&] { return dialogs_.pick_folder_dialog(); });
    GtkFileChooserDialog* dialog = wait_for_dialog(asking);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), (dir_ / "保存先").c_str()));
    wait_until_taken(dialog, [&] {
        return chooser_holds(GTK_FILE_CHOOSER(dialog), gtk_file_chooser_get_filename,
                             dir_ / "保存先");
    });
    press(dialog, GTK_RESPONSE_ACCEPT);
    auto answer = asking.answer();
    ASSERT_TRUE(answer) << answer.error().debug();
    EXPECT_EQ(*answer, dir_ / "保存先");
}

TEST_F(DialogsTest, AFolderWhoseNameIsNotUtf8IsRefused) {
    const fs::path folder = dir_ / "保存先\xff";
    fs::create_directories(folder);
    Asking asking([&] { return dialogs_.pick_folder_dialog(); });
    GtkFileChooserDialog* dialog = wait_for_dialog(asking);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), folder.c_str()));
    wait_until_taken(dialog, [&] {
        return chooser_holds(GTK_FILE_CHOOSER(dialog), gtk_file_chooser_get_filename, folder);
    });
    press(dialog, GTK_RESPONSE_ACCEPT);
    auto answer = asking.answer();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().failed_text(),
              "Invalid or incomplete multibyte or wide character (os error 84)");
}

TEST_F(DialogsTest, TheClipboardHoldsTheTextWithCrLfLineEnds) {
    DesktopClipboard clipboard;
    std::atomic<bool> done{false};
    std::expected<void, ports::WorkError> put;
    std::thread worker([&] {
        put = clipboard.put_text_on_clipboard("一行目\n二行目\r\n三行目\r\r\n");
        done = true;
    });
    ASSERT_TRUE(iterate_until([&] { return done.load(); }));
    worker.join();
    ASSERT_TRUE(put) << put.error().debug();
    // The bytes another program receives for UTF8_STRING; GTK's text readers would turn the line
    // ends back into LF.
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern_static_string("UTF8_STRING"));
    ASSERT_NE(data, nullptr);
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
    const std::string held(bytes, static_cast<std::size_t>(gtk_selection_data_get_length(data)));
    gtk_selection_data_free(data);
    EXPECT_EQ(held, "一行目\r\n二行目\r\n三行目\r\r\n");
}

}  // namespace
}  // namespace sorvenda::shell

int main(int argc, char** argv) {
    sorvenda::shell::claim_main_thread();
    gtk_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
