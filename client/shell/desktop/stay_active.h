#pragma once

// The application's activity on the desktop (GTK, main thread): whether one of its windows has the
// focus, and closing the main window with the choice to stay active for incoming calls, the windows
// then hidden and a tray item (StatusNotifierItem) with "Show" and "Quit" where a tray host runs, and
// minimised where none does.

#include <gtk/gtk.h>

#include <functional>
#include <set>
#include <string>

#include "client/shell/bridge/ios_forms_ui.h"

typedef struct _AppIndicator AppIndicator;

namespace desktop {

// Active: one of the watched windows (the application's, and any added) has the focus. changed runs
// once per change, once the focus has stayed SETTLE_MS (moving between our own windows is no change).
class WindowActivity {
public:
    static constexpr unsigned SETTLE_MS = 200;
    WindowActivity(GtkApplication* app, std::function<void(bool active)> changed);
    ~WindowActivity();
    WindowActivity(const WindowActivity&) = delete;
    WindowActivity& operator=(const WindowActivity&) = delete;

    void Watch(GtkWindow* window);
    bool Active() const { return active; }

private:
    static void OnAdded(GtkApplication*, GtkWindow* window, gpointer data);
    static void OnNotify(GObject*, GParamSpec*, gpointer data);
    static void OnGone(gpointer data, GObject* window);
    void Schedule();
    void Settle();

    GtkApplication* app;
    std::function<void(bool)> changed;
    std::set<GtkWindow*> windows;
    gulong addedHandler = 0;
    guint settle = 0;
    bool active = false;
};

class StayActive {
public:
    struct Parts {
        IOSForms* forms = nullptr;
        // The dialog's parent (none: none).
        std::function<GtkWindow*()> parent;
        std::function<void()> hideWindows;
        // Where no tray host runs, a hidden window could not be had back: it is minimised instead.
        std::function<void()> iconifyWindows;
        std::function<void()> showWindows; // shows and presents
        // "No": the window closes, the application ends; the tray's "Quit".
        std::function<void()> close;
        std::function<void()> quit;
        std::string icon = "com.quorvalinde.tabulo";
        std::function<void(const std::string&)> log;
    };
    explicit StayActive(Parts parts);
    ~StayActive();
    StayActive(const StayActive&) = delete;
    StayActive& operator=(const StayActive&) = delete;

    // The stored choices (settings), unless the user answered in this run.
    void Seed(bool activeAfterClose, bool asked);
    // Closing the main window: true when the window stays (the question is up, or the application
    // stays active with its windows hidden).
    bool HideApplication();
    // The windows back in front, the tray item gone.
    void UnhideApplication();

    bool Hidden() const { return hidden; }
    bool ActiveAfterClose() const { return activeAfterClose; }
    bool Asked() const { return asked; }
    GtkWidget* Question() const { return question; }
    AppIndicator* Tray() const { return tray; }

private:
    void Answer(bool yes, bool doNotAskAgain);
    void Prohibit();
    // Whether a tray host is registered with the session's StatusNotifierWatcher.
    bool TrayHostRuns();
    void Log(const std::string& line) const {
        if (parts.log) parts.log(line);
    }
    static void OnResponse(GtkDialog* dialog, int response, gpointer data);

    Parts parts;
    bool activeAfterClose = false, asked = false, answered = false, hidden = false;
    GtkWidget* question = nullptr;
    GtkWidget* doNotAsk = nullptr;
    AppIndicator* tray = nullptr;
    GtkWidget* menu = nullptr;
    // The session bus, held while the tray item lives (see Prohibit).
    GDBusConnection* session = nullptr;
};

// A toast: a modal message over parent with the text and "OK"; returns at once, the dialog goes
// when the user closes it.
GtkWidget* show_toast(GtkWindow* parent, const std::string& text);

} // namespace desktop
