#pragma once

// Test helper: the test's own X client. Windows with known pixels (a function of the position),
// class, title, process id and any 32-bit property, drawn without a window manager.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kolt_test {

class XClient {
public:
    explicit XClient(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
    ~XClient() {
        if (d) XCloseDisplay(d);
    }
    Display* d;

    Atom A(const char* name) { return XInternAtom(d, name, False); }

    // A window filled by colour(x, y), not yet mapped.
    Window Make(int x, int y, int w, int h, uint32_t (*colour)(int, int), const char* cls, const char* title,
                bool overrideRedirect = false) {
        XSetWindowAttributes a{};
        a.override_redirect = overrideRedirect;
        a.background_pixmap = None;
        const Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                                         InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &a);
        XClassHint hint{const_cast<char*>("inst"), const_cast<char*>(cls)};
        XSetClassHint(d, win, &hint);
        XChangeProperty(d, win, A("_NET_WM_NAME"), A("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title), int(strlen(title)));
        const long pid = getpid();
        XChangeProperty(d, win, A("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        pixels[win] = {w, h, colour};
        return win;
    }
    void Map(Window win) {
        XMapWindow(d, win);
        XSync(d, False);
        Paint(win);
    }
    // Draws the window's pixels (no window manager, no background: they stay until drawn over).
    void Paint(Window win) {
        const auto& p = pixels[win];
        std::vector<uint32_t> data(size_t(p.w) * size_t(p.h));
        for (int y = 0; y < p.h; y++)
            for (int x = 0; x < p.w; x++) data[size_t(y) * size_t(p.w) + size_t(x)] = p.colour(x, y);
        XImage* image = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0, reinterpret_cast<char*>(data.data()),
                                     unsigned(p.w), unsigned(p.h), 32, 0);
        XPutImage(d, win, DefaultGC(d, 0), image, 0, 0, 0, 0, unsigned(p.w), unsigned(p.h));
        image->data = nullptr;
        XDestroyImage(image);
        XSync(d, False);
    }
    void Cardinals(Window win, const char* property, std::vector<long> values, Atom type = XA_CARDINAL) {
        XChangeProperty(d, win, A(property), type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
        XSync(d, False);
    }

    struct Fill {
        int w, h;
        uint32_t (*colour)(int, int);
    };
    std::map<Window, Fill> pixels;
};

} // namespace kolt_test
