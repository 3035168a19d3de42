/*
 * Lets the user pick the place of each download that a web context starts. on_download_started
 * hooks every new download; WebKit then asks for a destination, on_decide_destination opens a
 * dialog without waiting for it, and on_save_chosen later gives the download its destination or
 * cancels it. A reference taken with the dialog keeps the download alive between those two steps.
 */
#include "shell/gtk/downloads.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "core/logging.h"

namespace zonvo {

namespace {

constexpr const char* kTarget = "zonvo_lib::shell";

// The download folder is used only if it is configured and exists; otherwise the dialog starts in
// the home folder.
std::string first_folder() {
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
    return g_get_home_dir();
}

void on_failed(WebKitDownload*, GError* error, gpointer) {
    // A save dialog the user cancelled ends the download this way too; that is no failure.
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        return;
    log_warn(kTarget, "Failed to save a file",
             {log_display("error", error ? error->message : "unknown")});
}

void on_save_chosen(GtkDialog* dialog, gint response, gpointer data) {
    auto* download = static_cast<WebKitDownload*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        char* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog));
        // The dialog has already asked before replacing a file.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, uri);
        g_free(uri);
    } else {
        // Every answer but Save ends here, closing the dialog's window included.
        webkit_download_cancel(download);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Gives back the reference taken when this handler was connected.
    g_object_unref(download);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested_name, gpointer) {
    // A download without a view, or a view outside a window, gets a dialog without a parent.
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GtkWindow* parent = top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, first_folder().c_str());
    gtk_file_chooser_set_current_name(chooser, suggested_name ? suggested_name : "");
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    // The download waits until the user has answered (or cancels it then).
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_chosen), g_object_ref(download));
    gtk_window_present(GTK_WINDOW(dialog));
    // TRUE tells WebKit that the destination is being dealt with here, so its default handling
    // does not run.
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void save_downloads_where_the_user_chooses(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace zonvo
