/*
 * Answers a page's request for files with a GTK open dialog. The signal handler only takes
 * references and queues open_dialog, which runs on a later turn of the loop; on_chosen then hands
 * the chosen names to WebKit or cancels the request. Each request reaches one of those two ends,
 * after which its reference is dropped.
 */
#include "shell/gtk/file_chooser.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

namespace zonvo {

namespace {

// Both pointers carry a reference of their own. open_dialog drops the view's and passes the
// request's on to on_chosen.
struct Request {
    WebKitFileChooserRequest* request;
    GtkWidget* view;
};

void on_chosen(GtkDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<WebKitFileChooserRequest*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        std::vector<const char*> files;
        for (GSList* n = names; n; n = n->next) files.push_back(static_cast<const char*>(n->data));
        // WebKit expects a null-terminated array. The strings still belong to the list, which is
        // therefore freed only after the call.
        files.push_back(nullptr);
        webkit_file_chooser_request_select_files(request, files.data());
        g_slist_free_full(names, g_free);
    } else {
        webkit_file_chooser_request_cancel(request);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    g_object_unref(request);
}

gboolean open_dialog(gpointer data) {
    auto* asked = static_cast<Request*>(data);
    WebKitFileChooserRequest* request = asked->request;
    GtkWidget* top = gtk_widget_get_toplevel(asked->view);
    g_object_unref(asked->view);
    delete asked;

    bool multiple = webkit_file_chooser_request_get_select_multiple(request);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        multiple ? "Select Files" : "Select File", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
        GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // There is no filter when the page names no accepted types; the dialog then lists all files.
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
        gtk_file_chooser_set_filter(chooser, filter);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    g_signal_connect(dialog, "response", G_CALLBACK(on_chosen), request);
    gtk_window_present(GTK_WINDOW(dialog));
    return G_SOURCE_REMOVE;
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
    g_idle_add(open_dialog, new Request{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)),
                                        GTK_WIDGET(g_object_ref(view))});
    // TRUE claims the request, so WebKit's default chooser does not open as well.
    return TRUE;
}

}  // namespace

void choose_files_in_a_dialog(WebKitWebView* view) {
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

}  // namespace zonvo
