#include "shell/start_failure.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "shell/icon.h"

namespace sorvenda::shell {
namespace {

constexpr base::Logger kLog{"shell"};

}  // namespace

void report_start_failure(std::string_view cause) {
    kLog.error("{}: {}", kStartFailedText, cause);
    // The start may have failed before the toolkit was set up, or because it could not be.
    if (gdk_display_get_default() == nullptr && !gtk_init_check(nullptr, nullptr))
        return;
    const std::string primary(kStartFailedText);
    const std::string secondary(cause);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "%s", primary.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
    // The cause names files and commands the user may want to copy.
    GList* texts = gtk_container_get_children(
        GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
    for (GList* at = texts; at != nullptr; at = at->next) {
        if (GTK_IS_LABEL(at->data))
            gtk_label_set_selectable(GTK_LABEL(at->data), TRUE);
    }
    g_list_free(texts);
    GtkWidget* close = gtk_dialog_add_button(GTK_DIALOG(dialog), "閉じる", GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    // Focus on the button, not on a text shown all selected.
    gtk_widget_grab_focus(close);
    gtk_window_set_title(GTK_WINDOW(dialog), "ソルベダ");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    // In the toolkit's own words the alert would be called "Error" for a screen reader.
    atk_object_set_name(gtk_widget_get_accessible(dialog), primary.c_str());
    if (auto icon = application_icon_pixbuf())
        gtk_window_set_icon(GTK_WINDOW(dialog), icon.get());
    // A session that ends, or a stop sent to the program, closes it as the user would.
    std::vector<guint> sources;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        sources.push_back(g_unix_signal_add(
            signal_number,
            +[](gpointer shown) -> gboolean {
                gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CLOSE);
                return G_SOURCE_CONTINUE;
            },
            dialog));
    }
    gtk_dialog_run(GTK_DIALOG(dialog));
    for (guint source : sources)
        g_source_remove(source);
    gtk_widget_destroy(dialog);
    while (gtk_events_pending())
        gtk_main_iteration();
}

}  // namespace sorvenda::shell
