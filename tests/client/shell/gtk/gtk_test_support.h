/*
 * Drives real web windows from a test. WebWindowTest makes a fresh page folder for each test,
 * StartMain builds the main controller over the host and the store, and the tests then wait for a
 * title, the end of a load or a script's result while the main loop runs. TestHost answers the
 * windows at once with values the test set beforehand and keeps a record, so a test sets the
 * answer, acts and then reads the lists. PageServer serves a folder from a child process and
 * learns its port from the child's output.
 */
#pragma once

// The web window tests' application side: a host that records what the windows hand it, a page
// server, and waits that run the main loop until something happened.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client/shell/gtk/web_view_controller.h"
#include "tests/support/glib_wait.h"
#include "tests/support/gtk_session.h"
#include "tests/support/peer_process.h"
#include "tests/support/wait_limit.h"

// Runs a script in the view's page and returns its result as text ("" for none).
inline std::string Eval(WebKitWebView* view, const std::string& script) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (value) {
                // Null and undefined leave the text empty, while any other value is turned into a
                // string as JavaScript would do it.
                if (!jsc_value_is_null(value) && !jsc_value_is_undefined(value)) {
                    char* text = jsc_value_to_string(value);
                    r->text = text;
                    g_free(text);
                }
                g_object_unref(value);
            } else {
                // A script that fails is returned as text, so a comparison in the test shows the
                // reason.
                r->text = std::string("error: ") + (error ? error->message : "");
            }
            g_clear_error(&error);
            r->done = true;
        },
        &result);
    RunUntil([&] { return result.done; });
    return result.text;
}

// The whole X screen, for people to look at: <build folder>/gtk-screenshots/<name>.png.
inline void Screenshot(const std::string& name) {
    // Taken from the root window, so every window on the screen is in the picture, not just the
    // one under test.
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    ASSERT_TRUE(shot);
    std::filesystem::create_directories(SCREENSHOT_DIR);
    GError* error = nullptr;
    const std::string path = std::string(SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr)) << (error ? error->message : path);
    g_clear_error(&error);
    g_object_unref(shot);
}

// A file that is missing or cannot be opened gives an empty string. Binary mode keeps the bytes as
// they are.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TestHost : public WebShellHost {
public:
    TestHost() : queue(-1, g_main_context_default()), timers(queue) {}

    std::string UrlToLoad() override { return urlToLoad; }
    webshell::PbxAddresses ConnInfo() override { return pbx; }
    void OpenPermalink(const std::string& link) override { permalinks.push_back(link); }
    void ShowToast(const std::string& text) override { toasts.push_back(text); }
    bool HideApplication() override { return false; }
    bool LogBrowser() override { return logBrowser; }
    void Log(const std::string& line) override { lines.push_back(line); }
    ShellTimers& Timers() override { return timers; }
    void ChooseSaveFile(GtkWindow*, const std::string& folder, const std::string& name,
                        std::function<void(std::optional<std::string>)> done) override {
        // Recorded as "folder|name". The answer is given before this returns, with no dialog;
        // saveAnswer starts without a value, so no file is chosen unless the test sets one.
        saveDialogs.push_back(folder + "|" + name);
        done(saveAnswer);
    }
    void AskPermission(GtkWindow*, const std::string& text, std::function<void(bool)> done) override {
        questions.push_back(text);
        // Also answered at once, with a refusal unless the test says otherwise.
        done(permissionAnswer);
    }

    bool Logged(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string All() const {
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }
    // Counts lines, not occurrences: a line that holds the part twice counts once.
    size_t Count(const std::string& part) const {
        size_t n = 0;
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) n++;
        return n;
    }

    std::string urlToLoad;
    webshell::PbxAddresses pbx;
    bool logBrowser = false;
    std::optional<std::string> saveAnswer;
    bool permissionAnswer = false;
    std::vector<std::string> lines, permalinks, toasts, saveDialogs, questions;
    // Declared before timers, which is built on it and must be destroyed first.
    MainQueue queue;
    GLibShellTimers timers;
};

// In-memory layout store (the GSettings one is tested on its own).
class MemoryStore : public LayoutStore {
public:
    // Has no value until the first Write, unless a test fills text itself to act as a stored
    // layout.
    std::optional<std::string> Read() override { return text; }
    void Write(const std::string& t) override { text = t; }
    std::optional<std::string> text;
};

// The page server over a folder of this test's pages.
class PageServer {
public:
    // Port 0 leaves the choice to the server, which prints a line such as "port 8123"; the number
    // starts at the sixth character. If no such line comes, Port() stays 0. A given port lets a
    // test use the same address again.
    explicit PageServer(const std::filesystem::path& folder, int port = 0) {
        server.Start({"/usr/bin/python3", PAGE_SERVER, folder.string(), std::to_string(port)});
        std::string line = server.WaitFor("port ");
        if (!line.empty()) this->port = std::stoi(line.substr(5));
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    int Port() const { return port; }
    PeerProcess& Process() { return server; }

private:
    PeerProcess server;
    int port = 0;
};

// A fixture with the desktop, a folder of pages and a main window.
class WebWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // When this fails the test body is skipped but TearDown still runs, with main empty.
        ASSERT_TRUE(GtkSession::Get().Ok()) << "no X session";
        // The counter gives pages-0, pages-1 and so on, so no test sees the pages of another.
        pages = GtkSession::Get().Home() / ("pages-" + std::to_string(counter++));
        std::filesystem::create_directories(pages);
    }
    // The controller goes while the host and store it was given still exist.
    void TearDown() override { main.reset(); }

    void Page(const std::string& name, const std::string& text) {
        // The name may contain folders, such as "sub/a.html"; they are made on the way. The file
        // is closed at the end of the next statement, so it is complete when Page returns.
        std::filesystem::create_directories((pages / name).parent_path());
        std::ofstream(pages / name) << text;
    }
    void StartMain() {
        main = WebViewController::CreateMain(host, store);
        main->ShowWindows();
    }
    bool WaitTitle(WebViewController* c, const std::string& title) {
        // The window and its title can both be null; a missing title compares as empty. The whole
        // title must match.
        return RunUntil([&] { return c->Window() && std::string(gtk_window_get_title(c->Window()) ?: "") == title; });
    }
    bool WaitLoaded(WebKitWebView* v) {
        // A view that has not started is not loading either, so the address is required too.
        return RunUntil([&] { return !webkit_web_view_is_loading(v) && webkit_web_view_get_uri(v); });
    }

    TestHost host;
    MemoryStore store;
    std::filesystem::path pages;
    std::unique_ptr<WebViewController> main;
    static inline int counter = 0;
};
