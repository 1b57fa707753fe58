#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

// The modal dialog that asks for a user name and a password for a web server: a message, two
// entries and three buttons. It knows nothing of web views or stored credentials.
class CredentialWindowController {
public:
    static constexpr int kCancel = 0, kOk = 1, kAlways = 1002;
    using Done = std::function<void(int code, const std::string& user, const std::string& password)>;

    CredentialWindowController();
    ~CredentialWindowController();
    CredentialWindowController(const CredentialWindowController&) = delete;
    CredentialWindowController& operator=(const CredentialWindowController&) = delete;

    // Shows the dialog modal for parent with text; both entries start empty. done runs once, on
    // the main loop, after a button (or closing the window: Cancel) ended it.
    void Open(GtkWindow* parent, const std::string& text, Done done);
    bool IsOpen() const { return open; }

    // The widgets, for the code that drives the dialog (tests, accessibility).
    GtkWidget* Window() const { return dialog; }
    GtkEntry* User() const { return GTK_ENTRY(usr); }
    GtkEntry* Password() const { return GTK_ENTRY(pwd); }
    GtkLabel* Message() const { return GTK_LABEL(message); }
    // Ends the dialog as that button does.
    void Press(int code);

private:
    static void OnResponse(GtkDialog* dialog, int response, gpointer self);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);

    GtkWidget* dialog = nullptr;
    GtkWidget* message = nullptr;
    GtkWidget* usr = nullptr;
    GtkWidget* pwd = nullptr;
    bool open = false;
    Done done;
};
