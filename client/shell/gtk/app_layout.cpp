#include "client/shell/gtk/app_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "client/shell/bridge/json_io_adapter.h"
#include "client/shell/gtk/web_policy.h"

namespace webshell {
namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

std::string IntText(double v) {
    // Truncated toward zero into 32 bits; out-of-range values are clamped rather than undefined.
    double t = std::trunc(v);
    if (!(t >= INT32_MIN)) t = INT32_MIN;
    if (t > INT32_MAX) t = INT32_MAX;
    return std::to_string(int32_t(t));
}

} // namespace

std::string NormaliseTitle(const std::string& title) {
    std::string tail = std::string(") ") + kMainTitle;
    if (!title.empty() && title[0] == '(' && EndsWith(title, tail)) return kMainTitle;
    return title;
}

std::string ReduceTitle(const std::string& title) {
    std::string out;
    for (char c : title) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void AppLayout::Load(const std::optional<std::string>& stored) {
    if (!stored) return;
    log("appLocSize=(" + *stored + ")");
    JsonIo json;
    if (!json.Decode(*stored) || json.Index() == 0) return;
    uint16_t root = 0;
    if (json.At(root).type != JsonIo::OBJECT) return;
    uint16_t array = json.GetArray(root, "apps");
    if (array == JsonIo::NONE || array == 0) return;
    for (uint16_t item = json.GetFirst(JsonIo::OBJECT, array); item != JsonIo::NONE;
         item = json.GetNext(JsonIo::OBJECT, array, item)) {
        auto title = json.GetString(item, "title");
        auto x = json.GetString(item, "locX"), y = json.GetString(item, "locY");
        auto w = json.GetString(item, "sizeX"), h = json.GetString(item, "sizeY");
        if (!title || !x || !y || !w || !h) continue;
        Rect r{float(std::strtof(x->c_str(), nullptr)), float(std::strtof(y->c_str(), nullptr)),
               float(std::strtof(w->c_str(), nullptr)), float(std::strtof(h->c_str(), nullptr))};
        apps.push_back({*title, r, nullptr, 0});
        log(Format("Add App %s Rect(%s,%s %s,%s) Rect(%f,%f %f,%f)", title->c_str(), x->c_str(), y->c_str(), w->c_str(),
                   h->c_str(), r.x, r.y, r.width, r.height));
    }
}

std::string AppLayout::Save() const {
    JsonIo json;
    uint16_t root = json.AddObject(JsonIo::NONE, std::nullopt);
    uint16_t array = json.AddArray(root, "apps");
    for (const AppLocationSize& a : apps) {
        if (!a.placed) continue;
        uint16_t item = json.AddObject(array, std::nullopt);
        json.AddString(item, "title", a.title);
        json.AddString(item, "locX", IntText(a.rect.x));
        json.AddString(item, "locY", IntText(a.rect.y));
        json.AddString(item, "sizeX", IntText(a.rect.width));
        json.AddString(item, "sizeY", IntText(a.rect.height));
    }
    std::string text;
    size_t capacity = 128;
    for (const AppLocationSize& a : apps) capacity += a.title.size() + 197;
    text.reserve(capacity);
    json.Encode(text);
    return text;
}

Rect AppLayout::Get(const std::string& rawTitle, bool docking, const Rect& fallback) const {
    std::string title = NormaliseTitle(rawTitle);
    log("getAppLocationSize title=(" + title + ")");
    for (const AppLocationSize& a : apps) {
        if (a.title != title) continue;
        log(Format("getAppLocationSize found (%s) == (%s) Rect(%f,%f %f,%f) docking=%i", a.title.c_str(), title.c_str(),
                   a.rect.x, a.rect.y, a.rect.width, a.rect.height, int(docking)));
        Rect r = a.placed ? a.rect : fallback;
        if (docking && a.contentHeight != 0) r.height = a.contentHeight;
        return r;
    }
    return fallback;
}

bool AppLayout::Set(const std::string& rawTitle, const Rect& rect, bool popUp) {
    if (rawTitle.empty()) return false;
    std::string title = rawTitle;
    std::optional<size_t> openedAt;
    if (!popUp) {
        title = NormaliseTitle(title);
        if (!EndsWith(title, kMainTitle)) {
            for (size_t i = 0; i < opened.size(); i++) {
                log("setAppLocationSize app=(" + opened[i].title + " == " + title + ")");
                if (opened[i].title == title) {
                    openedAt = i;
                    break;
                }
            }
            if (!openedAt) {
                log("SetAppLocationSize ignore popUp window app=" + title);
                return false;
            }
        }
    }
    auto same = [&](const AppLocationSize& a) {
        return a.title == title || (Contains(a.title, "Video -") && Contains(title, "Video -")) ||
               (Contains(a.title, "Application Sharing -") && Contains(title, "Application Sharing -"));
    };
    auto found = std::find_if(apps.begin(), apps.end(), same);
    if (found != apps.end()) {
        found->rect = rect;
        found->placed = true;
    } else {
        log(Format("setAppLocationSize Add new App (%s) Rect(%f,%f %f,%f) (%p)", title.c_str(), rect.x, rect.y,
                   rect.width, rect.height, static_cast<const void*>(&apps)));
        apps.push_back({title, rect, nullptr, 0});
    }
    if (openedAt) opened.erase(opened.begin() + long(*openedAt));
    return true;
}

void AppLayout::SetWindow(const std::string& title, void* window) {
    for (AppLocationSize& a : apps) {
        if (a.title != title) continue;
        a.window = window;
        log(Format("setAppNsWindow found (%s) window %i", title.c_str(), window ? 1 : 0));
        return;
    }
    log(Format("setAppNsWindow Add new App (%s) window %i", title.c_str(), window ? 1 : 0));
    apps.push_back({title, Rect{0, 0, 300, 400}, window, 0, false});
}

void* AppLayout::GetWindow(const std::string& title) const {
    for (const AppLocationSize& a : apps) {
        if (a.title != title) continue;
        log(Format("getAppNsWindow found (%s) window %i", title.c_str(), a.window ? 1 : 0));
        return a.window;
    }
    return nullptr;
}

void AppLayout::ForgetWindow(void* window) {
    for (AppLocationSize& a : apps)
        if (a.window == window) a.window = nullptr;
}

void AppLayout::UpdateContentHeight(void* window, float contentHeight) {
    for (AppLocationSize& a : apps) {
        if (a.window != window || !window) continue;
        a.contentHeight = contentHeight;
        log(Format("UpdateContentHeight found (%s) window %i contentHeight %f", a.title.c_str(), 1,
                   double(contentHeight)));
        return;
    }
}

void AppLayout::AppWindowOpened(const std::string& app, const std::string& rawTitle) {
    std::string title = NormaliseTitle(rawTitle);
    log("appWindowOpened app=" + app + " title=" + title);
    if (IsAppWindowOpened(title)) return;
    opened.push_back({app, title});
    log("appWindowOpened Add new App (" + app + ") title (" + title + ")");
}

bool AppLayout::IsAppWindowOpened(const std::string& rawTitle) const {
    std::string title = NormaliseTitle(rawTitle);
    for (const OpenedWindowApp& o : opened) {
        if (o.title != title) continue;
        log("isAppWindowOpened title=" + title);
        return true;
    }
    return false;
}

void* AppLayout::FocusWindow(const std::string& app, const std::string& rawTitle) const {
    std::string title = NormaliseTitle(rawTitle);
    void* window = GetWindow(title);
    log(Format("setFocus app=%s title=%s window=%i", app.c_str(), title.c_str(), window ? 1 : 0));
    if (window) return window;
    std::string reduced = ReduceTitle(title);
    log("SetFocus search after title without spaces (" + title + ") -> (" + reduced + ")");
    window = GetWindow(reduced);
    if (!window) log("SetFocus not found");
    return window;
}

Rect DockedRect(int mode, const Rect& workArea, double windowWidth) {
    double x = mode == 1 ? workArea.x : workArea.x + workArea.width - windowWidth;
    return Rect{x, workArea.y, windowWidth, workArea.height};
}

} // namespace webshell
