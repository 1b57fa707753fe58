#include "platform/screen/x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/screen/window_icon.h"
#include "platform/screen/x_connection.h"

namespace screen {

namespace {

// X errors of our connections are the failing call's answer; others go to the handler that was
// installed before ours (a toolkit's).
std::mutex handlerMutex;
std::map<Display*, int*> connectionErrors;
XErrorHandler previousHandler = nullptr;
bool handlerInstalled = false;

int OnXError(Display* display, XErrorEvent* event) {
    XErrorHandler previous;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        auto it = connectionErrors.find(display);
        if (it != connectionErrors.end()) {
            *it->second = event->error_code;
            return 0;
        }
        previous = previousHandler;
    }
    return previous ? previous(display, event) : 0;
}

// Properties larger than this (in 32-bit items) are read only this far.
constexpr long kMaxPropertyItems = 1 << 20;

const char* const kSkippedTypes[] = {"_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",
                                     "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
                                     "_NET_WM_WINDOW_TYPE_SPLASH",  "_NET_WM_WINDOW_TYPE_NOTIFICATION"};

} // namespace

struct X11Screen::State {
    std::unique_ptr<XConnection> connection;
    Display* display = nullptr;
    Window root = 0;
    int error = 0;
    Atom stacking = 0, pid = 0, name = 0, utf8 = 0, opacity = 0, icon = 0, type = 0;
    std::vector<Atom> skippedTypes;
    XShmSegmentInfo shm{};
    XImage* shmImage = nullptr;

    ~State() {
        DropShm();
        if (display) {
            std::lock_guard<std::mutex> lock(handlerMutex);
            connectionErrors.erase(display);
        }
    }

    void DropShm() {
        if (!shmImage) return;
        XShmDetach(display, &shm);
        XSync(display, False);
        XDestroyImage(shmImage); // frees the structure; the segment's memory is detached below
        shmImage = nullptr;
        shmdt(shm.shmaddr);
        shm = XShmSegmentInfo{};
    }

    // Starts a call whose X errors count; Failed() after it syncs and tells.
    void Begin() { error = 0; }
    bool Failed() {
        XSync(display, False);
        return error != 0 || connection->Lost();
    }

    bool Property(Window window, Atom property, Atom wanted, std::vector<unsigned long>& items) {
        Atom actualType = 0;
        int actualFormat = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Begin();
        const int status = XGetWindowProperty(display, window, property, 0, kMaxPropertyItems, False, wanted,
                                              &actualType, &actualFormat, &count, &after, &data);
        const bool ok = !Failed() && status == Success && data && actualType == wanted && actualFormat == 32;
        if (ok) {
            const unsigned long* longs = reinterpret_cast<const unsigned long*>(data);
            items.assign(longs, longs + count);
        }
        if (data) XFree(data);
        return ok;
    }

    bool Text(Window window, Atom property, Atom wanted, std::string& text) {
        Atom actualType = 0;
        int actualFormat = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Begin();
        const int status = XGetWindowProperty(display, window, property, 0, kMaxPropertyItems, False, wanted,
                                              &actualType, &actualFormat, &count, &after, &data);
        const bool ok = !Failed() && status == Success && data && actualType == wanted && actualFormat == 8;
        if (ok) text.assign(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return ok;
    }

    // The child of the root that holds the window (its frame under a reparenting window manager).
    Window TopLevel(Window window) {
        for (;;) {
            Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            Begin();
            const Status ok = XQueryTree(display, window, &rootReturn, &parent, &children, &count);
            if (children) XFree(children);
            if (Failed() || !ok) return 0;
            if (parent == root || parent == 0) return window;
            window = parent;
        }
    }

    // Pixels of a 32-bit ZPixmap image into the picture, alpha made opaque (the padding byte of a
    // 24-bit visual holds anything).
    static bool Take(const XImage* image, int width, int height, Picture& out) {
        if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) return false;
        out.width = out.pixelsPerRow = width;
        out.height = height;
        out.pixels.resize(size_t(width) * size_t(height));
        for (int y = 0; y < height; y++) {
            const uint32_t* from =
                reinterpret_cast<const uint32_t*>(image->data + size_t(y) * size_t(image->bytes_per_line));
            uint32_t* to = out.pixels.data() + size_t(y) * size_t(width);
            for (int x = 0; x < width; x++) to[x] = from[x] | 0xff000000;
        }
        return true;
    }
};

std::unique_ptr<X11Screen> X11Screen::Open(const char* displayName) {
    auto state = std::make_unique<State>();
    state->connection = XConnection::Open(displayName);
    if (!state->connection) return nullptr;
    Display* d = state->display = state->connection->Get();
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        if (!handlerInstalled) {
            previousHandler = XSetErrorHandler(OnXError);
            handlerInstalled = true;
        }
        connectionErrors[d] = &state->error;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) return nullptr;
    if (!XCompositeQueryExtension(d, &event, &error)) return nullptr;
    major = 0, minor = 2;
    if (!XCompositeQueryVersion(d, &major, &minor) || (major == 0 && minor < 2)) return nullptr;
    if (!XFixesQueryExtension(d, &event, &error) || !XRRQueryExtension(d, &event, &error)) return nullptr;
    state->root = DefaultRootWindow(d);
    state->stacking = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
    state->pid = XInternAtom(d, "_NET_WM_PID", False);
    state->name = XInternAtom(d, "_NET_WM_NAME", False);
    state->utf8 = XInternAtom(d, "UTF8_STRING", False);
    state->opacity = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
    state->icon = XInternAtom(d, "_NET_WM_ICON", False);
    state->type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    for (const char* name : kSkippedTypes) state->skippedTypes.push_back(XInternAtom(d, name, False));
    // Windows keep pictures of their own, so a covered window still gives its pixels; automatic
    // redirection leaves what the screen shows unchanged.
    XCompositeRedirectSubwindows(d, state->root, CompositeRedirectAutomatic);
    XSync(d, False);
    return std::unique_ptr<X11Screen>(new X11Screen(std::move(state)));
}

X11Screen::X11Screen(std::unique_ptr<State> state) : state(std::move(state)) {}

X11Screen::~X11Screen() = default;

bool X11Screen::Lost() const {
    return state->connection->Lost();
}

std::vector<Monitor> X11Screen::Monitors() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Monitor> monitors;
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(state->display, state->root, True, &count);
    for (int i = 0; info && i < count; i++) {
        Monitor m;
        if (char* name = info[i].name ? XGetAtomName(state->display, info[i].name) : nullptr) {
            m.name = name;
            XFree(name);
        }
        m.x = info[i].x;
        m.y = info[i].y;
        m.width = info[i].width;
        m.height = info[i].height;
        m.primary = info[i].primary;
        monitors.push_back(m);
    }
    if (info) XRRFreeMonitors(info);
    std::stable_partition(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    return monitors;
}

bool X11Screen::CaptureRoot(int x, int y, int width, int height, Picture& out) {
    std::lock_guard<std::mutex> lock(mutex);
    State& s = *state;
    Display* d = s.display;
    const int screen = DefaultScreen(d);
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > DisplayWidth(d, screen) ||
        y + height > DisplayHeight(d, screen))
        return false;
    if (s.shmImage && (s.shmImage->width != width || s.shmImage->height != height)) s.DropShm();
    if (!s.shmImage) {
        XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap,
                                        nullptr, &s.shm, unsigned(width), unsigned(height));
        if (!image) return false;
        s.shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
        if (s.shm.shmid < 0) {
            XDestroyImage(image);
            return false;
        }
        s.shm.shmaddr = image->data = static_cast<char*>(shmat(s.shm.shmid, nullptr, 0));
        // Gone with the last detach, also when the program ends abruptly.
        shmctl(s.shm.shmid, IPC_RMID, nullptr);
        if (s.shm.shmaddr == reinterpret_cast<char*>(-1)) {
            image->data = nullptr;
            XDestroyImage(image);
            return false;
        }
        s.shm.readOnly = False;
        s.Begin();
        if (!XShmAttach(d, &s.shm) || s.Failed()) {
            image->data = nullptr;
            XDestroyImage(image);
            shmdt(s.shm.shmaddr);
            s.shm = XShmSegmentInfo{};
            return false;
        }
        s.shmImage = image;
    }
    s.Begin();
    if (!XShmGetImage(d, s.root, s.shmImage, x, y, AllPlanes) || s.Failed()) return false;
    return State::Take(s.shmImage, width, height, out);
}

std::vector<uint64_t> X11Screen::Stacking() {
    State& s = *state;
    std::vector<unsigned long> items;
    if (s.Property(s.root, s.stacking, XA_WINDOW, items)) return std::vector<uint64_t>(items.begin(), items.end());
    std::vector<uint64_t> windows;
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    s.Begin();
    if (!XQueryTree(s.display, s.root, &rootReturn, &parent, &children, &count)) count = 0;
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes a;
        s.Begin();
        if (!XGetWindowAttributes(s.display, children[i], &a) || s.Failed()) continue;
        if (a.map_state == IsViewable && !a.override_redirect && a.c_class == InputOutput)
            windows.push_back(children[i]);
    }
    if (children) XFree(children);
    return windows;
}

bool X11Screen::Skipped(uint64_t window) {
    std::vector<unsigned long> types;
    if (!state->Property(Window(window), state->type, XA_ATOM, types)) return false;
    for (unsigned long t : types)
        if (std::find(state->skippedTypes.begin(), state->skippedTypes.end(), Atom(t)) != state->skippedTypes.end())
            return true;
    return false;
}

std::vector<WindowInfo> X11Screen::Windows() {
    std::vector<uint64_t> stacking;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stacking = Stacking();
    }
    std::vector<WindowInfo> windows;
    for (uint64_t w : stacking) {
        WindowInfo info;
        bool skipped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            skipped = Skipped(w);
        }
        if (!skipped && Describe(w, info)) windows.push_back(std::move(info));
    }
    return windows;
}

bool X11Screen::Describe(uint64_t window, WindowInfo& out) {
    std::lock_guard<std::mutex> lock(mutex);
    State& s = *state;
    const Window w = Window(window);
    XWindowAttributes a;
    s.Begin();
    if (!XGetWindowAttributes(s.display, w, &a) || s.Failed()) return false;
    out = WindowInfo{};
    out.window = window;
    out.onScreen = a.map_state == IsViewable;
    out.width = a.width;
    out.height = a.height;
    Window child = 0;
    s.Begin();
    if (!XTranslateCoordinates(s.display, w, s.root, 0, 0, &out.x, &out.y, &child) || s.Failed()) return false;
    std::vector<unsigned long> items;
    if (s.Property(w, s.pid, XA_CARDINAL, items) && !items.empty()) {
        out.pid = pid_t(items[0]);
        char path[4096];
        const std::string link = "/proc/" + std::to_string(out.pid) + "/exe";
        const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
        if (n > 0) out.executable.assign(path, size_t(n));
    }
    XClassHint hint{};
    s.Begin();
    if (XGetClassHint(s.display, w, &hint) && !s.Failed() && hint.res_class) out.owner = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (!s.Text(w, s.name, s.utf8, out.title)) s.Text(w, XA_WM_NAME, XA_STRING, out.title);
    if (s.Property(w, s.opacity, XA_CARDINAL, items) && !items.empty())
        out.alpha = double(items[0] & 0xffffffff) / double(0xffffffff);
    return true;
}

bool X11Screen::CaptureWindow(uint64_t window, Picture& out) {
    std::lock_guard<std::mutex> lock(mutex);
    State& s = *state;
    const Window w = Window(window);
    XWindowAttributes a;
    s.Begin();
    if (!XGetWindowAttributes(s.display, w, &a) || s.Failed() || a.map_state != IsViewable) return false;
    const Window top = s.TopLevel(w);
    if (!top) return false;
    XWindowAttributes topAttributes;
    int ox = 0, oy = 0;
    Window child = 0;
    s.Begin();
    if (!XGetWindowAttributes(s.display, top, &topAttributes) ||
        !XTranslateCoordinates(s.display, w, top, 0, 0, &ox, &oy, &child) || s.Failed())
        return false;
    // The top-level's picture starts at the outer corner of its border.
    ox += topAttributes.border_width;
    oy += topAttributes.border_width;
    s.Begin();
    const Pixmap pixmap = XCompositeNameWindowPixmap(s.display, top);
    if (s.Failed()) return false;
    s.Begin();
    XImage* image = XGetImage(s.display, pixmap, ox, oy, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    const bool ok = !s.Failed() && image && State::Take(image, a.width, a.height, out);
    if (image) XDestroyImage(image);
    XFreePixmap(s.display, pixmap);
    return ok;
}

bool X11Screen::Overlapped(uint64_t window) {
    std::vector<uint64_t> stacking;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stacking = Stacking();
    }
    auto it = std::find(stacking.begin(), stacking.end(), window);
    WindowInfo shared;
    if (it == stacking.end() || !Describe(window, shared)) return false;
    for (++it; it != stacking.end(); ++it) {
        WindowInfo above;
        if (!Describe(*it, above) || !above.onScreen) continue;
        if (above.x < shared.x + shared.width && shared.x < above.x + above.width &&
            above.y < shared.y + shared.height && shared.y < above.y + above.height)
            return true;
    }
    return false;
}

bool X11Screen::Cursor(CursorPicture& out) {
    std::lock_guard<std::mutex> lock(mutex);
    XFixesCursorImage* image = XFixesGetCursorImage(state->display);
    if (!image) return false;
    out.width = image->width;
    out.height = image->height;
    out.hotX = image->xhot;
    out.hotY = image->yhot;
    out.pixels.resize(size_t(image->width) * size_t(image->height));
    for (size_t i = 0; i < out.pixels.size(); i++) out.pixels[i] = uint32_t(image->pixels[i]);
    XFree(image);
    return true;
}

bool X11Screen::Pointer(int& x, int& y) {
    std::lock_guard<std::mutex> lock(mutex);
    Window rootReturn = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    return XQueryPointer(state->display, state->root, &rootReturn, &child, &x, &y, &wx, &wy, &mask);
}

std::vector<uint8_t> X11Screen::IconPng(uint64_t window, int size) {
    std::vector<unsigned long> items;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!state->Property(Window(window), state->icon, XA_CARDINAL, items)) return {};
    }
    IconPixels icon;
    if (!PickIcon(items.data(), items.size(), size, icon)) return {};
    return screen::IconPng(icon);
}

} // namespace screen
