/*
 * Connects the desktop service ports to keybinder, GTK's file choosers and its clipboard. Short
 * jobs go through run_on_main, while dialogs go through show_dialog, which blocks a worker thread
 * on a future until the user responds. Each dialog pairs a make function, which builds the
 * chooser, with a read function, which takes the answer off it while it still exists. A cancelled
 * dialog comes back as an empty optional, apart from a WorkError. The saved path may then get
 * another extension to match the file type picked in the dialog.
 */
#include "shell/desktop_ports.h"

#include <gtk/gtk.h>
#include <keybinder.h>

#include <fmt/format.h>

#include <future>
#include <system_error>
#include <utility>

#include "app/bookmarks.h"
#include "audio_import/audio_picker.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"

namespace sorvenda::shell {

// keybinder gets the raw address of this object as callback data, so it lives on the heap and must
// outlast the binding. Jobs sent to the main thread hold a shared pointer to it.
struct BookmarkHotKey::State {
    // Weak: the core holds this port, and the registry holds the core.
    std::weak_ptr<const app::CoreRegistry> registry;
    bool bound = false;  // main thread only
};

namespace {

// The locked pointer keeps the registry alive for the whole call; a press that arrives after the
// registry has gone does nothing.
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
        // A repeated registration succeeds without binding the keys a second time.
        if (state->bound)
            return true;
        // A failed bind leaves the flag false, so a later call can try again and unregistering has
        // nothing to undo.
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
        // Unregistering twice, or after a failed registration, does nothing.
        if (!state->bound)
            return;
        keybinder_unbind(kBookmarkKeys, on_bookmark_keys);
        // Cleared so that the destructor does not unbind again and register_shortcut can bind
        // anew.
        state->bound = false;
    });
}

namespace {

// The application's window that has the focus, as the dialog's owner; none otherwise.
GtkWindow* dialog_owner_window() {
    // The list belongs to the caller but the windows in it do not, so only the list is freed and
    // the returned window is borrowed.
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

// Builds one GTK filter for each entry of kAudioDialogFilters; the first entry is the one selected
// when the dialog opens.
GObjectPtr<GtkFileChooserNative> make_audio_dialog() {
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
        // Splits the pattern list at semicolons: "*.wav;*.mp3" gives "*.wav" (end is 5), then the
        // rest from index 6. No semicolon is left there, so "*.mp3" is taken whole and the loop
        // ends.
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
    return dialog;
}

// The file type comes from the selected filter, not from the name, so the two may disagree until
// follow_picked_format has looked at them.
struct SaveChoice {
    std::filesystem::path path;
    ports::ExportFormat picked = ports::ExportFormat::Markdown;
};

// One dialog shown on the main loop: the caller's thread waits for the user's answer, which the
// "response" handler reads off the chooser before the dialog goes.
template <class Answer, class Read>
struct DialogRun {
    // Holds the reference that keeps the native dialog alive while it is shown, since showing it
    // does not.
    GObjectPtr<GtkFileChooserNative> dialog;
    Read read;
    std::promise<std::optional<Answer>> answer;

    static void on_response(GtkNativeDialog*, gint response, gpointer data) {
        // Takes ownership back from the signal connection: the run, its dialog reference and its
        // promise go at the end of this handler, on the main thread.
        std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
        std::optional<Answer> chosen;
        // Any response other than accept, such as cancelling or closing, leaves the answer empty.
        if (response == GTK_RESPONSE_ACCEPT)
            chosen = run->read(GTK_FILE_CHOOSER(run->dialog.get()));
        run->answer.set_value(std::move(chosen));
    }
};

// Answer is named by the caller; Make and Read are deduced. Both run on the main thread whichever
// thread calls, and the main loop must keep running until the user has answered.
template <class Answer, class Make, class Read>
std::optional<Answer> show_dialog(Make make, Read read) {
    using Run = DialogRun<Answer, Read>;
    if (on_main_thread()) {
        // Only a caller on the main thread itself has no loop to wait on.
        auto dialog = make();
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT)
            return std::nullopt;
        return read(GTK_FILE_CHOOSER(dialog.get()));
    }
    // Owned by nobody here: on_response deletes it once the answer is known.
    auto* run = new Run{{}, std::move(read), {}};
    // The future is taken before posting, because the run may already be deleted by the time this
    // thread continues.
    auto answer = run->answer.get_future();
    post_to_main([run, make = std::move(make)]() mutable {
        run->dialog = make();
        g_signal_connect(run->dialog.get(), "response", G_CALLBACK(Run::on_response), run);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(run->dialog.get()));
    });
    return answer.get();
}

// GTK returns a newly allocated string, or null when no file is chosen; it is copied into the path
// before being freed.
std::optional<std::filesystem::path> chosen_file(GtkFileChooser* chooser) {
    char* name = gtk_file_chooser_get_filename(chooser);
    if (name == nullptr)
        return std::nullopt;
    std::filesystem::path path(name);
    g_free(name);
    return path;
}

// The returned filter is borrowed: it stays valid as long as the chooser holds it.
GtkFileFilter* add_filter(GtkFileChooser* chooser, const char* name, const char* pattern) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name);
    gtk_file_filter_add_pattern(filter, pattern);
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    return filter;
}

GObjectPtr<GtkFileChooserNative> make_save_dialog(const std::string& suggested_name,
                                                  ports::ExportFormat format) {
    auto dialog = GObjectPtr<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(std::string(kSaveDialogTitle).c_str(), dialog_owner_window(),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "キャンセル"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // GTK asks about the name as the user entered it. A name changed afterwards has not been
    // confirmed, hence the existence check in follow_picked_format.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    GtkFileFilter* markdown = add_filter(chooser, "Markdown（*.md）", "*.md");
    GtkFileFilter* text = add_filter(chooser, "テキスト（*.txt）", "*.txt");
    gtk_file_chooser_set_filter(chooser, format == ports::ExportFormat::Text ? text : markdown);
    // Remembers which filter means text, so that read_save_choice can recognise it by pointer,
    // whatever its label says.
    g_object_set_data(G_OBJECT(dialog.get()), "sorvenda-text-filter", text);
    gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
    return dialog;
}

std::optional<SaveChoice> read_save_choice(GtkFileChooser* chooser) {
    auto path = chosen_file(chooser);
    if (!path)
        return std::nullopt;
    // Any filter but the stored one, or none at all, counts as Markdown.
    const bool text = gtk_file_chooser_get_filter(chooser) ==
                      g_object_get_data(G_OBJECT(chooser), "sorvenda-text-filter");
    return SaveChoice{std::move(*path),
                      text ? ports::ExportFormat::Text : ports::ExportFormat::Markdown};
}

GObjectPtr<GtkFileChooserNative> make_folder_dialog() {
    auto dialog = GObjectPtr<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(std::string(kFolderDialogTitle).c_str(), dialog_owner_window(),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "選択", "キャンセル"));
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog.get()), TRUE);
    return dialog;
}

std::string_view extension_of(ports::ExportFormat format) {
    return format == ports::ExportFormat::Text ? ".txt" : ".md";
}

}  // namespace

std::string clipboard_line_ends(std::string_view text) {
    std::string out;
    // Room for some added CRs; a text with more line ends simply makes the string grow.
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "a\r\nb\nc" becomes "a\r\nb\r\nc": the first CR is dropped here and written again with
        // its LF, so existing pairs are not doubled.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;  // the LF that follows writes the pair
        if (text[i] == '\n')
            out += '\r';
        out += text[i];
    }
    return out;
}

std::filesystem::path follow_picked_format(const std::filesystem::path& chosen,
                                           std::string_view suggested_name,
                                           ports::ExportFormat suggested,
                                           ports::ExportFormat picked) {
    // With "notes.md" suggested as Markdown and the text type picked, an untouched name becomes
    // "notes.txt". "memo" becomes "memo.txt", while an edited "memo.md" stays as typed.
    const bool unedited = chosen.filename() == std::filesystem::path(suggested_name);
    const bool no_extension = !chosen.has_extension();
    if (!(unedited && picked != suggested) && !no_extension)
        return chosen;
    auto followed = chosen;
    followed.replace_extension(extension_of(picked));
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as taken. A status that
    // cannot be read is not not_found either, and the chosen path is kept.
    if (std::filesystem::symlink_status(followed, ec).type() !=
        std::filesystem::file_type::not_found)
        return chosen;
    return followed;
}

std::expected<std::optional<std::filesystem::path>, ports::WorkError>
GtkFileDialogs::save_file_dialog(std::string_view suggested_name, ports::ExportFormat format) {
    const std::string name(suggested_name);
    auto choice = show_dialog<SaveChoice>([name, format] { return make_save_dialog(name, format); },
                                          read_save_choice);
    // Cancelling is a success without a path, not an error.
    if (!choice)
        return std::nullopt;
    if (auto checked = ports::refuse_path_not_unicode(choice->path); !checked)
        return checked;
    return follow_picked_format(choice->path, suggested_name, format, choice->picked);
}

std::expected<std::optional<std::filesystem::path>, ports::WorkError>
GtkFileDialogs::pick_folder_dialog() {
    return ports::refuse_path_not_unicode(
        show_dialog<std::filesystem::path>(make_folder_dialog, chosen_file));
}

std::expected<void, ports::WorkError> DesktopClipboard::put_text_on_clipboard(
    std::string_view text) {
    // The job may capture this by reference because run_on_main returns only after the job has
    // run.
    const std::string converted = clipboard_line_ends(text);
    const bool put = run_on_main([&converted] {
        if (gdk_display_get_default() == nullptr)
            return false;
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (clipboard == nullptr)
            return false;
        // GTK copies the text, so the converted string can go once this returns.
        gtk_clipboard_set_text(clipboard, converted.data(), static_cast<gint>(converted.size()));
        return true;
    });
    if (!put)
        return std::unexpected(ports::WorkError::failed("クリップボードを開けませんでした"));
    return {};
}

std::expected<std::optional<std::filesystem::path>, ports::WorkError>
GtkFileDialogs::choose_audio_file() {
    // The dialog is passed as a callback, so it is built only if the picker calls it.
    return audio_import::choose_audio_file(
        env_, []() -> std::expected<std::optional<std::filesystem::path>, ports::WorkError> {
            return ports::refuse_path_not_unicode(
                show_dialog<std::filesystem::path>(make_audio_dialog, chosen_file));
        });
}

}  // namespace sorvenda::shell
