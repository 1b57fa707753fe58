/*
 * Gives the core its services from the desktop: a process's icon as PNG, the pointer position with
 * its idle time, administrator settings and the start of the headset service. Icons go from the
 * process's executable to a matching desktop entry, then to a file in the icon themes, then to a
 * scaled PNG. Work for the main thread goes through a poster function that the main loop sets
 * while it runs. The poster and the headset launcher share one lock.
 */
#include "client/shell/desktop/core_entry.h"
#include "client/headsets/headset_shell.h"
#include "client/shell/gtk/settings_schema.h"

#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/screen/x_connection.h"

extern char** environ;

namespace core_entry {
namespace {

// Guards both poster and headsetLauncher. It is not recursive, so code that runs while it is held
// must not call the functions that take it.
std::mutex posterLock;
std::function<void(std::function<void()>)> poster;
std::function<void()> headsetLauncher;

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string real(const std::string& path) {
    char resolved[PATH_MAX];
    // Empty when the path cannot be resolved, for example when the process is gone or its link may
    // not be read.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::vector<std::string> data_dirs() {
    // The user's own folder comes first, so its entries and icons win over the system's.
    std::vector<std::string> dirs = {g_get_user_data_dir()};
    for (const char* const* d = g_get_system_data_dirs(); d && *d; d++) dirs.emplace_back(*d);
    return dirs;
}

// The program of a desktop entry's Exec line: its first word, found in PATH when it has no folder.
std::string exec_program(const std::string& exec) {
    int argc = 0;
    char** argv = nullptr;
    // Words after the first, such as "%U", are parsed but not used. An Exec line with broken
    // quoting gives an empty program, which matches no executable.
    if (!g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr) || argc < 1) return "";
    std::string program = argv[0];
    g_strfreev(argv);
    if (program.find('/') == std::string::npos) {
        char* found = g_find_program_in_path(program.c_str());
        program = found ? found : "";
        g_free(found);
    }
    // Links are resolved here because the executable it is compared with has been resolved as
    // well; a link in /usr/bin would otherwise never match.
    return program.empty() ? "" : real(program);
}

// The Icon of the desktop entry that runs executable; empty when there is none.
std::string entry_icon(const std::string& executable) {
    for (const std::string& base : data_dirs()) {
        GDir* dir = g_dir_open((base + "/applications").c_str(), 0, nullptr);
        if (!dir) continue;
        std::string icon;
        while (const char* name = g_dir_read_name(dir)) {
            if (!g_str_has_suffix(name, ".desktop")) continue;
            GKeyFile* file = g_key_file_new();
            const std::string path = base + "/applications/" + name;
            if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
                char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
                char* value = g_key_file_get_string(file, "Desktop Entry", "Icon", nullptr);
                // Both keys are needed: an entry that runs the program but has no Icon is passed
                // over and the search goes on. The first match ends it.
                if (exec && value && exec_program(exec) == executable) icon = value;
                g_free(exec);
                g_free(value);
            }
            g_key_file_unref(file);
            if (!icon.empty()) break;
        }
        g_dir_close(dir);
        if (!icon.empty()) return icon;
    }
    return "";
}

// A named icon in the themes of the data folders (the largest fitting size first), then pixmaps.
std::string theme_icon(const std::string& name, int size) {
    static const char* const sizes[] = {"scalable", "512x512", "256x256", "128x128", "96x96", "64x64",
                                        "48x48",    "32x32",   "24x24",   "22x22",   "16x16"};
    std::vector<std::string> ordered;
    // the exact size first, so a small icon is drawn from its own artwork
    if (size > 0) ordered.push_back(std::to_string(size) + "x" + std::to_string(size));
    // The exact size may come up a second time here, which costs only a repeated look-up. For size
    // 48 the order is 48x48, scalable, 512x512 and so on.
    for (const char* s : sizes) ordered.emplace_back(s);
    // The data folder is the outermost loop, so an icon of any listed size in an earlier folder
    // wins over the exact size in a later one.
    for (const std::string& base : data_dirs())
        for (const char* theme : {"hicolor", "Adwaita"})
            for (const std::string& s : ordered)
                for (const char* folder : {"apps", "mimetypes", "legacy"})
                    for (const char* ext : {".png", ".svg"}) {
                        const std::string path = base + "/icons/" + theme + "/" + s + "/" + folder + "/" + name + ext;
                        if (exists(path)) return path;
                    }
    for (const std::string& base : data_dirs())
        for (const char* ext : {".png", ".svg", ".xpm"})
            if (exists(base + "/pixmaps/" + name + ext)) return base + "/pixmaps/" + name + ext;
    return "";
}

} // namespace

double MouseIdle::Sample(double x, double y, uint64_t nowMs) {
    // A move of one point or less does not count: jitter keeps the idle time growing.
    if (std::fabs(x - lastX) <= 1.0 && std::fabs(y - lastY) <= 1.0) return double(nowMs - lastMove);
    // The reference point moves only with a counted move, so slow drift adds up. From x = 10, a
    // sample at 10.6 does not count, but one at 11.2 does, being 1.2 away from 10.
    lastX = x;
    lastY = y;
    lastMove = nowMs;
    return 0;
}

std::string IconFileFor(const std::string& executable, int size) {
    const std::string icon = entry_icon(executable);
    // An absolute path is taken only when the file exists; otherwise the search ends at the
    // generic icon.
    if (!icon.empty() && icon[0] == '/' && exists(icon)) return icon;
    if (!icon.empty()) {
        const std::string themed = theme_icon(icon, size);
        if (!themed.empty()) return themed;
    }
    return theme_icon("application-x-executable", size);
}

std::string ServiceRoot() {
    // A variable that is set but empty counts as not set.
    if (const char* root = std::getenv("KOLTSDK_ROOT"); root && *root) return root;
    return std::string(g_get_user_data_dir()) + "/koltsdk";
}

std::string LaunchVarnickSDK(const std::string& root, const std::function<void(const std::string&)>& log,
                             pid_t* started) {
    // The leading colons choose the global function.
    return ::LaunchHeadsetService(root, log, started);
}

void SetMainPoster(std::function<void(std::function<void()>)> post) {
    std::lock_guard<std::mutex> lock(posterLock);
    // An empty function here switches posting off.
    poster = std::move(post);
}

void PostToMain(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(posterLock);
    // Called with the lock held, so the poster must only queue fn; running it at once would
    // deadlock when fn takes the same lock, as the headset launch does. In return, once
    // SetMainPoster has returned, no call to the previous poster is still under way.
    if (poster) poster(std::move(fn));
}

void SetHeadsetLauncher(std::function<void()> launch) {
    std::lock_guard<std::mutex> lock(posterLock);
    headsetLauncher = std::move(launch);
}

} // namespace core_entry

size_t ios_app_icon_png(pid_t pid, uint8_t* out, size_t capacity, int width, int height) {
    const std::string exe = core_entry::real("/proc/" + std::to_string(pid) + "/exe");
    if (exe.empty()) return 0;
    // Only the width picks the themed size; the height matters just for the scaling below.
    const std::string file = core_entry::IconFileFor(exe, width);
    if (file.empty()) return 0;
    // FALSE lets the image be stretched to exactly the size asked for. If either side is 0, the
    // file's own size is used.
    GdkPixbuf* image = width && height ? gdk_pixbuf_new_from_file_at_scale(file.c_str(), width, height, FALSE, nullptr)
                                       : gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!image) return 0;
    gchar* png = nullptr;
    gsize length = 0;
    const bool encoded = gdk_pixbuf_save_to_buffer(image, &png, &length, "png", nullptr, nullptr);
    g_object_unref(image);
    if (!encoded) return 0;
    // Copied whole or not at all. A caller can pass no buffer first and learn the length needed.
    if (out && capacity >= length) std::memcpy(out, png, length);
    g_free(png);
    return length;
}

MouseLocation ios_mouse_location(double* idleMs) {
    // One connection for the process's sampling worker (callers take turns).
    static std::unique_ptr<screen::XConnection> connection;
    // Shared by all callers, so the idle time belongs to the pointer and not to a caller.
    static core_entry::MouseIdle idle;
    MouseLocation at;
    // a server that went away is asked for again at the next sample
    if (connection && connection->Lost()) connection.reset();
    // While no server can be reached, each sample tries again and the position stays 0, 0.
    if (!connection) connection = screen::XConnection::Open(nullptr);
    if (Display* display = connection ? connection->Get() : nullptr) {
        Window root, child;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        Window screenRoot = DefaultRootWindow(display);
        // False when the pointer is on another screen of the display; the position then stays 0, 0
        // as well.
        if (XQueryPointer(display, screenRoot, &root, &child, &rootX, &rootY, &x, &y, &mask)) {
            at.x = rootX;
            // counted from the bottom of the screen, as the callers expect
            at.y = double(DisplayHeight(display, DefaultScreen(display)) - rootY);
        }
    }
    // Without idleMs the sample is not fed to the idle rule, so a move seen by such a call is not
    // recorded.
    if (!idleMs) return at;
    timeval now{};
    gettimeofday(&now, nullptr);
    *idleMs = idle.Sample(at.x, at.y, uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_usec) / 1000);
    return at;
}

std::optional<std::map<std::string, std::string>> ios_user_defaults_dictionary(const char* key) {
    GSettingsSchema* schema =
        webshell::LookupTabuloSchema((std::string("com.quorvalinde.tabulo.") + (key ? key : "")).c_str());
    // Checked first because GSettings needs a schema that exists.
    if (!schema) return std::nullopt;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    std::map<std::string, std::string> values;
    gchar** keys = g_settings_schema_list_keys(schema);
    for (gchar** k = keys; k && *k; k++) {
        GVariant* value = g_settings_get_value(settings, *k);
        // Settings of other types and empty texts are left out. A non-empty default in the schema
        // counts like a value that was set.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) && *g_variant_get_string(value, nullptr))
            values[*k] = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
    }
    g_strfreev(keys);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    if (values.empty()) return std::nullopt;
    return values;
}

void ios_launch_headset_sdk() {
    core_entry::PostToMain([] {
        // Copied under the lock and called after its release, so that the launcher itself may post
        // or set functions. It is looked up when the main loop gets here, not when the post was
        // made.
        std::function<void()> launch;
        {
            std::lock_guard<std::mutex> lock(core_entry::posterLock);
            launch = core_entry::headsetLauncher;
        }
        if (launch) launch();
    });
}
