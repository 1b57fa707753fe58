#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The remembered geometry of the web windows under their titles, the app windows the web client
// reported as opened, and the windows registered for focus and docking. Toolkit-free: a window is
// an opaque handle that its owner unregisters when it goes. Main thread only.
namespace webshell {

inline constexpr const char* kMainTitle = "quorvalinde tabulo";

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct AppLocationSize {
    std::string title;
    Rect rect;
    void* window = nullptr;
    float contentHeight = 0;
    // False for a window registered before any geometry was known: such a record is neither applied
    // nor stored (its rectangle is only a stand-in).
    bool placed = true;
};

struct OpenedWindowApp {
    std::string app, title;
};

// "(3) quorvalinde tabulo" -> "quorvalinde tabulo"; anything else unchanged.
std::string NormaliseTitle(const std::string& title);
// Runs of spaces become one; spaces at both ends go.
std::string ReduceTitle(const std::string& title);

class AppLayout {
public:
    using Log = std::function<void(const std::string&)>;
    explicit AppLayout(Log log) : log(std::move(log)) {}

    // The stored JSON text; elements missing a member are skipped, a text that does not decode loads nothing.
    void Load(const std::optional<std::string>& stored);
    // The JSON text of every record.
    std::string Save() const;

    Rect Get(const std::string& title, bool docking, const Rect& fallback) const;
    // True when the layout changed (the caller stores Save()).
    bool Set(const std::string& title, const Rect& rect, bool popUp);
    void SetWindow(const std::string& title, void* window);
    void* GetWindow(const std::string& title) const;
    // A window that went: no record holds it any more.
    void ForgetWindow(void* window);
    void UpdateContentHeight(void* window, float contentHeight);

    void AppWindowOpened(const std::string& app, const std::string& title);
    bool IsAppWindowOpened(const std::string& title) const;
    // The window to bring to the front for a title (the reduced title as the second try).
    void* FocusWindow(const std::string& app, const std::string& title) const;

    const std::vector<AppLocationSize>& Records() const { return apps; }
    const std::vector<OpenedWindowApp>& Opened() const { return opened; }

private:
    Log log;
    std::vector<AppLocationSize> apps;
    std::vector<OpenedWindowApp> opened;
};

// Docking: the main window's rectangle at an edge of the work area (mode 1 left, else right).
Rect DockedRect(int mode, const Rect& workArea, double windowWidth);

} // namespace webshell
