#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "client/shell/bridge/main_queue.h"
#include "client/shell/gtk/app_layout.h"
#include "client/shell/gtk/credential_dialog.h"
#include "client/shell/gtk/web_policy.h"

// What the web windows need of the application: its state, its log, its timers and the hand-offs
// to the desktop. Main thread only.
class WebShellHost {
public:
    virtual ~WebShellHost() = default;
    virtual std::string UrlToLoad() = 0;
    virtual webshell::PbxAddresses ConnInfo() = 0;
    // The core's open-permalink event.
    virtual void OpenPermalink(const std::string& link) = 0;
    virtual void ShowToast(const std::string& text) = 0;
    // Closing the main window: true when the application stays (the window does not close).
    virtual bool HideApplication() = 0;
    virtual void UnhideApplication() {}
    virtual bool LogBrowser() = 0;
    virtual void Log(const std::string& line) = 0;
    virtual ShellTimers& Timers() = 0;
    // The text the user agent carries after "tabulo/"; empty: none added.
    virtual std::string BuildNumber() { return ""; }
    // The XDG download folder (home's "Downloads" when none is configured).
    virtual std::string DownloadFolder();
    // The desktop's handler of the URI (default browser, mail, telephony).
    virtual void OpenUri(GtkWindow* parent, const std::string& uri);
    // A save dialog in folder with name filled in: the chosen path, or none.
    virtual void ChooseSaveFile(GtkWindow* parent, const std::string& folder, const std::string& name,
                                std::function<void(std::optional<std::string>)> done);
    // A modal yes/no question.
    virtual void AskPermission(GtkWindow* parent, const std::string& text, std::function<void(bool)> done);
};

// Where the window layout lives between runs.
class LayoutStore {
public:
    virtual ~LayoutStore() = default;
    virtual std::optional<std::string> Read() = 0;
    virtual void Write(const std::string& text) = 0;
};

// The key "app-loc-size" of the schema com.quorvalinde.tabulo; without the schema installed the
// layout lives for the run only (logged once).
class GSettingsLayoutStore : public LayoutStore {
public:
    explicit GSettingsLayoutStore(std::function<void(const std::string&)> log);
    ~GSettingsLayoutStore() override;
    std::optional<std::string> Read() override;
    void Write(const std::string& text) override;

private:
    GSettings* settings = nullptr;
    std::optional<std::string> memory;
};

// One web window: a GtkWindow with a WebKitWebView. The main controller is the root of a tree;
// every window a page opens is a child of its opener's controller.
class WebViewController {
public:
    // webContext: the application's (its data and cache places); none: WebKit's default.
    static std::unique_ptr<WebViewController> CreateMain(WebShellHost& host, LayoutStore& store,
                                                         WebKitWebContext* webContext = nullptr);
    ~WebViewController();
    // The preview window of saved files (one per tree, on the root).
    struct Preview {
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
        std::string uri;
    };
    WebViewController(const WebViewController&) = delete;
    WebViewController& operator=(const WebViewController&) = delete;

    // The application's calls.
    void LoadStartPage();
    void ShowWindows();
    void LogBrowser(bool on);
    void SetFocus(const std::string& app, const std::string& title);
    void SetResize(const std::string& app, int width, int height);
    void AppWindowOpened(const std::string& app, const std::string& title);
    void SetDocking(int mode);

    // Zoom (to the whole tree, through the root).
    void ZoomIn();
    void ZoomOut();
    void ZoomUnity();
    void TextLarger();
    void TextSmaller();
    void TextMedium();
    float TextZoomFactor() const { return textZoomFactor; }

    // Tools.
    void DocumentDownload(const std::string& url);
    bool PreviewOpen(const std::string& fileUri);
    void SaveBase64BlobData(const std::string& text);
    void FetchBlob(const std::string& url, const std::string& fileName, const std::string& mimeType);
    void ReloadTabulo();
    // A page's script message (the three handlers' names; others are ignored).
    void ScriptMessage(const std::string& name, const std::string& body);
    // Closes this window as the user does (the main window asks HideApplication).
    void RequestClose();
    // Removes the "open in new window" items; "Open Link" opens the default browser and both
    // download items run the document download.
    void ReworkContextMenu(WebKitContextMenu* menu, const std::string& linkUri, const std::string& imageUri);

    WebKitWebView* View() const { return view; }
    GtkWindow* Window() const { return window; }
    WebViewController* Parent() const { return parent; }
    WebViewController* Root();
    const std::vector<std::unique_ptr<WebViewController>>& Children() const { return children; }
    webshell::AppLayout& Layout() { return *Root()->layout; }
    // The open credential dialogs (oldest first).
    std::vector<CredentialWindowController*> CredentialDialogs() const;
    GtkWidget* PreviewWindow() const { return preview ? preview->window : nullptr; }
    WebKitWebView* PreviewView() const { return preview ? preview->view : nullptr; }
    bool HasAppeared() const { return hasAppeared; }
    unsigned NextTerminationDelay() const { return terminationDelay; }

private:
    struct ScriptHandler {
        WebViewController* owner;
        std::string name;
    };

    WebViewController(WebShellHost& host, WebViewController* parent);
    void Build(WebKitWebView* related, const webshell::Rect& rect);
    void Connect();
    void Appear();
    void Log(const std::string& line) { host.Log(line); }
    std::string Title() const;
    webshell::Rect Frame() const;
    void ApplyFrame(const webshell::Rect& rect, bool withPosition);
    void RequestDockGeometry();
    bool Wayland() const;
    void SaveLayout();
    void ScheduleReload(unsigned ms);
    void ReloadRunnable();
    void Close();
    void RemoveChild(WebViewController* child);
    void ZoomUpdate(double level);
    void UpdateTextZoomFactor(float factor);
    void ApplyTextZoom();
    void OpenUri(const std::string& uri) { host.OpenUri(window, uri); }
    void WriteDownload(const std::string& name, std::vector<uint8_t> data);
    WebViewController* FindByView(WebKitWebView* v);
    void ShowPageMenu(const std::string& body);
    void Authenticate(WebKitAuthenticationRequest* request);
    template <class F>
    void Later(F fn);

    // Signal handlers.
    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void OnReadyToShow(WebKitWebView*, gpointer);
    static void OnClose(WebKitWebView*, gpointer);
    static void OnTitle(GObject*, GParamSpec*, gpointer);
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static gboolean OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer);
    static gboolean OnPermission(WebKitWebView*, WebKitPermissionRequest*, gpointer);
    // Asks the user whether who may use what; request: a reference of ours, dropped once answered.
    void AskMediaPermission(WebKitPermissionRequest* request, const std::string& who, const std::string& what);
    static gboolean OnFileChooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer);
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer);
    static gboolean OnKey(GtkWidget*, GdkEventKey*, gpointer);
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer);
    static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
    static void OnDownloadStarted(WebKitWebContext*, WebKitDownload*, gpointer);
    static gboolean OnDecideDestination(WebKitDownload*, gchar*, gpointer);
    static void OnDownloadFinished(WebKitDownload*, gpointer);
    static void OnDownloadFailed(WebKitDownload*, GError*, gpointer);

    WebShellHost& host;
    WebViewController* parent;
    LayoutStore* store = nullptr;                       // root only
    std::unique_ptr<webshell::AppLayout> layout;        // root only
    WebKitUserContentManager* contentManager = nullptr; // root only
    WebKitWebContext* context = nullptr;                // root only: its download signal
    std::vector<std::unique_ptr<WebViewController>> children;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* pageMenu = nullptr;
    std::unique_ptr<Preview> preview;
    std::vector<std::unique_ptr<CredentialWindowController>> credentials;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    bool hasAppeared = false, wasShown = false, appeared = false, closing = false, isVideo = false;
    float textZoomFactor = 0;
    unsigned terminationDelay = 500;
    ShellTimers::Id reloadTimer = 0;
    std::string downloadFileUri;
    // A docking change's geometry, asked again while the window manager's answer to the decoration change
    // still shows another size.
    struct DockTarget {
        int x, y, width, height;
        int retries;
    };
    std::optional<DockTarget> dockTarget;
};
