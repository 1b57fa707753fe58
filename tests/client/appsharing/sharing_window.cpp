// A window of the test's own on $DISPLAY for the running programs' sharing test, driven on standard
// input one command a line:
//   show X Y W H   makes and maps the window (class "Editor", title "notes.txt"): "WINDOW <id>"
//   paint NAME     draws one of the pictures below: "PAINTED NAME"
//   size W H       resizes the window and draws the page again: "SIZED W H"
//   dump PATH      reads the window back from the X server (XGetImage) into a binary PPM: "DUMPED"
//   monitors       splits the screen into two RandR monitors side by side, the left one primary:
//                  "MONITORS"
//   input          the input the window received since the last time, in order (the lines of
//                  tests/support/x_input_window.h): "INPUT line|line|..."
// Each answer follows once the server has carried the request out (XSync).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/x_client.h"
#include "tests/support/x_input_window.h"
#include "tests/support/x_monitors.h"

namespace sharing_window {

// A page of text lines, the same page with a line edited and a box drawn, scrolled by a line, and
// repainted in other colours.
uint32_t Page(int x, int y) {
    return (y % 24 < 14 && (x / 4) % 7 < 5 && x > 20 && x < 380) ? 0x202020 : 0xf8f8f0;
}
uint32_t Edited(int x, int y) {
    if (y >= 48 && y < 72 && x > 40 && x < 260) return ((x / 3) % 4 == 0 && y % 24 < 14) ? 0x2020c0 : 0xf8f8f0;
    if (x >= 300 && x < 360 && y >= 200 && y < 260) return 0xc04020;
    return Page(x, y);
}
uint32_t Scrolled(int x, int y) {
    return Edited(x, y + 24);
}
uint32_t Repainted(int x, int y) {
    return (y % 24 < 14 && (x / 4) % 7 < 5 && x > 20 && x < 380) ? 0xe0e0d0 : 0x182838 + uint32_t((x + y) % 3);
}

uint32_t (*Picture(const std::string& name))(int, int) {
    if (name == "page") return Page;
    if (name == "edited") return Edited;
    if (name == "scrolled") return Scrolled;
    if (name == "repainted") return Repainted;
    return nullptr;
}

bool Dump(kolt_test::XClient& client, Window win, const std::string& path) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(client.d, win, &a)) return false;
    XImage* image = XGetImage(client.d, win, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
        std::fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) {
                const unsigned long p = XGetPixel(image, x, y);
                const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
                ok = ok && std::fwrite(rgb, 1, 3, f) == 3;
            }
        ok = std::fclose(f) == 0 && ok;
    }
    XDestroyImage(image);
    return ok;
}

int Run() {
    const char* display = std::getenv("DISPLAY");
    kolt_test::XClient client(display ? display : "");
    if (!client.d) {
        std::cout << "NODISPLAY" << std::endl;
        return 1;
    }
    Window win = 0;
    std::string command;
    while (std::cin >> command) {
        if (command == "show") {
            int x, y, w, h;
            std::cin >> x >> y >> w >> h;
            win = client.Make(x, y, w, h, Page, "Editor", "notes.txt");
            XSelectInput(client.d, win,
                         KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
            client.Map(win);
            std::cout << "WINDOW " << win << std::endl;
        } else if (command == "paint" && win) {
            std::string name;
            std::cin >> name;
            auto colour = Picture(name);
            if (!colour) {
                std::cout << "UNKNOWN " << name << std::endl;
                continue;
            }
            client.pixels[win].colour = colour;
            client.Paint(win);
            std::cout << "PAINTED " << name << std::endl;
        } else if (command == "size" && win) {
            int w, h;
            std::cin >> w >> h;
            XResizeWindow(client.d, win, unsigned(w), unsigned(h));
            client.pixels[win].w = w;
            client.pixels[win].h = h;
            client.pixels[win].colour = Page;
            client.Paint(win);
            std::cout << "SIZED " << w << " " << h << std::endl;
        } else if (command == "monitors") {
            const int w = DisplayWidth(client.d, DefaultScreen(client.d)) / 2;
            const int h = DisplayHeight(client.d, DefaultScreen(client.d));
            const bool set =
                kolt_test::SetMonitors(client.d, {{"LEFT", 0, 0, w, h, true}, {"RIGHT", w, 0, w, h, false}});
            std::cout << (set ? "MONITORS" : "NOMONITORS") << std::endl;
        } else if (command == "input" && win) {
            XSync(client.d, False);
            std::string lines;
            while (XPending(client.d)) {
                XEvent e;
                XNextEvent(client.d, &e);
                const std::string line = kolt_test::DescribeInput(e);
                if (line.empty()) continue;
                lines += (lines.empty() ? "" : "|") + line;
            }
            std::cout << "INPUT " << lines << std::endl;
        } else if (command == "dump" && win) {
            std::string path;
            std::cin >> path;
            std::cout << (Dump(client, win, path) ? "DUMPED" : "NODUMP") << std::endl;
        } else {
            std::cout << "UNKNOWN " << command << std::endl;
        }
    }
    return 0;
}

} // namespace sharing_window

int main() {
    return sharing_window::Run();
}
