#include "client/shell/gtk/credential_dialog.h"

CredentialWindowController::CredentialWindowController() {
    dialog = gtk_dialog_new();
    g_object_ref_sink(dialog);
    gtk_window_set_title(GTK_WINDOW(dialog), "Authentication");
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", kCancel);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Always", kAlways);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", kOk);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kOk);

    GtkWidget* grid = gtk_grid_new();
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-password", GTK_ICON_SIZE_DIALOG);
    gtk_grid_attach(GTK_GRID(grid), icon, 0, 0, 1, 4);
    GtkWidget* title = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(title), "<b>Sign in</b>");
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_grid_attach(GTK_GRID(grid), title, 1, 0, 2, 1);
    message = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(message), 0);
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(message), 50);
    gtk_grid_attach(GTK_GRID(grid), message, 1, 1, 2, 1);
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new_with_mnemonic("_User name:"), 1, 2, 1, 1);
    usr = gtk_entry_new();
    gtk_entry_set_activates_default(GTK_ENTRY(usr), TRUE);
    gtk_grid_attach(GTK_GRID(grid), usr, 2, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new_with_mnemonic("_Password:"), 1, 3, 1, 1);
    pwd = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(pwd), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(pwd), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_activates_default(GTK_ENTRY(pwd), TRUE);
    gtk_grid_attach(GTK_GRID(grid), pwd, 2, 3, 1, 1);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
    gtk_widget_show_all(grid);

    g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), this);
    g_signal_connect(dialog, "delete-event", G_CALLBACK(OnDelete), this);
}

CredentialWindowController::~CredentialWindowController() {
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
}

void CredentialWindowController::Open(GtkWindow* parent, const std::string& text, Done then) {
    done = std::move(then);
    gtk_label_set_text(GTK_LABEL(message), text.c_str());
    // No earlier entry is ever shown.
    gtk_entry_set_text(GTK_ENTRY(usr), "");
    gtk_entry_set_text(GTK_ENTRY(pwd), "");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_widget_grab_focus(usr);
    open = true;
    gtk_window_present(GTK_WINDOW(dialog));
}

void CredentialWindowController::Press(int code) {
    gtk_dialog_response(GTK_DIALOG(dialog), code);
}

void CredentialWindowController::OnResponse(GtkDialog*, int response, gpointer data) {
    auto* self = static_cast<CredentialWindowController*>(data);
    if (!self->open) return;
    int code = response == kOk || response == kAlways ? response : kCancel;
    self->open = false;
    gtk_widget_hide(self->dialog);
    std::string user = gtk_entry_get_text(GTK_ENTRY(self->usr));
    std::string password = gtk_entry_get_text(GTK_ENTRY(self->pwd));
    Done then = std::move(self->done);
    self->done = nullptr;
    if (then) then(code, user, password);
}

gboolean CredentialWindowController::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<CredentialWindowController*>(data)->Press(kCancel);
    return TRUE;
}
