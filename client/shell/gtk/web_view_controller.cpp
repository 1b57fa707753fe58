/*
 * Runs a tree of WebKitGTK windows: a root controller with the start page and a child controller
 * for each pop-up that its pages open. GTK and WebKit signals arrive in static handlers that carry
 * the controller as data; they gather plain values, let the toolkit-free webshell functions
 * decide, and carry out the result. Layout, store, script messages, downloads, docking and the
 * preview window belong to the root, so children reach them through Root(). CreateMain comes
 * first, then Appear, which reads the stored layout. Callbacks that can outlive a controller hold
 * a weak pointer to its alive flag, and closing a child deletes it.
 */
#include "client/shell/gtk/web_view_controller.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <libsoup/soup.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "client/shell/gtk/settings_schema.h"

using webshell::Format;
using webshell::Rect;

namespace {

// The object-data key that DocumentDownload puts on its own downloads. OnDecideDestination looks
// for it to tell them from downloads a page or WebKit started, which go to the save panel every
// time.
constexpr const char* kDocumentMark = "tabulo-document-download";
// Font sizes at text zoom 1.0; ApplyTextZoom multiplies and rounds them. At 1.05 they become 17
// (16.8) and 14 (13.65).
constexpr int kDefaultFontSize = 16, kDefaultMonospaceSize = 13;

// GLib hands out strings that must go back through g_free, not delete, so GChars needs its own
// deleter. A null pointer is fine for both.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFreeDeleter>;

// Many GTK and WebKit getters return null for "not set", and building a std::string from null is
// undefined. Use this for borrowed strings; it copies and frees nothing.
std::string Str(const char* s) {
    return s ? s : "";
}

// Gives "" when the text is no local file URI, so callers can pass an unset destination and get an
// empty path for the log.
std::string UriToPath(const std::string& uri) {
    GChars path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
    return path ? path.get() : "";
}

// Gives "" for a path that is not absolute, as g_filename_to_uri refuses those. Special characters
// are escaped: "/tmp/a b" becomes a URI ending in "a%20b".
std::string PathToUri(const std::string& path) {
    GChars uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri ? uri.get() : "";
}

// Runs a std::function from the main loop once.
gboolean RunOnce(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // Removing the source also makes GLib call DeleteFunction, so the function object must not be
    // deleted here as well.
    return G_SOURCE_REMOVE;
}
// The destroy notify of the idle source. It runs after RunOnce and also when the source is dropped
// before it ran, so the heap function is freed once either way.
void DeleteFunction(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// A GAction of a reworked context-menu item: what to do with which address.
struct MenuAction {
    // Expires with the controller that built the menu; run captures that controller's raw pointer
    // and may be called only while this has not expired.
    std::weak_ptr<bool> alive;
    std::function<void()> run;
};
// The GAction can be activated after the controller is gone, because the menu belongs to WebKit.
// The check keeps run from touching a deleted controller.
void OnMenuAction(GSimpleAction*, GVariant*, gpointer data) {
    auto* action = static_cast<MenuAction*>(data);
    if (!action->alive.expired()) action->run();
}
// The closure owns the MenuAction, so it is freed when the GAction goes, whether or not the item
// was ever chosen.
void DeleteMenuAction(gpointer data, GClosure*) {
    delete static_cast<MenuAction*>(data);
}

} // namespace

// ---- host defaults ---------------------------------------------------------------------------------

std::string WebShellHost::DownloadFolder() {
    // The string belongs to GLib and must not be freed. It is null where the user has no download
    // directory configured, and then "Downloads" below the home directory is used; that folder may
    // not exist yet, so callers create it.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (dir) return dir;
    GChars fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
    return fallback.get();
}

void WebShellHost::OpenUri(GtkWindow* parent, const std::string& uri) {
    // The desktop's default application for the scheme (the view hands the scheme over in lower case).
    GdkDisplay* display = parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
    // The launch context ties the start to the display, so that the new application can get the
    // focus. Without any display it stays null, which the launch call accepts.
    GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, &error)) {
        Log("Open " + uri + " failed: " + Str(error ? error->message : nullptr));
        g_clear_error(&error);
    }
    if (context) g_object_unref(context);
}

// Returns at once; done is called from the "response" signal with the chosen path, or with nullopt
// for cancel and for every other answer. It runs on the main loop, so whatever it captures must
// outlive the panel or be guarded by the caller.
void WebShellHost::ChooseSaveFile(GtkWindow* parent, const std::string& folder, const std::string& name,
                                  std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Save", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    // The panel itself asked about replacing.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    // The function moves to the heap because the signal closure outlives this call. The closure's
    // notify deletes it when the chooser is finalised.
    auto* then = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
            auto* fn = static_cast<std::function<void(std::optional<std::string>)>*>(data);
            std::optional<std::string> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                GChars file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                if (file) chosen = file.get();
            }
            (*fn)(chosen);
            // Drops the reference from gtk_file_chooser_native_new, which kept the panel alive
            // while it was open. The running signal emission holds its own, so the closure and fn
            // last until the handler has returned.
            g_object_unref(dialog);
        }),
        then,
        [](gpointer data, GClosure*) { delete static_cast<std::function<void(std::optional<std::string>)>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Asks without blocking and calls done once with the answer. Just the Yes button counts as
// consent: closing the dialog or pressing Escape sends another response and so means no.
void WebShellHost::AskPermission(GtkWindow* parent, const std::string& text, std::function<void(bool)> done) {
    // The text goes through "%s" because it can hold page addresses, whose percent escapes would
    // otherwise be read as printf directives.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", text.c_str());
    auto* then = new std::function<void(bool)>(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
            (*static_cast<std::function<void(bool)>*>(data))(response == GTK_RESPONSE_YES);
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        then, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

// ---- layout store ----------------------------------------------------------------------------------

GSettingsLayoutStore::GSettingsLayoutStore(std::function<void(const std::string&)> log) {
    GSettingsSchema* schema = webshell::LookupTabuloSchema("com.quorvalinde.tabulo");
    // Both tests must come before g_settings_new_full and any read: GSettings aborts the program
    // for a schema or key that does not exist. When one is missing, settings stays null and the
    // store falls back to memory.
    if (schema && g_settings_schema_has_key(schema, "app-loc-size")) {
        settings = g_settings_new_full(schema, nullptr, nullptr);
    } else {
        log("GSettings schema com.quorvalinde.tabulo not installed: window layout kept for this run only");
    }
    // The lookup's reference is given back here; the settings object keeps its own on the schema.
    if (schema) g_settings_schema_unref(schema);
}

// GSettings writes asynchronously, so the last values are pushed out before the object goes.
GSettingsLayoutStore::~GSettingsLayoutStore() {
    if (settings) {
        g_settings_sync();
        g_object_unref(settings);
    }
}

// An empty stored string counts as no layout, which is also what a key nobody has written yet
// looks like if its default is empty. The memory fallback returns just what Write stored during
// this run.
std::optional<std::string> GSettingsLayoutStore::Read() {
    if (!settings) return memory;
    GChars text(g_settings_get_string(settings, "app-loc-size"));
    if (!text || !*text) return std::nullopt;
    return std::string(text.get());
}

void GSettingsLayoutStore::Write(const std::string& text) {
    if (!settings) {
        memory = text;
        return;
    }
    g_settings_set_string(settings, "app-loc-size", text.c_str());
    // Waits until the write has reached the backend, so a layout saved while the last window
    // closes is not lost when the process ends.
    g_settings_sync();
}

// ---- life cycle ------------------------------------------------------------------------------------

WebViewController::WebViewController(WebShellHost& host, WebViewController* parent) : host(host), parent(parent) {}

// Runs fn from the idle queue, after the current signal or callback has returned, and drops it if
// the controller is gone by then. Use it for work that would destroy an object whose code is still
// on the stack, as Authenticate does. The function object is copied into a std::function, so F
// must be copyable.
template <class F>
void WebViewController::Later(F fn) {
    std::weak_ptr<bool> weak = alive;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, RunOnce, new std::function<void()>([weak, fn = std::move(fn)]() mutable {
                        if (!weak.expired()) fn();
                    }),
                    DeleteFunction);
}

// Builds the root controller, the one with a store and a layout. Host and store are kept as
// reference and raw pointer, so both must outlive the result. A null webContext means WebKit's
// default context. The window is not shown here; ShowWindows does that.
std::unique_ptr<WebViewController> WebViewController::CreateMain(WebShellHost& host, LayoutStore& store,
                                                                 WebKitWebContext* webContext) {
    std::unique_ptr<WebViewController> c(new WebViewController(host, nullptr));
    c->store = &store;
    c->layout = std::make_unique<webshell::AppLayout>([&host](const std::string& line) { host.Log(line); });
    // The store is read later, in Appear, which fetches the frame again and applies it. This first
    // one merely gives the window a size to be built with.
    Rect rect = c->layout->Get(webshell::kMainTitle, false, Rect{0, 0, 300, 800});
    c->Log("viewDidLoad");

    c->contentManager = webkit_user_content_manager_new();
    // The signal does not tell its handler the message name, so each name gets a connection with
    // its own ScriptHandler that remembers it. The closure's notify frees the handler on
    // disconnect. A new name must also get a branch in ScriptMessage.
    for (const char* name : {"console_message_", "show_context_menu_", "save_base64_blob_data_"}) {
        webkit_user_content_manager_register_script_message_handler(c->contentManager, name);
        g_signal_connect_data(
            c->contentManager, (std::string("script-message-received::") + name).c_str(), G_CALLBACK(OnScriptMessage),
            new ScriptHandler{c.get(), name}, [](gpointer p, GClosure*) { delete static_cast<ScriptHandler*>(p); },
            GConnectFlags(0));
    }
    // Injected into all frames, so console lines of embedded pages reach the log as well, not just
    // those of the top page.
    WebKitUserScript* script = webkit_user_script_new(webshell::ConsoleScript(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(c->contentManager, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    // Lets pages call window.open without a click before it; such requests end in OnCreate.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, host.LogBrowser());
    std::string build = host.BuildNumber();
    // WebKit appends the name and version to its own user agent: a build number of 1234 adds
    // "tabulo/1234". With an empty build number the user agent stays as it is.
    if (!build.empty()) webkit_settings_set_user_agent_with_application_details(settings, "tabulo", build.c_str());
    // The content manager and the web context can be given just at construction, so they are
    // passed as properties here. The two calls differ only in "web-context", which is left out
    // when the caller has none.
    c->view = WEBKIT_WEB_VIEW(webContext ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", c->contentManager,
                                                        "settings", settings, "web-context", webContext, nullptr)
                                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", c->contentManager,
                                                        "settings", settings, nullptr));
    g_object_unref(settings);
    c->Build(nullptr, rect);
    // Asked back from the view because webContext may have been null. The signal is connected
    // once, on the root: pop-ups are related views in the same context, so their downloads arrive
    // here too.
    c->context = webkit_web_view_get_context(c->view);
    g_object_ref(c->context);
    g_signal_connect(c->context, "download-started", G_CALLBACK(OnDownloadStarted), c.get());
    // Set although the window is still hidden. ShowWindows tests the flag for children only, and
    // SetFocus accepts it in place of hasAppeared.
    c->wasShown = true;
    return c;
}

// The view must exist already. This takes one reference on the view (sinking the floating one) and
// one on the window; Close or the destructor gives them back. The window's own reference keeps the
// pointer valid after gtk_widget_destroy.
void WebViewController::Build(WebKitWebView*, const Rect& rect) {
    g_object_ref_sink(view);
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref(window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    ApplyFrame(rect, true);
    ApplyTextZoom();
    Connect();
}

// Each handler gets this as its data, so that Close and the destructor can cut them all with one
// disconnect by data on the view and one on the window. A handler connected with other data would
// survive and run on a deleted controller.
void WebViewController::Connect() {
    g_signal_connect(view, "create", G_CALLBACK(OnCreate), this);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(OnReadyToShow), this);
    g_signal_connect(view, "close", G_CALLBACK(OnClose), this);
    g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnTerminated), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view, "authenticate", G_CALLBACK(OnAuthenticate), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(OnPermission), this);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(OnFileChooser), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), this);
}

// Also runs for a controller that Close has already emptied; view and window are null then and
// their parts are skipped. The weak pointers to alive expire when the member itself is destroyed,
// which is after this body, so callbacks run from inside it still see the controller as alive.
WebViewController::~WebViewController() {
    *alive = false;
    // The timer's function refers to this controller, so a pending reload is cancelled before
    // anything else is taken apart.
    if (reloadTimer) host.Timers().Cancel(reloadTimer);
    // Children first, last child first.
    while (!children.empty()) children.pop_back();
    // No challenge stays unanswered.
    for (auto& c : credentials)
        if (c->IsOpen()) c->Press(CredentialWindowController::kCancel);
    // Pressing Cancel ran each dialog's callback, which queued an erase through Later. Those idle
    // jobs find the alive pointer expired and do nothing, so the list is cleared here.
    credentials.clear();
    if (preview) {
        // Destroying closes the window and frees its contents; the separate unref gives back the
        // reference PreviewOpen took.
        gtk_widget_destroy(preview->window);
        g_object_unref(preview->window);
    }
    if (contentManager) {
        // These connections carry a ScriptHandler as data, not this, so they are matched by
        // function. It must happen before the unref, as pop-up views can still hold the manager
        // and would call into a deleted owner.
        g_signal_handlers_disconnect_matched(contentManager, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(OnScriptMessage), nullptr);
        g_object_unref(contentManager);
    }
    if (context) {
        // The context can be shared and outlive this controller; without the disconnect the next
        // download would call OnDownloadStarted with a stale pointer.
        g_signal_handlers_disconnect_by_data(context, this);
        g_object_unref(context);
    }
    if (pageMenu) gtk_widget_destroy(pageMenu);
    if (view) {
        g_signal_handlers_disconnect_by_data(view, this);
        g_object_unref(view);
    }
    if (window) {
        // Only the root has a layout of its own. It holds bare window pointers, so the window is
        // taken out before it is destroyed.
        if (layout) layout->ForgetWindow(window);
        g_signal_handlers_disconnect_by_data(window, this);
        gtk_widget_destroy(GTK_WIDGET(window));
        g_object_unref(window);
    }
    Log("WebViewController dealloc");
}

// Walks up to the controller without a parent, which may be this one. It is the one holding
// layout, store and preview, so code shared by the root and pop-ups must go through here and not
// use its own members.
WebViewController* WebViewController::Root() {
    WebViewController* c = this;
    while (c->parent) c = c->parent;
    return c;
}

// The pointers are borrowed: a dialog is erased from the idle queue soon after it is answered, so
// do not keep them across a return to the main loop.
std::vector<CredentialWindowController*> WebViewController::CredentialDialogs() const {
    std::vector<CredentialWindowController*> out;
    for (auto& c : credentials)
        if (c->IsOpen()) out.push_back(c.get());
    return out;
}

std::string WebViewController::Title() const {
    return window ? Str(gtk_window_get_title(window)) : "";
}

bool WebViewController::Wayland() const {
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
    return false;
#endif
}

// GTK gives the position of the window with its frame but the size without it. ApplyFrame hands
// the same kinds of values back to gtk_window_move and gtk_window_resize, so a stored frame comes
// back unchanged. A closed controller gives an empty Rect.
Rect WebViewController::Frame() const {
    int x = 0, y = 0, w = 0, h = 0;
    if (!window) return {};
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, &h);
    return Rect{double(x), double(y), double(w), double(h)};
}

void WebViewController::ApplyFrame(const Rect& rect, bool withPosition) {
    // GTK refuses sizes below 1, so an empty Rect becomes a 1x1 window instead of a warning.
    // Fractions are cut off: 300.9 becomes 300.
    int w = std::max(1, int(rect.width)), h = std::max(1, int(rect.height));
    gtk_window_set_default_size(window, w, h);
    gtk_window_resize(window, w, h);
    // Wayland lets no window place itself.
    if (!withPosition) return;
    if (Wayland()) {
        Log(Format("Position %f,%f not applied on Wayland", rect.x, rect.y));
        return;
    }
    gtk_window_move(window, int(rect.x), int(rect.y));
}

// Runs once per controller. For a child it just marks it as shown and unhides the application; for
// the root it also loads the stored layout and places the window.
void WebViewController::Appear() {
    if (appeared) return;
    appeared = true;
    Log("viewWillAppear");
    // OnReadyToShow of a pop-up looks at this flag in its parent: pop-ups that get ready earlier
    // stay hidden until ShowWindows.
    hasAppeared = true;
    host.UnhideApplication();
    if (parent) return;
    // Must come before the Get below, otherwise the default frame of 300x800 would be applied over
    // the stored one.
    layout->Load(store->Read());
    // Also on a first start without a stored layout, so docking and focus find the main window.
    Rect rect = layout->Get(webshell::kMainTitle, false, Rect{0, 0, 300, 800});
    // From here on SetDocking and SetFocus can find the main window by its key; before this,
    // SetDocking returns without doing anything if the layout has no window for it.
    layout->SetWindow(webshell::kMainTitle, window);
    ApplyFrame(rect, true);
}

void WebViewController::ShowWindows() {
    if (!window) return;
    // Before the window is shown, so that it opens in its stored place and size and does not jump
    // there afterwards.
    if (!parent && !appeared) Appear();
    // The root is shown again whenever it is hidden. A child is shown here just once, if
    // OnReadyToShow has not done so already.
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) && (!wasShown || !parent)) {
        gtk_widget_show(GTK_WIDGET(window));
        wasShown = true;
    }
    for (auto& child : children) child->ShowWindows();
}

// Used for the first load and again by ReloadRunnable, so the address is asked for anew each time
// and may have changed. With an empty address the view is left alone.
void WebViewController::LoadStartPage() {
    std::string url = host.UrlToLoad();
    if (view && !url.empty()) webkit_web_view_load_uri(view, url.c_str());
}

void WebViewController::LogBrowser(bool on) {
    if (!view) return;
    // The settings object is shared by the whole tree.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), on);
}

// ---- pop-ups ---------------------------------------------------------------------------------------

GtkWidget* WebViewController::OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    // WebKit asks for the view of a new window. Returning null refuses the window; otherwise the
    // view returned must be related to the opener, and WebKit itself loads the address into it.
    // The window stays hidden until "ready-to-show".
    auto* self = static_cast<WebViewController*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string url = Str(webkit_uri_request_get_uri(request));
    self->Log("createWebViewWithConfiguration");
    // The second test accepts the scheme in any mix of upper and lower case. 28 is the length of
    // the prefix with its colon, in the comparison and in the substr below, so these must change
    // together with the text.
    if (g_str_has_prefix(url.c_str(), "com.quorvalinde.browsehttps:") ||
        g_ascii_strncasecmp(url.c_str(), "com.quorvalinde.browsehttps:", 28) == 0) {
        self->Log("Open in standard browser url=" + url);
        self->OpenUri(url.substr(28));
        return nullptr;
    }
    webshell::PopupKind kind = webshell::PopupFromUrl(url);
    if (!kind.log.empty()) self->Log(kind.log);

    // The default place is one title bar down and to the right of the opener, with the opener's
    // size. With a framed height of 830 and an inner height of 800, d is 30 and a window at
    // 100,100 gives 130,130. The max keeps the step from going negative when the frame extents are
    // smaller.
    Rect def;
    if (self->window && gtk_widget_get_realized(GTK_WIDGET(self->window))) {
        GdkRectangle extents;
        gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(self->window)), &extents);
        Rect frame = self->Frame();
        double d = std::max(0.0, extents.height - frame.height);
        def = Rect{frame.x + d, frame.y + d, frame.width, frame.height};
    } else if (self->window) {
        def = self->Frame();
    }
    WebViewController* root = self->Root();
    // A pop-up with a known title gets its remembered frame; def is what the layout falls back to.
    Rect rect = root->layout->Get(kind.title, false, def);

    std::unique_ptr<WebViewController> child(new WebViewController(self->host, self));
    // Must be set before Build, which calls ApplyTextZoom. The settings object is shared by all
    // views, and a factor of 0 counts as 1, so a child left at 0 would reset the font size of
    // every window.
    child->textZoomFactor = self->textZoomFactor;
    child->isVideo = kind.video;
    // A related view shares the web process, context, settings and content manager of its opener.
    // That makes window.opener work, and it also means that a pop-up's script messages arrive at
    // the root, whose ScriptHandlers are connected to the manager.
    child->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(self->view));
    child->Build(self->view, rect);
    // Unlike the font sizes, the zoom level belongs to each view and is not taken over from the
    // related one.
    webkit_web_view_set_zoom_level(child->view, webkit_web_view_get_zoom_level(root->view));
    child->Log("viewDidLoad");
    // Without a title the window has no key to be remembered or found by, so the layout is not
    // told about it.
    if (!kind.title.empty()) {
        root->layout->SetWindow(kind.title, child->window);
        gtk_window_set_title(child->window, kind.title.c_str());
    }
    if (kind.video) gtk_window_set_keep_above(child->window, TRUE);
    // Moving the unique_ptr into the list does not move the controller, so this pointer stays
    // valid for the return value.
    WebViewController* raw = child.get();
    self->children.push_back(std::move(child));
    return GTK_WIDGET(raw->view);
}

void WebViewController::OnReadyToShow(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebViewController*>(data);
    // If the opener has not appeared yet, nothing is marked and wasShown stays clear, so
    // ShowWindows brings the pop-up up later together with its parent.
    if (self->parent && self->parent->hasAppeared) {
        self->appeared = self->hasAppeared = true;
        gtk_widget_show(GTK_WIDGET(self->window));
        self->wasShown = true;
        self->parent->wasShown = true;
    }
}

void WebViewController::OnClose(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebViewController*>(data);
    self->Log(Format("webViewDidClose (%s) webview=%p self=%p context=%p",
                     Str(webkit_web_view_get_title(self->view)).c_str(), static_cast<void*>(self->view),
                     static_cast<void*>(self->parent), static_cast<void*>(self)));
    // For a pop-up this deletes self, so nothing may touch it afterwards.
    self->Close();
}

void WebViewController::OnTitle(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebViewController*>(data);
    std::string title = Str(webkit_web_view_get_title(self->view));
    // A page without a title, for instance during a load, keeps the window's last one. The window
    // title also serves as the layout key in Close, so clearing it would lose the remembered
    // frame.
    if (title.empty()) return;
    self->Log("observeValueForKeyPath keyPath=(title) new title=(" + title + ")");
    gtk_window_set_title(self->window, title.c_str());
}

gboolean WebViewController::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // TRUE keeps GTK from destroying the window by itself. Close does that when the time comes,
    // and the root may merely be hidden.
    static_cast<WebViewController*>(data)->RequestClose();
    return TRUE;
}

void WebViewController::RequestClose() {
    Log("windowShouldClose");
    // When the host hides the application, the root with its page and pop-ups stays alive. If it
    // returns false, the main window is really closed, as pop-ups are.
    if (!parent && host.HideApplication()) return;
    Close();
}

void WebViewController::SaveLayout() {
    WebViewController* root = Root();
    // The whole layout is written each time, not the one changed window, as the store holds a
    // single text.
    root->store->Write(root->layout->Save());
    Log("updateAppLocationSize " + root->layout->Save());
}

// Saves the frame, closes the children, then lets go of window and view. A child ends by deleting
// itself through its parent, so a caller must not use it afterwards; the root object stays, with
// null window and view, for its owner to delete.
void WebViewController::Close() {
    // Closing children and running signals can lead back here; the flag makes the second call do
    // nothing.
    if (closing || !window) return;
    closing = true;
    // Title and frame are read from the window, so both must be taken before the window pointer is
    // cleared below.
    std::string title = Title();
    Rect frame = Frame();
    Log(Format("windowWillClose %s pos=(%f,%f) size=(%f,%f) self=%p parentController=%p", title.c_str(), frame.x,
               frame.y, frame.width, frame.height, static_cast<void*>(this), static_cast<void*>(parent)));
    WebViewController* root = Root();
    webshell::AppLayout& apps = *root->layout;
    // Read before the layout is changed and the window forgotten; the answer is needed once more
    // at the end to decide whether the opener is told.
    bool opened = apps.IsAppWindowOpened(title);
    if (!parent) {
        // The main window is kept under its key, whatever the page's title.
        if (apps.Set(webshell::kMainTitle, frame, false)) SaveLayout();
    } else if (title.find("Video -") != std::string::npos) {
        // All video windows share one key, whatever follows the dash: "Video - A" and "Video - B"
        // both store under "Video -", and the last one closed wins. Application sharing works the
        // same way.
        if (apps.Set("Video -", frame, true)) SaveLayout();
    } else if (title.find("Application Sharing -") != std::string::npos) {
        if (apps.Set("Application Sharing -", frame, true)) SaveLayout();
    } else if (opened) {
        if (apps.Set(title, frame, false)) SaveLayout();
    }
    // Children first, the last child first.
    while (!children.empty()) {
        // A child's Close normally removes it from this list. If it returned early because it was
        // closing already, the size is unchanged, and dropping it here keeps the loop from running
        // forever.
        size_t before = children.size();
        children.back()->Close();
        if (children.size() == before) children.pop_back();
    }
    apps.ForgetWindow(window);
    // The widgets can outlive this controller, in the script case below until the script has run,
    // so no handler may keep pointing to it.
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(window, this);
    GtkWindow* w = window;
    WebKitWebView* v = view;
    // The references now belong to the locals w and v. The null members tell the destructor and
    // the other methods that this controller is closed.
    window = nullptr;
    view = nullptr;
    if (opened && parent) {
        // The opener hears of it; the view lives until the script ran.
        gtk_widget_hide(GTK_WIDGET(w));
        // Both references pass to the callback: the window as user data, the view as the source
        // object. The callback uses nothing of the controller, which is deleted before it runs.
        webkit_web_view_evaluate_javascript(
            v, "window.opener.postMessage(JSON.stringify({ 'mt': 'CloseApp' }), '*')", -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                // A failure is ignored on purpose of the flow: the window goes away whether or not
                // the opener got the message. Error and value still have to be released.
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value) g_object_unref(value);
                g_clear_error(&error);
                GtkWindow* win = GTK_WINDOW(data);
                gtk_widget_destroy(GTK_WIDGET(win));
                g_object_unref(win);
                // This is the reference Build took on the view. The running operation holds its
                // own until the callback returns.
                g_object_unref(source);
            },
            w);
    } else {
        gtk_widget_destroy(GTK_WIDGET(w));
        g_object_unref(w);
        g_object_unref(v);
    }
    if (parent) parent->RemoveChild(this); // deletes this
}

void WebViewController::RemoveChild(WebViewController* child) {
    auto it = std::find_if(children.begin(), children.end(), [&](auto& c) { return c.get() == child; });
    if (it == children.end()) return;
    // The child is moved out and erased from the list first, so its destructor runs at the end of
    // this function, when the list no longer holds it. Erasing directly would destroy it in the
    // middle of the change.
    std::unique_ptr<WebViewController> gone = std::move(*it);
    children.erase(it);
}

// ---- loading ---------------------------------------------------------------------------------------

void WebViewController::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebViewController*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::string title = Str(webkit_web_view_get_title(self->view));
    self->Log(Format("didFinishNavigation (%s) (%p) self=%p context=%p", title.c_str(), static_cast<void*>(self->view),
                     static_cast<void*>(self->parent), static_cast<void*>(self)));
    // A finished load ends the doubling in OnTerminated, so the next crash is again answered after
    // half a second.
    self->terminationDelay = 500;
    if (!title.empty()) gtk_window_set_title(self->window, title.c_str());
}

gboolean WebViewController::OnLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                         gpointer data) {
    auto* self = static_cast<WebViewController*>(data);
    self->Log(Format("webView %s %s",
                     event == WEBKIT_LOAD_STARTED ? "didFailProvisionalNavigation" : "didFailNavigation",
                     error ? error->message : ""));
    // A network failure of the start page: not a cancel, a policy decision or a download.
    bool network = error && error->domain != WEBKIT_POLICY_ERROR && error->domain != WEBKIT_DOWNLOAD_ERROR &&
                   error->domain != WEBKIT_PLUGIN_ERROR &&
                   !(error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED);
    std::string start = self->host.UrlToLoad();
    std::string failing = Str(uri);
    // True when the start address begins with the failing one, so a failing ".../app.htm" matches
    // a start page ".../app.htm?id=5". An empty failing address would match everything and is
    // ruled out first. Pop-ups are not retried.
    if (network && !self->parent && !failing.empty() && start.compare(0, failing.size(), failing) == 0)
        self->ScheduleReload(500);
    // FALSE lets WebKit show its own error page, which stays until the reload replaces it.
    return FALSE;
}

void WebViewController::OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<WebViewController*>(data);
    self->Log("webView webViewWebContentProcessDidTerminate");
    // A process that dies at every load is not restarted twice a second forever.
    unsigned delay = self->terminationDelay;
    self->terminationDelay = std::min(30000u, self->terminationDelay * 2);
    self->ScheduleReload(delay);
}

// Starts one delayed reload. While one is pending, further requests are dropped and do not change
// its time, even if theirs is shorter.
void WebViewController::ScheduleReload(unsigned ms) {
    if (reloadTimer) return; // one reload pending is enough
    std::weak_ptr<bool> weak = alive;
    reloadTimer = host.Timers().Start(ms, [this, weak] {
        if (weak.expired()) return;
        // Cleared before the reload, so that a reload that fails again can schedule the next one.
        // The destructor also reads it to know whether there is a timer to cancel.
        reloadTimer = 0;
        ReloadRunnable();
    });
}

void WebViewController::ReloadRunnable() {
    Log("webView reload");
    // Only the root reloads. A pop-up whose web process died gets as far as the log line above.
    if (parent || !view) return;
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
    auto* weak = new std::weak_ptr<bool>(alive);
    // Clears just the caches, so cookies and page storage survive. The time span 0 means entries
    // of any age.
    webkit_website_data_manager_clear(
        data, WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE), 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer user) {
            std::unique_ptr<std::weak_ptr<bool>> hold(static_cast<std::weak_ptr<bool>*>(user));
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            (void)hold;
        },
        weak);
    // The cache's removal is queued ahead of the load in the network process.
    LoadStartPage();
}

// ---- policy ----------------------------------------------------------------------------------------

gboolean WebViewController::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
    // Collects what the webshell functions need, runs the effect they name and then answers
    // WebKit. Each path gives the decision one answer, and TRUE says it was handled here.
    auto* self = static_cast<WebViewController*>(data);
    webshell::Decision d;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(rd);
        webshell::NavigationResponse r;
        r.url = Str(webkit_uri_response_get_uri(response));
        SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
        // A response without HTTP headers, such as one for a blob or a file, counts as not HTTP.
        r.http = headers != nullptr;
        if (headers) {
            const char* cd = soup_message_headers_get_one(headers, "Content-Disposition");
            if (cd) r.contentDisposition = cd;
        }
        r.mimeTypeSupported = webkit_response_policy_decision_is_mime_type_supported(rd);
        if (const char* s = webkit_uri_response_get_suggested_filename(response)) r.suggestedFilename = s;
        r.mimeType = Str(webkit_uri_response_get_mime_type(response));
        d = webshell::DecideResponse(r);
    } else {
        auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nd);
        webshell::NavigationAction a;
        a.url = Str(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        a.linkClicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        // Responses are handled above, so what is left is a navigation inside a frame or a
        // new-window request; the latter has no target frame.
        a.hasTargetFrame = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
        a.currentPage = Str(webkit_web_view_get_uri(self->view));
        d = webshell::DecideNavigationAction(a, self->host.ConnInfo());
    }
    if (!d.log.empty()) self->Log(d.log);
    switch (d.effect) {
    case webshell::Effect::Nothing:
        break;
    case webshell::Effect::OpenDesktop:
        self->OpenUri(d.text);
        break;
    case webshell::Effect::OpenBrowser:
        self->Log("Open in standard browser url=" + d.text);
        self->OpenUri(d.text);
        break;
    case webshell::Effect::Permalink:
        self->host.OpenPermalink(d.text);
        break;
    case webshell::Effect::DocumentDownload:
    case webshell::Effect::Attachment:
        // PreviewOpen takes file URIs only and returns false for the rest, which are then fetched
        // by DocumentDownload.
        if (!self->PreviewOpen(d.text)) self->DocumentDownload(d.text);
        break;
    case webshell::Effect::BlobFetch: {
        // The cast needs a response decision, so DecideNavigationAction must not return this
        // effect.
        auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(rd);
        self->FetchBlob(Str(webkit_uri_response_get_uri(response)), d.text,
                        Str(webkit_uri_response_get_mime_type(response)));
        break;
    }
    }
    switch (d.policy) {
    case webshell::Policy::Use:
        webkit_policy_decision_use(decision);
        break;
    case webshell::Policy::Ignore:
        webkit_policy_decision_ignore(decision);
        break;
    case webshell::Policy::Download:
        webkit_policy_decision_download(decision);
        break;
    }
    return TRUE;
}

// A blob address means something only inside the page that made it, so a script fetches it there
// and posts the content as "save_base64_blob_data_". The result therefore arrives later through
// ScriptMessage and SaveBase64BlobData, and no completion callback is given here.
void WebViewController::FetchBlob(const std::string& url, const std::string& fileName, const std::string& mimeType) {
    std::string script = webshell::BlobFetchScript(url, fileName, mimeType);
    webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

// ---- authentication, permissions, files ------------------------------------------------------------

gboolean WebViewController::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    // TRUE tells WebKit that the answer comes from here; it may come much later, when the user has
    // closed the dialog.
    static_cast<WebViewController*>(data)->Authenticate(request);
    return TRUE;
}

// Tries three ways in order: the credential WebKit already has, WebKit's own behaviour for schemes
// without user name and password, and last the dialog. Each way must end in one authenticate or
// cancel, or the load would hang.
void WebViewController::Authenticate(WebKitAuthenticationRequest* request) {
    bool retry = webkit_authentication_request_is_retry(request);
    WebKitAuthenticationScheme scheme = webkit_authentication_request_get_scheme(request);
    std::string host_ = Str(webkit_authentication_request_get_host(request));
    std::string realm = Str(webkit_authentication_request_get_realm(request));
    Log(Format("webView didReceiveAuthenticationChallenge %u %d %s %s", unsigned(retry), int(scheme), host_.c_str(),
               realm.c_str()));
    WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request);
    if (proposed) {
        // On a retry the proposed credential has just been refused; sending it again would repeat
        // the challenge without end. It is our copy and is freed whether used or not.
        bool usable = !retry && webkit_credential_has_password(proposed);
        if (usable) webkit_authentication_request_authenticate(request, proposed);
        webkit_credential_free(proposed);
        if (usable) return;
    }
    if (scheme != WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC && scheme != WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST) {
        // Whatever WebKit does without a credential.
        webkit_authentication_request_authenticate(request, nullptr);
        return;
    }
    std::string text =
        Format("%s %s with identification %s",
               retry ? "Wrong credentials supplied for" : "Authentication requested for", host_.c_str(), realm.c_str());
    credentials.push_back(std::make_unique<CredentialWindowController>());
    CredentialWindowController* dialog = credentials.back().get();
    // The dialog is answered after this handler has returned, so the request needs a reference of
    // its own; the callback gives it back.
    g_object_ref(request);
    std::weak_ptr<bool> weak = alive;
    dialog->Open(
        window, text, [this, weak, request, dialog](int code, const std::string& user, const std::string& pwd) {
            if (code == CredentialWindowController::kCancel) {
                webkit_authentication_request_cancel(request);
            } else {
                // Only kAlways stores the credential permanently; any other code except cancel
                // keeps it for the session.
                WebKitCredential* credential = webkit_credential_new(user.c_str(), pwd.c_str(),
                                                                     code == CredentialWindowController::kAlways
                                                                         ? WEBKIT_CREDENTIAL_PERSISTENCE_PERMANENT
                                                                         : WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
                webkit_authentication_request_authenticate(request, credential);
                webkit_credential_free(credential);
            }
            g_object_unref(request);
            // The request above is answered even when the controller is gone; only the clean-up
            // needs the controller.
            if (weak.expired()) return;
            // Erasing destroys the dialog, and this code is still running inside its callback, so
            // it waits for the idle queue.
            Later([this, dialog] {
                credentials.erase(
                    std::remove_if(credentials.begin(), credentials.end(), [&](auto& c) { return c.get() == dialog; }),
                    credentials.end());
            });
        });
}

namespace {

// The addresses of the page's frames that it lets use the camera or the microphone (their "allow"),
// one a line; run in a world of its own, which the page's scripts cannot reach.
constexpr const char* kDelegatedFrames =
    "(() => { const out = []; for (const f of document.querySelectorAll('iframe, frame')) {"
    " if (!/camera|microphone/i.test(f.getAttribute('allow') || '')) continue;"
    " try { out.push(new URL(f.getAttribute('src') || 'about:blank', document.baseURI).href); }"
    " catch (e) { out.push('?'); } } return out.join('\\n'); })()";

} // namespace

gboolean WebViewController::OnPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<WebViewController*>(data);
    // Other kinds of request are left to WebKit's default handling.
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    std::string page = Str(webkit_web_view_get_uri(self->view));
    // The number in the log is a pair of bits: 1 for the microphone, 2 for the camera, 3 for both.
    self->Log(Format("webView requestMediaCapturePermissionForOrigin %u %s", unsigned(video) * 2 + unsigned(audio),
                     page.c_str()));
    auto origin = webshell::OriginText(page);
    std::string what = video && audio ? "camera and microphone" : video ? "camera" : "microphone";
    // The answer comes after this handler in every path below, so the reference is taken once here
    // and released by whoever answers.
    g_object_ref(request);
    // A page of another origin than the start page, or one without an origin, is put to the user
    // straight away. For the start page's own origin the frames are examined first.
    if (!origin || origin != webshell::OriginText(self->host.UrlToLoad())) {
        self->AskMediaPermission(request, origin.value_or(page), what);
        return TRUE;
    }
    // WebKitGTK does not say which frame asks. Only frames the page lets use the devices can (WebKit
    // refuses the others): one of another origin among them is asked about, never taken for the page.
    struct Pending {
        // The script's answer can come after the controller has gone; self and its host may be
        // used only while this is valid.
        std::weak_ptr<bool> alive;
        WebViewController* self;
        WebKitPermissionRequest* request;
        std::string origin, what;
    };
    webkit_web_view_evaluate_javascript(
        self->view, kDelegatedFrames, -1, "tabulo-permissions", nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            // Errors are not read: a failed script gives no value, text stays null, and that is
            // treated below as an unknown frame.
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            GChars text(value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
            if (value) g_object_unref(value);
            if (p->alive.expired()) {
                // A request that nobody can be asked about any more is refused, so that the page
                // does not wait for it.
                webkit_permission_request_deny(p->request);
                g_object_unref(p->request);
                return;
            }
            std::optional<std::string> foreign;
            if (!text) foreign = "an unknown frame"; // nothing could be checked
            // An empty text, as opposed to a null one, means that no frame was given the devices:
            // the loop then finds nothing and the request is granted without a question.
            std::istringstream frames(text ? text.get() : "");
            for (std::string frame; std::getline(frames, frame);) {
                // An address without an origin gives nullopt, which equals no origin. So "?", sent
                // for an address that could not be parsed, counts as foreign and is shown to the
                // user as it is.
                auto at = webshell::OriginText(frame);
                // about:blank and srcdoc frames are the page's own
                if (frame.rfind("about:", 0) == 0 || at == p->origin) continue;
                foreign = at.value_or(frame);
                break;
            }
            if (!foreign) {
                // The page has the start page's origin and no foreign frame was found, so there is
                // no question to ask.
                webkit_permission_request_allow(p->request);
                g_object_unref(p->request);
                return;
            }
            p->self->AskMediaPermission(p->request, "a frame of " + *foreign + " in " + p->origin, p->what);
        },
        new Pending{self->alive, self, request, *origin, what});
    return TRUE;
}

void WebViewController::AskMediaPermission(WebKitPermissionRequest* request, const std::string& who,
                                           const std::string& what) {
    // WebKitGTK asks nothing itself: our own question. The request is ours (a reference) until answered.
    host.AskPermission(window, Format("Allow %s to use your %s?", who.c_str(), what.c_str()), [request](bool yes) {
        if (yes) {
            webkit_permission_request_allow(request);
        } else {
            webkit_permission_request_deny(request);
        }
        g_object_unref(request);
    });
}

gboolean WebViewController::OnFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<WebViewController*>(data);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Open", self->window, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                         webkit_file_chooser_request_get_select_multiple(request));
    // Held for the signal closure, whose notify releases it when the chooser is finalised.
    g_object_ref(request);
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer user) {
            auto* req = WEBKIT_FILE_CHOOSER_REQUEST(user);
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                std::vector<const char*> names;
                // The array borrows the strings from the list and must end with a null pointer.
                // The list may therefore be freed only after select_files has returned.
                for (GSList* f = files; f; f = f->next) names.push_back(static_cast<const char*>(f->data));
                names.push_back(nullptr);
                webkit_file_chooser_request_select_files(req, names.data());
                g_slist_free_full(files, g_free);
            } else {
                // Closing the panel without a choice must be reported too, or the page's file
                // input would stay blocked.
                webkit_file_chooser_request_cancel(req);
            }
            g_object_unref(dialog);
        }),
        request, [](gpointer user, GClosure*) { g_object_unref(user); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;
}

// ---- script messages, menus ------------------------------------------------------------------------

void WebViewController::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* handler = static_cast<ScriptHandler*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    std::string body;
    // The scripts post strings; a body of another type is passed on as an empty one.
    if (jsc_value_is_string(value)) {
        GChars text(jsc_value_to_string(value));
        body = Str(text.get());
    }
    // The owner is the root in every case, as CreateMain makes the handlers, even when a pop-up
    // sent the message.
    handler->owner->ScriptMessage(handler->name, body);
}

// Dispatches on the names registered in CreateMain. Bodies come from page scripts, so the parsing
// functions behind each branch have to cope with any text.
void WebViewController::ScriptMessage(const std::string& name, const std::string& body) {
    if (name == "console_message_") {
        if (auto line = webshell::ConsoleLogLine(body, host.LogBrowser())) Log(*line);
    } else if (name == "show_context_menu_") {
        ShowPageMenu(body);
    } else if (name == "save_base64_blob_data_") {
        SaveBase64BlobData(body);
    }
}

void WebViewController::ShowPageMenu(const std::string& body) {
    Log("showContextMenu " + body + " tabulo");
    // Built at the first request and kept for the next ones; the destructor destroys it.
    if (!pageMenu) {
        pageMenu = gtk_menu_new();
        GtkWidget* item = gtk_menu_item_new_with_label("Reload");
        g_signal_connect_swapped(
            item, "activate", G_CALLBACK(+[](gpointer self) { static_cast<WebViewController*>(self)->ReloadTabulo(); }),
            this);
        gtk_menu_shell_append(GTK_MENU_SHELL(pageMenu), item);
        gtk_widget_show_all(pageMenu);
        gtk_menu_attach_to_widget(GTK_MENU(pageMenu), GTK_WIDGET(window), nullptr);
    }
    gtk_menu_popup_at_pointer(GTK_MENU(pageMenu), nullptr);
}

// Reloads this view and closes its pop-ups, since the page that opened them is being replaced. The
// loop has the same guard as in Close against a child that does not remove itself.
void WebViewController::ReloadTabulo() {
    if (view) webkit_web_view_reload(view);
    while (!children.empty()) {
        size_t before = children.size();
        children.back()->Close();
        if (children.size() == before) children.pop_back();
    }
}

gboolean WebViewController::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                          gpointer data) {
    auto* self = static_cast<WebViewController*>(data);
    self->ReworkContextMenu(menu, Str(webkit_hit_test_result_get_link_uri(hit)),
                            Str(webkit_hit_test_result_get_image_uri(hit)));
    // FALSE lets WebKit show the menu as it has been reworked.
    return FALSE;
}

void WebViewController::ReworkContextMenu(WebKitContextMenu* menu, const std::string& linkUri,
                                          const std::string& imageUri) {
    // The loop removes and inserts items, so it walks a copy of the list; the menu's own list
    // changes under it.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    // Counts the items kept so far, which is the index for the next insert. For "open link, open
    // in new window, download link, copy" the first is replaced at 0, the second removed without
    // counting, the third replaced at 1, and "copy" moves the count to 3.
    int position = 0;
    for (GList* i = items; i; i = i->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        std::string label, target;
        std::function<void()> run;
        switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            webkit_context_menu_remove(menu, item);
            continue;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            label = "Open Link";
            // The address is captured by value: the hit test result is gone by the time the user
            // picks the item.
            run = [this, linkUri] {
                Log("Open in standard browser url=" + linkUri);
                OpenUri(linkUri);
            };
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            label = "Download Linked File";
            run = [this, linkUri] { DocumentDownload(linkUri); };
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            label = "Download Image";
            run = [this, imageUri] { DocumentDownload(imageUri); };
            break;
        default:
            position++;
            continue;
        }
        GSimpleAction* gaction = g_simple_action_new(Format("tabulo-menu-%d", position).c_str(), nullptr);
        g_signal_connect_data(gaction, "activate", G_CALLBACK(OnMenuAction), new MenuAction{alive, std::move(run)},
                              DeleteMenuAction, GConnectFlags(0));
        // The new item keeps its own reference on the action, so ours can be dropped right after.
        // Its label and run replace the stock behaviour of the item removed below.
        WebKitContextMenuItem* replacement =
            webkit_context_menu_item_new_from_gaction(G_ACTION(gaction), label.c_str(), nullptr);
        g_object_unref(gaction);
        webkit_context_menu_remove(menu, item);
        webkit_context_menu_insert(menu, replacement, position);
        position++;
    }
    // Frees just the nodes of the copy; the items belong to the menu.
    g_list_free(items);
}

gboolean WebViewController::OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<WebViewController*>(data);
    // FALSE passes the key on to the page. Keys without Ctrl, and Ctrl combinations not listed
    // below, must get there.
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    switch (event->keyval) {
    case GDK_KEY_plus:
    // On many keyboards plus is Shift and "=", so Ctrl with the unshifted key zooms in as well.
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        self->ZoomIn();
        return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
        self->ZoomOut();
        return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
        self->ZoomUnity();
        return TRUE;
    default:
        return FALSE;
    }
}

// ---- zoom ------------------------------------------------------------------------------------------

void WebViewController::ZoomUpdate(double level) {
    if (view) webkit_web_view_set_zoom_level(view, level);
    for (auto& child : children) child->ZoomUpdate(level);
}

void WebViewController::ZoomUnity() {
    Log("zoomUnity");
    Root()->ZoomUpdate(1.0);
}

void WebViewController::ZoomIn() {
    Log("zoomIn");
    if (!view) return;
    // The step is worked out from this window's level but set on the whole tree. At the limit
    // ZoomStep gives nothing and no window changes.
    if (auto step = webshell::ZoomStep(webkit_web_view_get_zoom_level(view), true)) Root()->ZoomUpdate(*step);
}

void WebViewController::ZoomOut() {
    Log("zoomOut");
    if (!view) return;
    if (auto step = webshell::ZoomStep(webkit_web_view_get_zoom_level(view), false)) Root()->ZoomUpdate(*step);
}

void WebViewController::ApplyTextZoom() {
    if (!view) return;
    // 0 stands for "not set" and means normal size; without this the fonts would shrink to
    // nothing.
    float factor = textZoomFactor == 0 ? 1.0f : textZoomFactor;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Rounded to whole pixels, halves away from zero: at 0.5 the sizes are 8 and 7 (6.5).
    webkit_settings_set_default_font_size(settings, guint32(std::lround(kDefaultFontSize * factor)));
    webkit_settings_set_default_monospace_font_size(settings, guint32(std::lround(kDefaultMonospaceSize * factor)));
}

// Each controller keeps its own copy of the factor, because TextLarger and TextSmaller step from
// the copy of the window they were called on and new pop-ups inherit their opener's.
void WebViewController::UpdateTextZoomFactor(float factor) {
    textZoomFactor = factor;
    ApplyTextZoom();
    for (auto& child : children) child->UpdateTextZoomFactor(factor);
}

void WebViewController::TextMedium() {
    Log("textMedium");
    Root()->UpdateTextZoomFactor(1.0f);
}

void WebViewController::TextLarger() {
    Log("textLarger");
    if (textZoomFactor == 0) textZoomFactor = 1.0f;
    // The limit is tested before the step, so 1.98 still goes to 2.03 and then stays. TextSmaller
    // works the same way at its end: 0.52 goes to 0.47.
    if (textZoomFactor < 2.0f) Root()->UpdateTextZoomFactor(float(double(textZoomFactor) + 0.05));
}

void WebViewController::TextSmaller() {
    Log("textSmaller");
    if (textZoomFactor == 0) textZoomFactor = 1.0f;
    if (textZoomFactor > 0.5f) Root()->UpdateTextZoomFactor(float(double(textZoomFactor) - 0.05));
}

// ---- app windows -----------------------------------------------------------------------------------

void WebViewController::AppWindowOpened(const std::string& app, const std::string& title) {
    Layout().AppWindowOpened(app, title);
}

void WebViewController::SetResize(const std::string& app, int width, int height) {
    Log(Format("setResize app=%s width=%i height=%i", app.c_str(), width, height));
}

void WebViewController::SetFocus(const std::string& app, const std::string& title) {
    // Before the window was shown there is nothing to focus, and presenting it would bring it up
    // too early.
    if (!hasAppeared && !wasShown) return;
    auto* target = static_cast<GtkWindow*>(Layout().FocusWindow(app, title));
    if (!target) return;
    // Window managers compare this time with the last user action and may refuse focus to a
    // request without one. On X11 the server's current time is asked for, so the request counts as
    // new; it needs the window to be realised.
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(target));
    if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) time = gdk_x11_get_server_time(gdkWindow);
#endif
    gtk_window_present_with_time(target, time);
}

namespace {
// How often OnConfigure asks again for the size. With 3, the first three wrong sizes are answered
// with another resize and the fourth ends the attempt with a log line.
constexpr int kDockRetries = 3;
} // namespace

// Mode 0 undocks, any other value docks; DockedRect interprets it. It acts on the main window
// whichever controller is called. The missing decoration is what marks a window as docked, so
// nothing else may change that property.
void WebViewController::SetDocking(int mode) {
    Log(Format("setDocking %i", mode));
    WebViewController* root = Root();
    auto* main = static_cast<GtkWindow*>(root->layout->GetWindow(webshell::kMainTitle));
    if (!main) return;
    if (Wayland()) {
        Log(Format("setDocking %i not applied on Wayland", mode));
        return;
    }
    const Rect fallback{0, 0, 300, 800};
    if (mode != 0) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(main));
        GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(main));
        // The window's monitor, or the primary one if the window has no GDK window yet, or else
        // the first. With none of them the screen rectangle stays empty.
        GdkMonitor* monitor = gdkWindow ? gdk_display_get_monitor_at_window(display, gdkWindow)
                                        : gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        GdkRectangle area{0, 0, 0, 0};
        // The work area leaves out panels and docks, so a docked window does not lie beneath them.
        if (monitor) gdk_monitor_get_workarea(monitor, &area);
        Rect screen{double(area.x), double(area.y), double(area.width), double(area.height)};
        Rect looked = root->layout->Get(webshell::kMainTitle, true, fallback);
        int w = 0, h = 0;
        // Still decorated means not docked yet. When the mode changes from one docked side to
        // another, this is skipped, as the present height is that of the screen.
        gtk_window_get_size(main, &w, &h);
        // Only the undocked height is remembered.
        if (gtk_window_get_decorated(main)) root->layout->UpdateContentHeight(main, float(h));
        Log(Format("Screen rect %f,%f %f,%f tabulo rect %f,%f %f,%f hide %s", screen.x, screen.y, screen.width,
                   screen.height, looked.x, looked.y, looked.width, looked.height, "-"));
        // The window keeps its width w; place and height come from the docked rectangle.
        Rect docked = webshell::DockedRect(mode, screen, w);
        gtk_window_set_decorated(main, FALSE);
        // Set before the request, so that OnConfigure already knows what to compare the answers
        // with.
        root->dockTarget = DockTarget{int(docked.x), int(docked.y), w, int(docked.height), kDockRetries};
        root->RequestDockGeometry();
        return;
    }
    // Undocking a window that is not docked (the core's request at every start) changes nothing.
    if (gtk_window_get_decorated(main)) {
        Log("setDocking 0: not docked");
        return;
    }
    // The remembered frame, with the content height stored when the window was docked, is what
    // undocking returns to.
    Rect r = root->layout->Get(webshell::kMainTitle, true, fallback);
    Log(Format("tabulo rect %f,%f %f,%f ", r.x, r.y, r.width, r.height));
    gtk_window_set_decorated(main, TRUE);
    root->dockTarget =
        DockTarget{int(r.x), int(r.y), std::max(1, int(r.width)), std::max(1, int(r.height)), kDockRetries};
    root->RequestDockGeometry();
}

void WebViewController::RequestDockGeometry() {
    // Resize goes first, then the move. Both are requests to the window manager, whose answer
    // comes in OnConfigure.
    if (!dockTarget || !window) return;
    gtk_window_resize(window, dockTarget->width, dockTarget->height);
    gtk_window_move(window, dockTarget->x, dockTarget->y);
}

gboolean WebViewController::OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<WebViewController*>(data);
    // Without a pending dock request, ordinary moves and resizes by the user are of no interest
    // here. FALSE is returned in all cases so that GTK handles the event too.
    if (!self->dockTarget) return FALSE;
    // A window manager re-framing the window for the decoration change may answer with the old size after our
    // request; only the size is compared, as a frame moves the window's own origin.
    if (event->width == self->dockTarget->width && event->height == self->dockTarget->height) {
        // The size was granted; from now on the user may resize the window without being
        // overruled.
        self->dockTarget.reset();
    } else if (self->dockTarget->retries-- > 0) {
        // GTK takes the manager's answer as granted and would not send the same request again: ask the server.
        if (GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(self->window)))
            gdk_window_resize(gdkWindow, self->dockTarget->width, self->dockTarget->height);
    } else {
        self->Log(Format("setDocking size %ix%i not granted, window is %ix%i", self->dockTarget->width,
                         self->dockTarget->height, event->width, event->height));
        self->dockTarget.reset();
    }
    return FALSE;
}

// ---- downloads and preview -------------------------------------------------------------------------

WebViewController* WebViewController::FindByView(WebKitWebView* v) {
    // Searches depth first through this controller and its children. Null means that the view is
    // not in the tree, for instance because its pop-up has been closed.
    if (view == v) return this;
    for (auto& child : children)
        if (WebViewController* found = child->FindByView(v)) return found;
    return nullptr;
}

void WebViewController::DocumentDownload(const std::string& url) {
    if (!view) return;
    WebKitDownload* download = webkit_web_view_download_uri(view, url.c_str());
    // Set right after the start, before "decide-destination" asks for the file name, where the
    // mark is read.
    g_object_set_data(G_OBJECT(download), kDocumentMark, GINT_TO_POINTER(1));
    // download-started (on the context) connects the handlers.
    g_object_unref(download);
}

void WebViewController::OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* root = static_cast<WebViewController*>(data);
    // Every download of the context comes through here, marked or not, and root is passed as a
    // bare pointer. The handlers must call RootAlive before they use it.
    g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), root);
    g_signal_connect(download, "finished", G_CALLBACK(OnDownloadFinished), root);
    g_signal_connect(download, "failed", G_CALLBACK(OnDownloadFailed), root);
    // A download outlives no controller tree: the root's destructor cancels nothing, so hold the handlers' target
    // weakly.
    g_object_set_data_full(G_OBJECT(download), "tabulo-alive", new std::weak_ptr<bool>(root->alive),
                           [](gpointer p) { delete static_cast<std::weak_ptr<bool>*>(p); });
}

namespace {
void OnOpenWithChosen(GtkDialog* d, int response, gpointer user) {
    // The address is read from the shared Preview when the user has chosen, so it is that of the
    // file shown at this moment.
    auto* uri = &static_cast<WebViewController::Preview*>(user)->uri;
    if (response == GTK_RESPONSE_OK) {
        if (GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(d))) {
            // A list of one element on the stack; the launch call just reads it, so nothing has to
            // be freed.
            GList uris{const_cast<char*>(uri->c_str()), nullptr, nullptr};
            g_app_info_launch_uris(app, &uris, nullptr, nullptr);
            g_object_unref(app);
        }
    }
    // Runs for each answer, cancel included, as GtkDialog does not close itself on a response.
    gtk_widget_destroy(GTK_WIDGET(d));
}

// "Open with…" of the preview: the desktop's applications for the file.
void OnOpenWith(GtkButton*, gpointer data) {
    auto* preview = static_cast<WebViewController::Preview*>(data);
    GFile* file = g_file_new_for_uri(preview->uri.c_str());
    GtkWidget* chooser = gtk_app_chooser_dialog_new(GTK_WINDOW(preview->window), GTK_DIALOG_MODAL, file);
    g_object_unref(file);
    g_signal_connect(chooser, "response", G_CALLBACK(OnOpenWithChosen), preview);
    gtk_widget_show(chooser);
}

// Tests the weak pointer that OnDownloadStarted attached. It needs just the download, so it can be
// called before the handler's data pointer is touched.
bool RootAlive(WebKitDownload* download) {
    auto* weak = static_cast<std::weak_ptr<bool>*>(g_object_get_data(G_OBJECT(download), "tabulo-alive"));
    return weak && !weak->expired();
}
} // namespace

gboolean WebViewController::OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
    if (!RootAlive(download)) return FALSE;
    auto* root = static_cast<WebViewController*>(data);
    // The window that started the download, so that the save panel opens over it. It may have been
    // closed meanwhile or not belong to the tree; then the root stands in.
    WebViewController* owner = root->FindByView(webkit_download_get_web_view(download));
    if (!owner) owner = root;
    std::string folder = root->host.DownloadFolder();
    g_mkdir_with_parents(folder.c_str(), 0700);
    std::weak_ptr<bool> weak = owner->alive;
    // The save panel may be open for a long time, so the download is held until finish releases
    // it. Each path below must call finish exactly once.
    g_object_ref(download);
    auto finish = [download](const std::optional<std::string>& path, bool overwrite) {
        if (path) {
            webkit_download_set_allow_overwrite(download, overwrite);
            webkit_download_set_destination(download, PathToUri(*path).c_str());
        } else {
            // No path means that the user cancelled the panel. OnDownloadFailed recognises this
            // kind of failure and shows no message.
            webkit_download_cancel(download);
        }
        g_object_unref(download);
    };
    // A marked download is saved without a question if its name is free in the download folder; an
    // existing file leads to the save panel.
    if (g_object_get_data(G_OBJECT(download), kDocumentMark)) {
        WebKitURIResponse* response = webkit_download_get_response(download);
        const char* fromServer = response ? webkit_uri_response_get_suggested_filename(response) : nullptr;
        std::string url = Str(webkit_uri_request_get_uri(webkit_download_get_request(download)));
        // The server's suggestion is preferred; DocumentFileName falls back to the address and
        // reduces both to a plain file name, so it can be joined to the folder.
        std::string name = webshell::DocumentFileName(fromServer ? webshell::Text(fromServer) : std::nullopt, url);
        GChars path(g_build_filename(folder.c_str(), name.c_str(), nullptr));
        if (!g_file_test(path.get(), G_FILE_TEST_EXISTS)) {
            owner->downloadFileUri = PathToUri(path.get());
            // Overwriting stays off: a file that appears between the test above and the write
            // makes the download fail instead of being replaced.
            finish(std::string(path.get()), false);
            return TRUE;
        }
        owner->host.ChooseSaveFile(owner->window, folder, name,
                                   [owner, weak, finish](std::optional<std::string> chosen) {
                                       // The window may have been closed while the panel was open.
                                       // Then owner must not be touched, but the download still
                                       // goes on to the chosen path.
                                       if (!weak.expired() && chosen) owner->downloadFileUri = PathToUri(*chosen);
                                       finish(chosen, true);
                                   });
        return TRUE;
    }
    owner->host.ChooseSaveFile(owner->window, folder, Str(suggested),
                               [owner, weak, finish](std::optional<std::string> chosen) {
                                   if (!weak.expired() && chosen) owner->downloadFileUri = PathToUri(*chosen);
                                   // The panel already asked about replacing.
                                   finish(chosen, true);
                               });
    return TRUE;
}

void WebViewController::OnDownloadFinished(WebKitDownload* download, gpointer data) {
    if (!RootAlive(download)) return;
    auto* root = static_cast<WebViewController*>(data);
    std::string destination = Str(webkit_download_get_destination(download));
    // Without a destination no file was written, so there is nothing to preview.
    if (destination.empty()) return; // cancelled
    root->Log(Format("Download document write %s done", destination.c_str()));
    root->PreviewOpen(destination);
}

void WebViewController::OnDownloadFailed(WebKitDownload* download, GError* error, gpointer data) {
    if (!RootAlive(download)) return;
    auto* root = static_cast<WebViewController*>(data);
    // The user's own cancel is no error worth a message.
    if (error && error->domain == WEBKIT_DOWNLOAD_ERROR && error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)
        return;
    std::string message = error ? error->message : "";
    root->Log(Format("Download document write %s failed: %s",
                     UriToPath(Str(webkit_download_get_destination(download))).c_str(), message.c_str()));
    root->host.ShowToast(message);
}

void WebViewController::SaveBase64BlobData(const std::string& text) {
    // The text holds the whole file in Base64, so the log gets no more than the first 200
    // characters.
    Log("saveBase64BlobData " + text.substr(0, 200));
    auto blob = webshell::ParseBlobData(text);
    if (!blob) {
        Log("saveBase64BlobData: not a blob text or not Base64");
        return;
    }
    WriteDownload(blob->name, std::move(blob->data));
}

// First tries to write a new file of that name in the download folder without asking. An empty
// name, an existing file or a failed write leads to the save panel, where the user can choose
// another place or confirm replacing.
void WebViewController::WriteDownload(const std::string& name, std::vector<uint8_t> data) {
    std::string folder = host.DownloadFolder();
    g_mkdir_with_parents(folder.c_str(), 0700);
    GChars path(g_build_filename(folder.c_str(), name.c_str(), nullptr));
    auto write = [](const std::string& file, const std::vector<uint8_t>& bytes, bool replace) {
        // O_EXCL makes the first attempt fail on an existing file, with no gap between test and
        // creation. O_TRUNC is used just after the panel, which has asked about replacing.
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0644);
        if (fd < 0) return false;
        size_t done = 0;
        // write may take less than it was given, so the loop goes on from where it stopped. Empty
        // data skips it and leaves an empty file.
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        // close is called first in the expression, so the descriptor is closed after a short write
        // too; its own failure also counts as a failed write.
        return close(fd) == 0 && done == bytes.size();
    };
    // The empty name is ruled out first because the joined path would be the folder itself.
    // PreviewOpen is reached only when the write succeeded.
    if (!name.empty() && write(path.get(), data, false) && PreviewOpen(PathToUri(path.get()))) return;
    std::weak_ptr<bool> weak = alive;
    host.ChooseSaveFile(window, folder, name,
                        [this, weak, data = std::move(data), write](std::optional<std::string> chosen) {
                            if (weak.expired() || !chosen) return;
                            if (write(*chosen, data, true)) {
                                PreviewOpen(PathToUri(*chosen));
                                return;
                            }
                            std::string error = g_strerror(errno);
                            Log(Format("Download document write %s failed: %s", chosen->c_str(), error.c_str()));
                            host.ShowToast(error);
                        });
}

// Shows a saved file in the one preview window of the whole tree, replacing what it showed before.
// The result tells the caller whether the address was a file URI: false means nothing was done and
// the caller has to handle it.
bool WebViewController::PreviewOpen(const std::string& fileUri) {
    if (!g_str_has_prefix(fileUri.c_str(), "file:")) return false;
    WebViewController* root = Root();
    if (!root->preview) {
        auto p = std::make_unique<Preview>();
        p->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // GTK owns toplevel windows; this extra reference keeps the pointer valid until the root's
        // destructor releases it.
        g_object_ref(p->window);
        gtk_window_set_default_size(GTK_WINDOW(p->window), 640, 720);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* bar = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
        GtkWidget* openWith = gtk_button_new_with_label("Open with\u2026");
        gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), openWith);
        gtk_window_set_titlebar(GTK_WINDOW(p->window), bar);
        WebKitSettings* settings = webkit_settings_new();
        // Only the saved file is shown, no script of it runs.
        webkit_settings_set_enable_javascript(settings, FALSE);
        // This view does not go through Build and Connect, so the policy, pop-up and permission
        // handlers above do not see it.
        p->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
        g_object_unref(settings);
        gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(p->view), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(p->window), box);
        // The Preview lives on the heap and stays at its address when the unique_ptr moves into
        // the root, so the button can keep this pointer.
        Preview* raw = p.get();
        g_signal_connect(openWith, "clicked", G_CALLBACK(OnOpenWith), raw);
        // Closing hides it; it comes back for the next file.
        g_signal_connect(p->window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
        gtk_widget_show_all(box);
        root->preview = std::move(p);
    }
    // Updated for every file, also when the window exists already, because "Open with…" reads it
    // at the click.
    root->preview->uri = fileUri;
    GChars base(g_path_get_basename(UriToPath(fileUri).c_str()));
    gtk_window_set_title(GTK_WINDOW(root->preview->window), base.get());
    webkit_web_view_load_uri(root->preview->view, fileUri.c_str());
    // Also brings back a window that was closed before, since closing just hides it.
    gtk_window_present(GTK_WINDOW(root->preview->window));
    return true;
}
