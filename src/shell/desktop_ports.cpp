#include "shell/desktop_ports.h"

#include <gtk/gtk.h>
#include <keybinder.h>

#include <fmt/format.h>

#include "app/bookmarks.h"
#include "audio_import/audio_picker.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"

namespace sorvenda::shell {

struct BookmarkHotKey::State {
    // Weak: the core holds this port, and the registry holds the core.
    std::weak_ptr<const app::CoreRegistry> registry;
    bool bound = false;  // main thread only
};

namespace {

void on_bookmark_keys(const char*, void* data) {
    auto* state = static_cast<BookmarkHotKey::State*>(data);
    // keybinder reports presses only.
    if (auto registry = state->registry.lock())
        app::bookmark_from_shortcut(registry, app::ShortcutKeyState::Pressed);
}

}  // namespace

BookmarkHotKey::BookmarkHotKey(std::shared_ptr<const app::CoreRegistry> registry)
    : state_(std::make_shared<State>()) {
    state_->registry = std::move(registry);
}

BookmarkHotKey::~BookmarkHotKey() {
    if (on_main_thread() && state_->bound)
        keybinder_unbind(kBookmarkKeys, on_bookmark_keys);
}

std::expected<void, ports::WorkError> BookmarkHotKey::register_shortcut() {
    auto state = state_;
    const bool bound = run_on_main([state] {
        if (state->bound)
            return true;
        state->bound = keybinder_bind(kBookmarkKeys, on_bookmark_keys, state.get()) != 0;
        return state->bound;
    });
    if (!bound) {
        return std::unexpected(ports::WorkError::failed(
            "キーの組み合わせ Ctrl+Alt+B を登録できません（ほかのアプリが使っているか、この画面環境では使えません）"));
    }
    return {};
}

void BookmarkHotKey::unregister_shortcut() {
    auto state = state_;
    run_on_main([state] {
        if (!state->bound)
            return;
        keybinder_unbind(kBookmarkKeys, on_bookmark_keys);
        state->bound = false;
    });
}

std::expected<std::optional<std::filesystem::path>, ports::WorkError>
GtkFileDialogs::save_file_dialog(std::string_view, ports::ExportFormat) {
    return std::unexpected(ports::WorkError::not_ready());
}

std::expected<std::optional<std::filesystem::path>, ports::WorkError>
GtkFileDialogs::pick_folder_dialog() {
    return std::unexpected(ports::WorkError::not_ready());
}

namespace {

// The application's window that has the focus, as the dialog's owner; none otherwise.
GtkWindow* dialog_owner_window() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* owner = nullptr;
    for (GList* it = windows; it != nullptr; it = it->next) {
        auto* window = GTK_WINDOW(it->data);
        if (gtk_window_is_active(window)) {
            owner = window;
            break;
        }
    }
    g_list_free(windows);
    return owner;
}

std::optional<std::filesystem::path> show_audio_dialog() {
    auto dialog = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        std::string(audio_import::kAudioDialogTitle).c_str(), dialog_owner_window(),
        GTK_FILE_CHOOSER_ACTION_OPEN, "開く", "キャンセル"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_local_only(chooser, TRUE);
    bool first = true;
    for (const auto& entry : audio_import::kAudioDialogFilters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, std::string(entry.name).c_str());
        std::string_view patterns = entry.patterns;
        while (!patterns.empty()) {
            const auto end = patterns.find(';');
            std::string pattern(patterns.substr(0, end));
            // "*.*" means every file; on Linux names need no dot.
            if (pattern == "*.*")
                pattern = "*";
            gtk_file_filter_add_pattern(filter, pattern.c_str());
            patterns =
                end == std::string_view::npos ? std::string_view{} : patterns.substr(end + 1);
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        if (first)
            gtk_file_chooser_set_filter(chooser, filter);
        first = false;
    }
    std::optional<std::filesystem::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    return chosen;
}

}  // namespace

std::expected<std::optional<std::filesystem::path>, ports::WorkError>
GtkFileDialogs::choose_audio_file() {
    return audio_import::choose_audio_file(
        env_, []() -> std::expected<std::optional<std::filesystem::path>, ports::WorkError> {
            return run_on_main(show_audio_dialog);
        });
}

}  // namespace sorvenda::shell
