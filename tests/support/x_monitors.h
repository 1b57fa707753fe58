#pragma once

// Test helper: RandR monitors on the root window of the test's X server, as a desktop with several
// screens shows them. The first monitor takes the server's output, and so the place of the
// server's own monitor of the whole screen. Link X11::Xrandr.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <initializer_list>

namespace kolt_test {

struct TestMonitor {
    const char* name;
    int x, y, width, height;
    bool primary;
};

// False when the server has no output to give.
inline bool SetMonitors(Display* d, std::initializer_list<TestMonitor> monitors) {
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* resources = XRRGetScreenResources(d, root);
    if (!resources) return false;
    const RROutput output = resources->noutput > 0 ? resources->outputs[0] : None;
    XRRFreeScreenResources(resources);
    if (output == None) return false;
    bool first = true;
    for (const TestMonitor& t : monitors) {
        XRRMonitorInfo* m = XRRAllocateMonitor(d, first ? 1 : 0);
        if (first) m->outputs[0] = output;
        first = false;
        m->name = XInternAtom(d, t.name, False);
        m->x = t.x;
        m->y = t.y;
        m->width = t.width;
        m->height = t.height;
        // about 110 pixels to the inch
        m->mwidth = t.width * 300 / 1280;
        m->mheight = t.height * 340 / 1440;
        m->primary = t.primary;
        XRRSetMonitor(d, root, m);
        XRRFreeMonitors(m);
    }
    XSync(d, False);
    return true;
}

} // namespace kolt_test
