#include "client/shell/desktop/stay_active.h"

#include <libayatana-appindicator/app-indicator.h>

namespace desktop {

WindowActivity::WindowActivity(GtkApplication* application, std::function<void(bool)> fn)
    : app(application), changed(std::move(fn)) {
    if (!app) return;
    addedHandler = g_signal_connect(app, "window-added", G_CALLBACK(OnAdded), this);
    for (GList* w = gtk_application_get_windows(app); w; w = w->next) Watch(GTK_WINDOW(w->data));
}

WindowActivity::~WindowActivity() {
    if (addedHandler) g_signal_handler_disconnect(app, addedHandler);
    for (GtkWindow* w : windows) {
        g_signal_handlers_disconnect_by_data(w, this);
        g_object_weak_unref(G_OBJECT(w), OnGone, this);
    }
    if (settle) g_source_remove(settle);
}

void WindowActivity::Watch(GtkWindow* window) {
    if (!window || !windows.insert(window).second) return;
    g_signal_connect(window, "notify::is-active", G_CALLBACK(OnNotify), this);
    g_object_weak_ref(G_OBJECT(window), OnGone, this);
    Schedule();
}

void WindowActivity::OnAdded(GtkApplication*, GtkWindow* window, gpointer data) {
    static_cast<WindowActivity*>(data)->Watch(window);
}

void WindowActivity::OnNotify(GObject*, GParamSpec*, gpointer data) {
    static_cast<WindowActivity*>(data)->Schedule();
}

void WindowActivity::OnGone(gpointer data, GObject* window) {
    auto* self = static_cast<WindowActivity*>(data);
    self->windows.erase(reinterpret_cast<GtkWindow*>(window));
    self->Schedule();
}

void WindowActivity::Schedule() {
    // Focus moving from one of our windows to another passes through "none active", often in two
    // steps of the window manager: what holds SETTLE_MS after the last change counts.
    if (settle) g_source_remove(settle);
    settle = g_timeout_add(
        SETTLE_MS,
        +[](gpointer data) {
            auto* self = static_cast<WindowActivity*>(data);
            self->settle = 0;
            self->Settle();
            return gboolean(G_SOURCE_REMOVE);
        },
        this);
}

void WindowActivity::Settle() {
    bool now = false;
    for (GtkWindow* w : windows)
        if (gtk_window_is_active(w)) now = true;
    if (now == active) return;
    active = now;
    if (changed) changed(active);
}

StayActive::StayActive(Parts p) : parts(std::move(p)) {}

StayActive::~StayActive() {
    if (question) {
        g_signal_handlers_disconnect_by_data(question, this);
        gtk_widget_destroy(question);
    }
    if (tray) g_object_unref(tray);
    if (menu) gtk_widget_destroy(menu);
    if (session) g_object_unref(session);
}

void StayActive::Seed(bool after, bool wasAsked) {
    if (answered) return;
    activeAfterClose = after;
    asked = wasAsked;
}

bool StayActive::HideApplication() {
    if (question) {
        gtk_window_present(GTK_WINDOW(question));
        return true;
    }
    if (!asked) {
        GtkWindow* parent = parts.parent ? parts.parent() : nullptr;
        question = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                                          "%s", "Stay active ?");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s",
                                                 "Stay active for incoming calls ?");
        gtk_dialog_add_button(GTK_DIALOG(question), "No", GTK_RESPONSE_NO);
        gtk_dialog_add_button(GTK_DIALOG(question), "Yes", GTK_RESPONSE_YES);
        doNotAsk = gtk_check_button_new_with_label("Do not ask again");
        gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(question))), doNotAsk);
        gtk_widget_show(doNotAsk);
        gtk_window_set_title(GTK_WINDOW(question), "Stay active ?");
        gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_NO);
        gtk_window_set_modal(GTK_WINDOW(question), TRUE);
        g_signal_connect(question, "response", G_CALLBACK(OnResponse), this);
        // the parent window going takes the question with it
        g_signal_connect(question, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* self = static_cast<StayActive*>(data);
                             self->question = nullptr;
                             self->doNotAsk = nullptr;
                         }),
                         this);
        gtk_widget_show(question);
        // the answer comes with the response; the window stays until then
        return true;
    }
    if (activeAfterClose) Prohibit();
    return activeAfterClose;
}

void StayActive::OnResponse(GtkDialog* dialog, int response, gpointer data) {
    auto* self = static_cast<StayActive*>(data);
    const bool box = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->doNotAsk));
    g_signal_handlers_disconnect_by_data(dialog, self);
    self->question = nullptr;
    self->doNotAsk = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    self->Answer(response == GTK_RESPONSE_YES, box);
}

void StayActive::Answer(bool yes, bool doNotAskAgain) {
    answered = true;
    activeAfterClose = yes;
    asked = doNotAskAgain;
    if (parts.forms) {
        parts.forms->EventCommand("PHONE/ACTIVE-AFTER-CLOSE", yes ? "1" : "0");
        parts.forms->EventCommand("PHONE/ACTIVE-AFTER-CLOSE-ASKED", doNotAskAgain ? "1" : "0");
    }
    if (activeAfterClose)
        Prohibit();
    else if (parts.close)
        parts.close();
}

bool StayActive::TrayHostRuns() {
    if (!session) session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

void StayActive::Prohibit() {
    // The indicator library connects to the session bus on its own, and when the tray host's name is
    // seen before that connection is made it never registers the item: so the connection is made
    // first (at once where the program already holds it) and kept.
    if (!TrayHostRuns()) {
        Log("no tray host: the windows are minimised");
        if (parts.iconifyWindows) parts.iconifyWindows();
        return;
    }
    if (!hidden) Log("NSApplicationActivationPolicyProhibited");
    hidden = true;
    if (parts.hideWindows) parts.hideWindows();
    if (!tray) {
        tray = app_indicator_new(parts.icon.c_str(), parts.icon.c_str(), APP_INDICATOR_CATEGORY_COMMUNICATIONS);
        app_indicator_set_title(tray, "tabulo");
        menu = gtk_menu_new();
        g_object_ref_sink(menu);
        GtkWidget* show = gtk_menu_item_new_with_label("Show");
        GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
        g_signal_connect(show, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             static_cast<StayActive*>(data)->UnhideApplication();
                         }),
                         this);
        g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             auto* self = static_cast<StayActive*>(data);
                             if (self->parts.quit) self->parts.quit();
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
        gtk_widget_show_all(menu);
        app_indicator_set_menu(tray, GTK_MENU(menu));
    }
    app_indicator_set_status(tray, APP_INDICATOR_STATUS_ACTIVE);
}

void StayActive::UnhideApplication() {
    if (hidden) {
        Log("NSApplicationActivationPolicyRegular");
        hidden = false;
        if (tray) app_indicator_set_status(tray, APP_INDICATOR_STATUS_PASSIVE);
    }
    if (parts.showWindows) parts.showWindows();
}

GtkWidget* show_toast(GtkWindow* parent, const std::string& text) {
    GtkWidget* toast = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                              "%s", text.c_str());
    gtk_window_set_modal(GTK_WINDOW(toast), TRUE);
    g_signal_connect(toast, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(toast);
    return toast;
}

} // namespace desktop
