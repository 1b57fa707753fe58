#include "client/shell/desktop/x_desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#include <algorithm>

#include "platform/screen/x11_input.h"
#include "platform/screen/x_connection.h"

namespace desktop {

namespace {

// Errors of the grabs, caught between a request and the XSync after it (main thread only).
int grabError = 0;
int record_error(Display*, XErrorEvent* e) {
    grabError = e->error_code;
    return 0;
}

std::string combo_text(const HotkeyCombo& c) {
    std::string text;
    if (c.modifiers & Mod4Mask) text += "Super+";
    if (c.modifiers & ControlMask) text += "Ctrl+";
    if (c.modifiers & Mod1Mask) text += "Alt+";
    if (c.modifiers & ShiftMask) text += "Shift+";
    const char* name = XKeysymToString(c.keysym);
    return text + (name ? name : "?");
}

} // namespace

// Served when the connection's descriptor is readable or Xlib holds events already read.
struct XDesktop::Source {
    GSource base;
    XDesktop* owner;
    gpointer tag;

    static gboolean Prepare(GSource* s, gint* timeout) {
        *timeout = -1;
        Display* display = reinterpret_cast<Source*>(s)->owner->display;
        return display && XPending(display) > 0;
    }
    static gboolean Check(GSource* s) {
        auto* self = reinterpret_cast<Source*>(s);
        return g_source_query_unix_fd(s, self->tag) != 0 ||
               (self->owner->display && XPending(self->owner->display) > 0);
    }
    static gboolean Dispatch(GSource* s, GSourceFunc, gpointer) {
        XDesktop* owner = reinterpret_cast<Source*>(s)->owner;
        owner->Dispatch();
        return owner->display ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
};

XDesktop::XDesktop(const char* name, GMainContext* context, Log logger) : log(std::move(logger)) {
    connection = screen::XConnection::Open(name);
    display = connection ? connection->Get() : nullptr;
    if (!display) {
        log("X: no display; hotkeys, idle time and input injection are off");
        return;
    }
    if (!screen::xtest_present(display)) log("X: no XTest; input injection is off");
    const int screen = DefaultScreen(display);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 1, 1, 0, 0, 0);
    selectionProperty = XInternAtom(display, "TABULO_SELECTION", False);
    utf8 = XInternAtom(display, "UTF8_STRING", False);
    // A key held down repeats as presses only, not as release and press pairs.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    static GSourceFuncs funcs = {&Source::Prepare, &Source::Check, &Source::Dispatch, nullptr, nullptr, nullptr};
    source = g_source_new(&funcs, sizeof(Source));
    auto* s = reinterpret_cast<Source*>(source);
    s->owner = this;
    s->tag = g_source_add_unix_fd(source, ConnectionNumber(display), G_IO_IN);
    g_source_attach(source, context);
    XFlush(display);
}

XDesktop::~XDesktop() {
    if (source) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    if (!display) return;
    for (const Grabbed& g : grabs) Ungrab(g);
    XDestroyWindow(display, window);
}

unsigned XDesktop::NumLockMask() {
    unsigned mask = 0;
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    for (int m = 0; m < 8 && numLock; m++)
        for (int k = 0; k < map->max_keypermod; k++)
            if (map->modifiermap[m * map->max_keypermod + k] == numLock) mask = 1u << m;
    XFreeModifiermap(map);
    return mask;
}

bool XDesktop::Grab(int id, const HotkeyCombo& combo) {
    if (!display) return false;
    const unsigned keycode = XKeysymToKeycode(display, combo.keysym);
    if (!keycode) {
        log("hotkey " + std::to_string(id) + ": " + combo_text(combo) + " has no key on this keyboard");
        return false;
    }
    const unsigned numLock = NumLockMask();
    const Window root = DefaultRootWindow(display);
    XSync(display, False);
    grabError = 0;
    XErrorHandler old = XSetErrorHandler(record_error);
    // Caps Lock and Num Lock must not keep the combination from working.
    for (unsigned locks : {0u, unsigned(LockMask), numLock, LockMask | numLock})
        XGrabKey(display, int(keycode), combo.modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(old);
    const Grabbed g{id, keycode, combo.modifiers};
    if (grabError) {
        log("hotkey " + std::to_string(id) + ": " + combo_text(combo) + " is taken by another program");
        // what was granted goes back
        Ungrab(g);
        return false;
    }
    grabs.push_back(g);
    log("hotkey " + std::to_string(id) + ": " + combo_text(combo) + " grabbed");
    return true;
}

void XDesktop::Ungrab(const Grabbed& g) {
    const unsigned numLock = NumLockMask();
    XSync(display, False);
    XErrorHandler old = XSetErrorHandler(record_error);
    for (unsigned locks : {0u, unsigned(LockMask), numLock, LockMask | numLock})
        XUngrabKey(display, int(g.keycode), g.modifiers | locks, DefaultRootWindow(display));
    XSync(display, False);
    XSetErrorHandler(old);
}

void XDesktop::Release(int id) {
    if (!display) return;
    for (auto it = grabs.begin(); it != grabs.end();) {
        if (it->id == id) {
            Ungrab(*it);
            it = grabs.erase(it);
        } else {
            ++it;
        }
    }
}

void XDesktop::Dispatch() {
    while (display && !connection->Lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        Handle(event);
    }
    if (display && connection->Lost()) Lose();
}

void XDesktop::Lose() {
    log("X: the server went away; hotkeys, idle time and input injection are off");
    display = nullptr;
    grabs.clear();
    connection.reset();
    auto readers = std::move(selectionReaders);
    selectionReaders.clear();
    for (auto& done : readers) done(std::nullopt);
}

void XDesktop::Handle(XEvent& event) {
    if (event.type == KeyPress) {
        const unsigned numLock = NumLockMask();
        const unsigned state =
            event.xkey.state & ~(LockMask | numLock) & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        for (const Grabbed& g : grabs) {
            if (g.keycode == event.xkey.keycode && g.modifiers == state) {
                if (pressed) pressed(g.id);
                return;
            }
        }
    } else if (event.type == SelectionNotify && event.xselection.requestor == window) {
        std::optional<std::string> text;
        if (event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // up to 1 MiB: a number to dial, never a transfer in parts
            if (XGetWindowProperty(display, window, selectionProperty, 0, 1 << 18, True, AnyPropertyType, &type,
                                   &format, &count, &after, &data) == Success &&
                format == 8 && data)
                text = std::string(reinterpret_cast<char*>(data), count);
            if (data) XFree(data);
        }
        if (!selectionReaders.empty()) {
            auto done = std::move(selectionReaders.front());
            selectionReaders.pop_front();
            done(std::move(text));
        }
    }
}

void XDesktop::ReadPrimary(std::function<void(std::optional<std::string>)> done) {
    if (!display) {
        done(std::nullopt);
        return;
    }
    selectionReaders.push_back(std::move(done));
    XConvertSelection(display, XA_PRIMARY, utf8, selectionProperty, window, CurrentTime);
    XFlush(display);
}

int64_t XDesktop::IdleSeconds() {
    if (!display) return -1;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(display, &event, &error)) return -1;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return -1;
    int64_t seconds = -1;
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) seconds = int64_t(info->idle / 1000);
    XFree(info);
    return seconds;
}

int XDesktop::Modifiers() {
    if (!display) return -1;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return -1;
    return state.mods;
}

bool XDesktop::Inject(const InjectedInput& in) {
    if (!display) return false;
    switch (in.kind) {
    case InjectedInput::KEY: {
        const KeyCode code = in.keysym ? XKeysymToKeycode(display, in.keysym) : 0;
        if (!code) return false;
        // the server adds the modifiers held at this moment
        XTestFakeKeyEvent(display, code, in.down, CurrentTime);
        break;
    }
    case InjectedInput::BUTTON:
        XTestFakeMotionEvent(display, -1, in.x, in.y, CurrentTime);
        XTestFakeButtonEvent(display, unsigned(in.button), in.down, CurrentTime);
        break;
    case InjectedInput::WHEEL:
        for (int i = 0; i < in.clicks; i++) {
            XTestFakeButtonEvent(display, unsigned(in.button), True, CurrentTime);
            XTestFakeButtonEvent(display, unsigned(in.button), False, CurrentTime);
        }
        break;
    }
    XFlush(display);
    return true;
}

} // namespace desktop
