// The web windows on a virtual X server: pages from a test server, the DOM read by script.
#include <gtest/gtest.h>

#include <array>
#include <dirent.h>
#include <gdk/gdkx.h>
#include <map>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include "tests/client/shell/gtk/gtk_test_support.h"

namespace {

namespace fs = std::filesystem;

// Drives real web windows from end to end: a test writes pages, serves them from a local server,
// opens the main window on one of them and watches titles, log lines, files or dialogs for the
// effect. Pages report back by changing document.title, and TestHost records what the shell logs
// and asks. Loading and window management are asynchronous, so RunUntil or WaitTitle stands
// between an action and a check that depends on them. StartMain comes before the first use of
// main. Pop-ups hang below their opener in Children, so the windows form a tree.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which makes the kernel choose a free one; getsockname
    // then reads which it was.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // Nothing listens on the port from here on. Callers use that to make a load fail, or to start
    // a server there later.
    close(fd);
    return ntohs(a.sin_port);
}

// The web processes this test process started (WebKit's descendants of ours).
std::vector<pid_t> WebProcesses() {
    // Maps a process to its parent and its name. The whole list is collected first, because the
    // walk upwards below needs parents that may be read after their children.
    std::map<pid_t, std::pair<pid_t, std::string>> all;
    DIR* dir = opendir("/proc");
    while (dirent* e = readdir(dir)) {
        pid_t pid = atoi(e->d_name);
        // Entries that are not processes, such as "self", turn into 0 and are skipped.
        if (pid <= 0) continue;
        std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        // The name stands in brackets and may contain brackets itself, hence the first "(" and the
        // last ")".
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // Behind the ")" come a space, one state letter, a space and the parent's number. In "42
        // (cat) S 7" the bracket is at 7 and the parent at 7 + 4 = 11.
        all[pid] = {atoi(stat.c_str() + close + 4), stat.substr(open + 1, close - open - 1)};
    }
    closedir(dir);
    std::vector<pid_t> out;
    for (auto& [pid, info] : all) {
        // The kernel cuts process names to 15 characters, which is why the last "s" is missing.
        if (info.second.find("WebKitWebProces") != 0) continue;
        // Walks up through the parents, so a web process counts even when a helper process stands
        // between it and this one. The walk ends at process 1 or at a parent that is not in the
        // list.
        for (pid_t up = info.first; up > 1 && all.count(up); up = all[up].first) {
            if (up == getpid()) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}

TEST_F(WebWindowTest, StartPageIsRetriedUntilServed) {
    Page("start.htm", "<html><head><title>Start</title></head><body>start</body></html>");
    int port = FreePort();
    host.urlToLoad = "http://127.0.0.1:" + std::to_string(port) + "/start.htm";
    StartMain();
    main->LoadStartPage();
    // Nothing serves the port yet. Two logged reloads show that the shell keeps trying after a
    // retry has failed as well.
    ASSERT_TRUE(RunUntil([&] { return host.Count("webView reload") >= 2; }));
    // The server takes over the very port that was failing, so a later retry succeeds without
    // another call from the test.
    PageServer server(pages, port);
    ASSERT_TRUE(WaitTitle(main.get(), "Start"));
    EXPECT_EQ(Eval(main->View(), "document.body.textContent"), "start");
}

TEST_F(WebWindowTest, ConsoleIsForwardedByLevel) {
    // The error is on line 12 of app.js.
    // The console script comes at the document's end: the page logs once it has loaded.
    Page("app.js",
         "\n\n\n\n\n\n\n\n\n\n\nfunction f() { undefinedThing(); }\nwindow.addEventListener('load', function() {"
         "console.log('a%%b%sc', 'X'); console.log('a%%b%sc'); console.assert(false, 'x=%d', 5);"
         "console.assert(true, 'no'); console.error({k: 1}); setTimeout(f, 0); });\n");
    Page("start.htm", "<html><head><title>Console</title></head><body><script src='app.js'></script></body></html>");
    PageServer server(pages);
    host.urlToLoad = server.Url("/start.htm");
    // The first round runs without browser logging, the second with it. Only the console.log text
    // may differ between them; errors and failed assertions arrive in both.
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        // Lines left from the round before would satisfy the waits below at once.
        host.lines.clear();
        host.logBrowser = flag;
        StartMain();
        main->LoadStartPage();
        // The uncaught error is raised from a timer after the load handler, so the handler's own
        // console calls have already been made by then.
        ASSERT_TRUE(RunUntil([&] { return host.Logged("(app.js,12) "); })) << host.All();
        ASSERT_TRUE(RunUntil([&] { return host.Logged(") {\"k\":1}"); }));
        // The page formats the arguments itself: in 'a%%b%sc' with 'X', %% becomes % and %s
        // becomes X, giving a%bXc.
        EXPECT_EQ(host.Logged(") a%bXc"), flag) << host.All();
        // A single argument is not treated as a format, so its percent signs stay doubled.
        EXPECT_EQ(host.Logged(") a%%b%sc"), flag);
        EXPECT_TRUE(host.Logged(") x=5"));
        // An assertion that holds logs nothing.
        EXPECT_FALSE(host.Logged(") no"));
    }
}

TEST_F(WebWindowTest, PopUpsOpenRegisterAndClose) {
    // The start page shows the mt value of a received message in its title; the end of the test
    // uses this to see the message sent when an app closes.
    Page("start.htm",
         "<html><head><title>Main</title></head><body><script>"
         "window.addEventListener('message', function(e) { document.title = 'got ' + JSON.parse(e.data).mt; });"
         "</script></body></html>");
    Page("app.htm", "<html><head><title>My App</title></head><body>app</body></html>");
    Page("PhoneVideoWindow.htm", "<html><head><title>Video - Alice</title></head><body>video</body></html>");
    Page("closing.htm", "<html><head><title>Closing</title></head><body>c</body></html>");
    PageServer server(pages);
    host.urlToLoad = server.Url("/start.htm");
    StartMain();
    main->LoadStartPage();
    ASSERT_TRUE(WaitTitle(main.get(), "Main"));

    // The &x=1 is needed for the title to be read from the address. The closing null keeps the
    // opened window object from becoming the script's result.
    Eval(main->View(), "window.open('app.htm?title=My%20App&x=1'); null");
    ASSERT_TRUE(RunUntil([&] { return main->Children().size() == 1; }));
    WebViewController* app = main->Children()[0].get();
    ASSERT_TRUE(WaitTitle(app, "My App"));
    // The pop-up is registered under its title, with its GtkWindow as the handle; SetFocus below
    // depends on this entry.
    EXPECT_EQ(main->Layout().GetWindow("My App"), static_cast<void*>(app->Window()));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app->Window())));

    // Focus by title, found through the reduced title too.
    gtk_window_present(main->Window());
    // The main window has to be active first; otherwise the app window might already have the
    // focus and SetFocus would prove nothing.
    ASSERT_TRUE(RunUntil([&] { return gtk_window_is_active(main->Window()); }));
    main->SetFocus("app1", "My  App ");
    ASSERT_TRUE(RunUntil([&] { return gtk_window_is_active(app->Window()); }));

    Eval(main->View(), "window.open('PhoneVideoWindow.htm?x=1'); null");
    ASSERT_TRUE(RunUntil([&] { return main->Children().size() == 2; }));
    WebViewController* video = main->Children()[1].get();
    ASSERT_TRUE(WaitTitle(video, "Video - Alice"));
    GdkWindow* gdkVideo = gtk_widget_get_window(GTK_WIDGET(video->Window()));
    // Staying above other windows is granted by the window manager, so the state is read from the
    // GDK window and waited for.
    ASSERT_TRUE(RunUntil([&] { return (gdk_window_get_state(gdkVideo) & GDK_WINDOW_STATE_ABOVE) != 0; }));
    Screenshot("main-app-and-video-windows");

    // A pop-up of the pop-up, closed by its page.
    Eval(app->View(), "window.open('closing.htm'); null");
    // This pop-up belongs to the app window that opened it, not to the main window, whose list
    // stays at two.
    ASSERT_TRUE(RunUntil([&] { return app->Children().size() == 1; }));
    ASSERT_TRUE(WaitTitle(app->Children()[0].get(), "Closing"));
    Eval(app->Children()[0]->View(), "window.close(); null");
    ASSERT_TRUE(RunUntil([&] { return app->Children().empty(); }));

    // The video window is kept under its key; the opened app tells its opener it closed.
    video->RequestClose();
    // Closing takes effect within the call: the window has left the list and the layout is stored
    // when RequestClose returns, so no wait is needed. The video pointer must not be used after
    // this.
    ASSERT_EQ(main->Children().size(), 1u);
    ASSERT_TRUE(store.text);
    // The record is named by the short key although the page's title is "Video - Alice"; the
    // closing quote in the searched text tells the two apart.
    EXPECT_NE(store.text->find("\"title\":\"Video -\""), std::string::npos);
    // Without this announcement the layout would refuse to store the app window's rectangle.
    main->AppWindowOpened("app1", "My App");
    main->Children()[0]->RequestClose();
    EXPECT_TRUE(main->Children().empty());
    ASSERT_TRUE(WaitTitle(main.get(), "got CloseApp"));
    EXPECT_NE(store.text->find("\"title\":\"My App\""), std::string::npos);
}

TEST_F(WebWindowTest, ClosingParentClosesChildrenLastFirst) {
    Page("start.htm", "<html><head><title>Main</title></head><body></body></html>");
    Page("a.htm", "<html><head><title>A</title></head><body></body></html>");
    PageServer server(pages);
    host.urlToLoad = server.Url("/start.htm");
    StartMain();
    main->LoadStartPage();
    ASSERT_TRUE(WaitTitle(main.get(), "Main"));
    // The trailing & lets the title be read from the address.
    Eval(main->View(), "window.open('a.htm?title=First&'); null");
    ASSERT_TRUE(RunUntil([&] { return main->Children().size() == 1; }));
    Eval(main->View(), "window.open('a.htm?title=Second&'); null");
    ASSERT_TRUE(RunUntil([&] { return main->Children().size() == 2; }));
    ASSERT_TRUE(WaitTitle(main->Children()[1].get(), "A"));
    // Both pages are titled A, so the windows are renamed to make their closing lines
    // distinguishable.
    gtk_window_set_title(main->Children()[0]->Window(), "First");
    gtk_window_set_title(main->Children()[1]->Window(), "Second");
    // A pop-up whose page fails is only logged: nothing reloads.
    Eval(main->View(),
         "window.open('http://127.0.0.1:" + std::to_string(FreePort()) + "/gone.htm?title=Third&'); null");
    // The third window's address has no server. The failed load must appear in the log, while the
    // reload seen for a start page must not.
    ASSERT_TRUE(RunUntil([&] { return main->Children().size() == 3 && host.Logged("didFailProvisionalNavigation"); }));
    EXPECT_FALSE(host.Logged("webView reload"));
    // Closed now, so that the order checked below concerns the first two pop-ups only.
    main->Children()[2]->RequestClose();
    ASSERT_EQ(main->Children().size(), 2u);
    // Removes the closing line of the third window before the order is recorded.
    host.lines.clear();
    main->RequestClose();
    std::vector<std::string> order;
    // "windowWillClose " is 16 characters long and the title runs from there to " pos=", so
    // "windowWillClose First pos=" yields First.
    for (const std::string& l : host.lines)
        if (l.rfind("windowWillClose ", 0) == 0) order.push_back(l.substr(16, l.find(" pos=") - 16));
    // The parent reports its closing first, then its children from the newest to the oldest.
    EXPECT_EQ(order, (std::vector<std::string>{"Main", "Second", "First"}));
    EXPECT_TRUE(main->Children().empty());
    // The controller outlives its window and reports null for it.
    EXPECT_EQ(main->Window(), nullptr);
}

TEST_F(WebWindowTest, LinksFollowThePolicy) {
    Page("report.pdf", "%PDF-1.4 test");
    Page("other.htm",
         "<html><head><title>Other</title></head><body>other<script>document.title = 'ran';</script></body></html>");
    Page("appclient.htm", "<html><head><title>AppClient</title></head><body></body></html>");
    PageServer server(pages);
    // The links contain the server's port, so the start page can be written only after the server
    // exists.
    std::string p = std::to_string(server.Port());
    Page("start.htm", "<html><head><title>Links</title></head><body>"
                      "<a id='mail' href='mailto:someone@example.com'>m</a>"
                      "<a id='tel' href='TEL:+4930123'>t</a>"
                      "<a id='browse' href='com.quorvalinde.browsehttps:https://example.com/x'>b</a>"
                      "<a id='own' href='com.quorvalinde.tabulo:open+app%20x'>o</a>"
                      "<a id='pbx' href='http://LOCALHOST:" +
                          p +
                          "/appclient.htm?app=x'>p</a>"
                          "<a id='pdf' href='report.pdf'>pdf</a>"
                          "<a id='att' href='other.htm?cd=ATTACHMENT%3B%20filename%3Dsaved.htm'>att</a>"
                          "<a id='elsewhere' href='http://127.0.0.1:" +
                          p +
                          "/appclient.htm?app=x'>e</a>"
                          "</body></html>");
    // The PBX is known as localhost, while the page itself comes from 127.0.0.1. One server can
    // therefore play both the PBX and a foreign host.
    host.pbx = {std::string("localhost:" + p), std::nullopt, std::nullopt, std::nullopt};
    host.urlToLoad = server.Url("/start.htm");
    StartMain();
    main->LoadStartPage();
    ASSERT_TRUE(WaitTitle(main.get(), "Links"));
    // Clicks by script, so the navigation reaches the policy as a followed link of the page.
    auto click = [&](const char* id) {
        Eval(main->View(), std::string("document.getElementById('") + id + "').click(); null");
    };

    click("mail");
    click("tel");
    click("browse");
    // Links for the desktop end up in a file of the session. WebKit's address parsing writes the
    // scheme in lower case, so the TEL: link is expected as tel:.
    ASSERT_TRUE(RunUntil([&] {
        std::string opened = ReadFile(GtkSession::Get().Opened());
        return opened.find("mailto:someone@example.com") != std::string::npos &&
               opened.find("tel:+4930123") != std::string::npos &&
               opened.find("https://example.com/x") != std::string::npos;
    })) << host.All();
    click("own");
    click("pbx");
    ASSERT_TRUE(RunUntil([&] { return host.permalinks.size() == 2; }));
    // "open+app%20x" decodes to "open app x". The second entry is the app value of the link to
    // LOCALHOST, matched regardless of case.
    EXPECT_EQ(host.permalinks, (std::vector<std::string>{"open app x", "x"}));

    click("pdf");
    fs::path pdf = GtkSession::Get().Downloads() / "report.pdf";
    // Both the log line and the file are awaited, so the content is read only after the write was
    // reported.
    ASSERT_TRUE(RunUntil([&] { return host.Logged("Download document write") && fs::exists(pdf); }));
    EXPECT_EQ(ReadFile(pdf), "%PDF-1.4 test");
    ASSERT_TRUE(RunUntil([&] { return main->PreviewWindow() && gtk_widget_get_visible(main->PreviewWindow()); }));
    Screenshot("document-preview");

    // The cd value in the query comes back as the content disposition, here "ATTACHMENT;
    // filename=saved.htm". The file is named after that header, not after other.htm.
    click("att");
    fs::path saved = GtkSession::Get().Downloads() / "saved.htm";
    ASSERT_TRUE(RunUntil([&] { return fs::exists(saved) && host.Count("Download document write") >= 2; }))
        << host.All();
    // The navigation was ignored in favour of the download, so the main window still shows its
    // page.
    EXPECT_EQ(Eval(main->View(), "document.title"), "Links");
    // The preview shows the saved page without running its script.
    ASSERT_TRUE(RunUntil([&] {
        // The markup says "Other" and the script would change it to "ran". The check waits until
        // loading is over, when the script would have had its turn.
        const char* t = webkit_web_view_get_title(main->PreviewView());
        return t && std::string(t) == "Other" && !webkit_web_view_is_loading(main->PreviewView());
    }));

    // It is the same page on the same server, but under a host that is not the PBX: it loads as a
    // page and no third permalink is added.
    click("elsewhere");
    ASSERT_TRUE(WaitTitle(main.get(), "AppClient"));
    EXPECT_EQ(host.permalinks.size(), 2u);
}

TEST_F(WebWindowTest, DocumentNamesStayInTheDownloadFolder) {
    Page("doc.bin", "payload");
    Page(".hidden", "hidden payload");
    PageServer server(pages);
    Page("start.htm", "<html><head><title>Docs</title></head><body></body></html>");
    host.urlToLoad = server.Url("/start.htm");
    StartMain();
    main->LoadStartPage();
    ASSERT_TRUE(WaitTitle(main.get(), "Docs"));
    fs::path downloads = GtkSession::Get().Downloads();
    // The suggested name decodes to "../../.config/autostart/x.desktop"; only x.desktop is used of
    // it.
    main->DocumentDownload(
        server.Url("/doc.bin?cd=attachment%3B%20filename%3D%22..%2F..%2F.config%2Fautostart%2Fx.desktop%22"));
    // Here the name comes from the address alone, and its leading dot becomes an underscore.
    main->DocumentDownload(server.Url("/.hidden"));
    ASSERT_TRUE(RunUntil([&] {
        return fs::exists(downloads / "x.desktop") && fs::exists(downloads / "_hidden") &&
               host.Count("Download document write") == 2;
    })) << host.All();
    EXPECT_FALSE(fs::exists(GtkSession::Get().Home() / ".config/autostart/x.desktop"));
    EXPECT_FALSE(fs::exists(downloads / ".hidden"));
    EXPECT_EQ(ReadFile(downloads / "_hidden"), "hidden payload");
    // The same name again: not replaced, the save dialog is asked (and cancelled).
    size_t done = host.Count("Download document write");
    main->DocumentDownload(server.Url("/.hidden"));
    ASSERT_TRUE(RunUntil([&] { return !host.saveDialogs.empty(); }));
    // A recorded dialog holds the folder and the proposed name, separated by "|".
    EXPECT_EQ(host.saveDialogs[0], downloads.string() + "|_hidden");
    // The number of writes stays the same, so the existing file was not written again.
    EXPECT_EQ(host.Count("Download document write"), done);
}

TEST_F(WebWindowTest, BlobsAreFetchedInThePageAndSaved) {
    // A blob address can be resolved only by the page that made it, so the page keeps it in a
    // variable for the test to read.
    Page("start.htm", "<html><head><title>Blob</title></head><body><script>"
                      "window.blobUrl = URL.createObjectURL(new Blob(['BEGIN:VCALENDAR'], {type: 'text/calendar'}));"
                      "</script></body></html>");
    PageServer server(pages);
    host.urlToLoad = server.Url("/start.htm");
    StartMain();
    main->LoadStartPage();
    ASSERT_TRUE(WaitTitle(main.get(), "Blob"));
    std::string url = Eval(main->View(), "window.blobUrl");
    ASSERT_EQ(url.rfind("blob:", 0), 0u);
    // The decision turns "Unknown" with text/calendar into Unknown.ics, and that text is passed on
    // as the file name, linking the response policy to the fetch.
    webshell::Decision d =
        webshell::DecideResponse({url, false, std::nullopt, false, std::string("Unknown"), "text/calendar"});
    main->FetchBlob(url, d.text, "text/calendar");
    fs::path file = GtkSession::Get().Downloads() / "Unknown.ics";
    // The content is awaited too, since a file can exist before its data is complete.
    ASSERT_TRUE(RunUntil([&] { return fs::exists(file) && ReadFile(file) == "BEGIN:VCALENDAR"; }));
    // A name with parent steps lands in the folder under its last component.
    main->FetchBlob(url, "../../blob-evil.txt", "text/plain");
    ASSERT_TRUE(RunUntil([&] { return fs::exists(GtkSession::Get().Downloads() / "blob-evil.txt"); }));
    EXPECT_FALSE(fs::exists(GtkSession::Get().Home() / "blob-evil.txt"));
    // A page makes no dotfile there: the leading "." becomes "_", as with documents.
    main->FetchBlob(url, ".profile", "text/plain");
    ASSERT_TRUE(RunUntil([&] { return fs::exists(GtkSession::Get().Downloads() / "_profile"); }));
    EXPECT_FALSE(fs::exists(GtkSession::Get().Downloads() / ".profile"));
}

TEST_F(WebWindowTest, BasicAuthenticationThroughTheDialog) {
    Page("secret.htm", "<html><head><title>Secret</title></head><body>s</body></html>");
    PageServer server(pages);
    // Pages below /auth/ are answered with a request for credentials, which opens the dialog.
    host.urlToLoad = server.Url("/auth/secret.htm");
    StartMain();
    main->LoadStartPage();
    ASSERT_TRUE(RunUntil([&] { return main->CredentialDialogs().size() == 1; }));
    CredentialWindowController* first = main->CredentialDialogs()[0];
    EXPECT_STREQ(gtk_label_get_text(first->Message()),
                 "Authentication requested for 127.0.0.1 with identification Tabulo Test");
    gtk_entry_set_text(first->User(), "user");
    gtk_entry_set_text(first->Password(), "wrong");
    first->Press(CredentialWindowController::kOk);
    // One dialog is open both before and after the wrong attempt, so the count alone shows
    // nothing; the message has to begin with "Wrong".
    ASSERT_TRUE(RunUntil([&] {
        auto open = main->CredentialDialogs();
        return open.size() == 1 && std::string(gtk_label_get_text(open[0]->Message())).rfind("Wrong", 0) == 0;
    }));
    // The dialog is looked up again, because the second request need not use the first object.
    CredentialWindowController* second = main->CredentialDialogs()[0];
    Screenshot("credential-dialog-after-wrong-credentials");
    EXPECT_STREQ(gtk_label_get_text(second->Message()),
                 "Wrong credentials supplied for 127.0.0.1 with identification Tabulo Test");
    // The second dialog starts empty: the rejected name and password are not offered again.
    EXPECT_STREQ(gtk_entry_get_text(second->User()), "");
    EXPECT_STREQ(gtk_entry_get_text(second->Password()), "");
    gtk_entry_set_text(second->User(), "user");
    gtk_entry_set_text(second->Password(), "secret");
    second->Press(CredentialWindowController::kOk);
    ASSERT_TRUE(WaitTitle(main.get(), "Secret"));
}

TEST_F(WebWindowTest, AlwaysStoresTheCredentialInTheSecretService) {
    // The secret service has to run before the credential is stored, so it is started ahead of the
    // window.
    ASSERT_TRUE(GtkSession::Get().StartKeyring());
    Page("secret.htm", "<html><head><title>Secret</title></head><body>s</body></html>");
    PageServer server(pages);
    host.urlToLoad = server.Url("/auth/secret.htm");
    StartMain();
    main->LoadStartPage();
    ASSERT_TRUE(RunUntil([&] { return main->CredentialDialogs().size() == 1; }));
    CredentialWindowController* dialog = main->CredentialDialogs()[0];
    gtk_entry_set_text(dialog->User(), "user");
    gtk_entry_set_text(dialog->Password(), "secret");
    // kAlways logs in as kOk does and additionally keeps the credential.
    dialog->Press(CredentialWindowController::kAlways);
    ASSERT_TRUE(WaitTitle(main.get(), "Secret"));
    // Asks the secret service through a separate program, so the check does not depend on the
    // shell's own code for reading. Error output is captured too and appears in the failure text.
    auto search = [] {
        std::string out;
        FILE* pipe = popen("/usr/bin/secret-tool search --all user user 2>&1", "r");
        char buffer[512];
        while (pipe && fgets(buffer, sizeof(buffer), pipe)) out += buffer;
        if (pipe) pclose(pipe);
        return out;
    };
    std::string found = search();
    EXPECT_NE(found.find("secret = secret"), std::string::npos) << found;
    EXPECT_NE(found.find("127.0.0.1"), std::string::npos) << found;
}

TEST(CredentialDialogTest, CodesAndEmptyFields) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    CredentialWindowController dialog;
    // One dialog object is opened three times, so the checks for empty fields also show that
    // "typed" and "pw" from the round before were cleared.
    for (int code :
         {CredentialWindowController::kCancel, CredentialWindowController::kOk, CredentialWindowController::kAlways}) {
        // Starts at a value that none of the expected codes may equal, so a callback that did not
        // run is noticed.
        int got = -1;
        std::string user;
        dialog.Open(nullptr, "text", [&](int c, const std::string& u, const std::string&) {
            got = c;
            user = u;
        });
        EXPECT_STREQ(gtk_entry_get_text(dialog.User()), "");
        EXPECT_STREQ(gtk_entry_get_text(dialog.Password()), "");
        EXPECT_TRUE(gtk_widget_get_visible(dialog.Window()));
        gtk_entry_set_text(dialog.User(), "typed");
        gtk_entry_set_text(dialog.Password(), "pw");
        dialog.Press(code);
        // The callback runs inside Press, before it returns. The typed name is passed along even
        // with kCancel.
        EXPECT_EQ(got, code);
        EXPECT_EQ(user, "typed");
        EXPECT_FALSE(gtk_widget_get_visible(dialog.Window()));
    }
}

TEST_F(WebWindowTest, CrashedWebProcessReloadsWithGrowingDelay) {
    Page("start.htm", "<html><head><title>Alive</title></head><body></body></html>");
    PageServer server(pages);
    host.urlToLoad = server.Url("/start.htm");
    StartMain();
    main->LoadStartPage();
    ASSERT_TRUE(WaitTitle(main.get(), "Alive"));
    std::vector<pid_t> web = WebProcesses();
    ASSERT_FALSE(web.empty()) << ReadFile("/proc/self/stat");
    // The old title would satisfy the next wait for "Alive" at once; with this one only a real
    // reload can bring it back.
    gtk_window_set_title(main->Window(), "before");
    // JavaScriptCore's fault handler lets a sent SIGSEGV pass; the process is ended as a crash ends it.
    for (pid_t pid : web) kill(pid, SIGKILL);
    ASSERT_TRUE(RunUntil([&] { return host.Logged("webViewWebContentProcessDidTerminate"); }));
    ASSERT_TRUE(WaitTitle(main.get(), "Alive"));
    EXPECT_TRUE(host.Logged("webView reload"));
    // The finished reload has set the next delay back to its starting value.
    EXPECT_EQ(main->NextTerminationDelay(), 500u);

    // A process that dies at every load: 0.5 s, 1 s, 2 s, ... (sped up here), reset by a finished load.
    std::vector<unsigned> delays;
    // Records each delay the shell asks for and returns a fiftieth of it, so 500 ms pass as 10 ms
    // and 8000 ms as 160 ms.
    struct Clock : ShellClockHook {
        std::vector<unsigned>* delays;
        unsigned TimerDelay(unsigned ms) override {
            delays->push_back(ms);
            return ms / 50;
        }
    } clock;
    clock.delays = &delays;
    host.timers.SetClockHook(&clock);
    // Ends the web process as soon as a load is committed. The load does not finish, so the delay
    // is not reset and goes on doubling.
    gulong killer =
        g_signal_connect(main->View(), "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                             if (e == WEBKIT_LOAD_COMMITTED) webkit_web_view_terminate_web_process(v);
                         }),
                         nullptr);
    // The first ending is caused by hand; after that each reload runs into the handler above.
    webkit_web_view_terminate_web_process(main->View());
    ASSERT_TRUE(RunUntil([&] { return delays.size() >= 5; }));
    // Only the first five are compared, because further reloads may be recorded before the wait
    // ends.
    EXPECT_EQ(std::vector<unsigned>(delays.begin(), delays.begin() + 5),
              (std::vector<unsigned>{500, 1000, 2000, 4000, 8000}));
    // Without the handler the next reload can finish, which brings the title back and resets the
    // delay.
    g_signal_handler_disconnect(main->View(), killer);
    gtk_window_set_title(main->Window(), "before");
    ASSERT_TRUE(WaitTitle(main.get(), "Alive"));
    EXPECT_EQ(main->NextTerminationDelay(), 500u);
    // The hook is a local object, so the timers must let go of it before the test returns.
    host.timers.SetClockHook(nullptr);
}

TEST_F(WebWindowTest, ZoomStepsReachTheWholeTree) {
    Page("start.htm", "<html><head><title>Zoom</title></head><body></body></html>");
    PageServer server(pages);
    host.urlToLoad = server.Url("/start.htm");
    StartMain();
    main->LoadStartPage();
    ASSERT_TRUE(WaitTitle(main.get(), "Zoom"));
    Eval(main->View(), "window.open('start.htm'); null");
    ASSERT_TRUE(RunUntil([&] { return main->Children().size() == 1; }));
    WebKitWebView* child = main->Children()[0]->View();
    // Only the main window is set to 1.95; the child keeps its own level until ZoomIn passes the
    // new one on.
    webkit_web_view_set_zoom_level(main->View(), 1.95);
    main->ZoomIn();
    main->Children()[0]->ZoomIn(); // at 2.0: nothing
    EXPECT_NEAR(webkit_web_view_get_zoom_level(main->View()), 2.0, 1e-6);
    EXPECT_NEAR(webkit_web_view_get_zoom_level(child), 2.0, 1e-6);
    main->ZoomUnity();
    // ZoomUnity on the main window reaches the child as well.
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(child), 1.0);
    // Called on the child, yet the main window's factor changes too: the factor belongs to the
    // whole tree.
    main->Children()[0]->TextLarger();
    EXPECT_FLOAT_EQ(main->TextZoomFactor(), 1.05f);
    // WebKit's default size of 16 times 1.05 is 16.8, rounded to 17.
    EXPECT_EQ(webkit_settings_get_default_font_size(webkit_web_view_get_settings(child)), 17u);
}

TEST_F(WebWindowTest, ContextMenuOpensLinksOutsideAndDownloads) {
    Page("start.htm", "<html><head><title>Menu</title></head><body></body></html>");
    Page("file.txt", "menu download");
    PageServer server(pages);
    host.urlToLoad = server.Url("/start.htm");
    StartMain();
    main->LoadStartPage();
    ASSERT_TRUE(WaitTitle(main.get(), "Menu"));
    // The menu is built by hand from stock entries, so no real right click is needed.
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (WebKitContextMenuAction a :
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
          WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW})
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(a));
    main->ReworkContextMenu(menu, server.Url("/file.txt"), "");
    std::vector<std::string> labels;
    // The actions belong to the menu's items and are only borrowed here, so the menu is released
    // last.
    std::vector<GAction*> actions;
    for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        GAction* action = webkit_context_menu_item_get_gaction(item);
        actions.push_back(action);
        WebKitContextMenuAction stock = webkit_context_menu_item_get_stock_action(item);
        labels.push_back(stock == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM ? "custom" : std::to_string(stock));
    }
    // Three of the five entries remain: a custom one that opens the link outside, a custom one
    // that downloads it, and the untouched copy entry.
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0], "custom");
    EXPECT_EQ(labels[1], "custom");
    EXPECT_EQ(labels[2], std::to_string(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
    ASSERT_TRUE(actions[0] && actions[1]);
    // Activating the action directly has the same effect as choosing the entry.
    g_action_activate(actions[0], nullptr);
    ASSERT_TRUE(RunUntil([&] { return ReadFile(GtkSession::Get().Opened()).find("/file.txt") != std::string::npos; }));
    g_action_activate(actions[1], nullptr);
    ASSERT_TRUE(RunUntil([&] { return fs::exists(GtkSession::Get().Downloads() / "file.txt"); }));
    g_object_unref(menu);
}

TEST_F(WebWindowTest, CameraGrantedForTheStartOriginAskedElsewhere) {
    const char* page =
        "<html><head><title>Cam</title></head><body><script>"
        "function cam() { navigator.mediaDevices.getUserMedia({video: true}).then("
        "function() { document.title = 'granted'; }, function(e) { document.title = 'refused ' + e.name; }); }"
        "</script></body></html>";
    Page("start.htm", page);
    PageServer server(pages);
    host.urlToLoad = server.Url("/start.htm");
    StartMain();
    // Mock devices make getUserMedia work on a machine without a camera, so the outcome depends on
    // the permission alone.
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(main->View()), TRUE);
    main->LoadStartPage();
    ASSERT_TRUE(WaitTitle(main.get(), "Cam"));
    Eval(main->View(), "cam(); null");
    ASSERT_TRUE(WaitTitle(main.get(), "granted"));
    // The start page's own origin is granted the camera without asking the user.
    EXPECT_TRUE(host.questions.empty());
    // Another origin (localhost instead of 127.0.0.1) is asked; the answer no refuses.
    webkit_web_view_load_uri(main->View(),
                             ("http://localhost:" + std::to_string(server.Port()) + "/start.htm").c_str());
    ASSERT_TRUE(WaitTitle(main.get(), "Cam"));
    Eval(main->View(), "cam(); null");
    ASSERT_TRUE(WaitTitle(main.get(), "refused NotAllowedError"));
    ASSERT_EQ(host.questions.size(), 1u);
    // The question names the origin that asked, here the localhost one.
    EXPECT_NE(host.questions[0].find("http://localhost:"), std::string::npos);
}

// A frame of another origin inside the start page asks for the camera. WebKitGTK does not say which
// frame asks: a frame the page does not let use the camera is refused by WebKit without a question,
// and one it does let is not taken for the page: the user is asked, naming the frame's origin.
TEST_F(WebWindowTest, AForeignFrameInTheStartPageIsNotGrantedTheCameraAsThePage) {
    // The frame cannot change the outer page's title from another origin, so it posts its result
    // to the parent, which puts it into its own title.
    const std::string frame = "<html><body><script>"
                              "navigator.mediaDevices.getUserMedia({video: true}).then("
                              "function() { parent.postMessage('granted', '*'); }, function(e) { "
                              "parent.postMessage('refused ' + e.name, '*'); });"
                              "</script></body></html>";
    Page("frame.htm", frame);
    PageServer server(pages);
    const std::string foreign = "http://localhost:" + std::to_string(server.Port()) + "/frame.htm";
    // An empty allow attribute gives the frame no right to the camera; "camera" passes the right
    // on to it.
    for (const char* allow : {"", "camera"}) {
        SCOPED_TRACE(allow);
        Page("start.htm", "<html><head><title>Framed</title></head><body><script>"
                          "window.addEventListener('message', function(e) { document.title = e.data; });"
                          "</script><iframe allow='" +
                              std::string(allow) + "' src='" + foreign + "'></iframe></body></html>");
        host.urlToLoad = server.Url("/start.htm");
        // Questions from the earlier round would spoil the counts below.
        host.questions.clear();
        StartMain();
        webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(main->View()), TRUE);
        main->LoadStartPage();
        // Both rounds end in the same refusal, so the title does not separate them; the number of
        // questions does.
        ASSERT_TRUE(WaitTitle(main.get(), "refused NotAllowedError"));
        if (*allow) {
            ASSERT_EQ(host.questions.size(), 1u);
            EXPECT_NE(host.questions[0].find("http://localhost:"), std::string::npos) << host.questions[0];
        } else {
            EXPECT_TRUE(host.questions.empty());
        }
        // Closes this round's window before the next StartMain, so its title cannot be mistaken
        // for the new one's.
        main.reset();
    }
}

TEST_F(WebWindowTest, LayoutIsStoredInGSettings) {
    GSettingsLayoutStore settings([this](const std::string& l) { host.Log(l); });
    // The store logs when its schema is missing, so this shows first that the checks below work on
    // real settings.
    EXPECT_FALSE(host.Logged("not installed"));
    settings.Write("{\"apps\":[]}");
    EXPECT_EQ(settings.Read(), "{\"apps\":[]}");
    // Reading back could be answered from memory; the file shows that the value was written out
    // under its key.
    EXPECT_NE(ReadFile(GtkSession::Get().SettingsFile()).find("app-loc-size"), std::string::npos);
}

} // namespace

namespace {

// The window's geometry as the X server has it (xwininfo): x, y, width, height.
std::array<int, 4> XGeometry(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    std::string command = "/usr/bin/xwininfo -display " + GtkSession::Get().Display() + " -id " +
                          std::to_string(gdk_x11_window_get_xid(gdk));
    // A value the program does not report stays -1, so a failed call cannot look like a window at
    // 0,0.
    std::array<int, 4> out{-1, -1, -1, -1};
    FILE* pipe = popen(command.c_str(), "r");
    char line[256];
    while (pipe && fgets(line, sizeof(line), pipe)) {
        // Each line is tried against the four patterns. sscanf stores a number only where the
        // words before it match, so the other values stay as they are.
        sscanf(line, " Absolute upper-left X: %d", &out[0]);
        sscanf(line, " Absolute upper-left Y: %d", &out[1]);
        sscanf(line, " Width: %d", &out[2]);
        sscanf(line, " Height: %d", &out[3]);
    }
    if (pipe) pclose(pipe);
    return out;
}

// The open file dialog of GTK (the native chooser falls back to it without a portal), if one shows.
GtkFileChooser* OpenFileChooser() {
    // The list itself belongs to the caller and is freed below; the windows in it are only
    // borrowed.
    GList* all = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* w = all; w && !found; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_FILE_CHOOSER(w->data);
    g_list_free(all);
    return found;
}

// A page's file input asks through the desktop's file chooser: the file chosen there reaches the
// page; Cancel hands it nothing.
TEST_F(WebWindowTest, FileInputsChooseThroughTheFileChooser) {
    Page("upload.htm",
         "<html><head><title>Upload</title></head><body><input id='f' type='file' "
         "onchange=\"document.title = this.files.length + ' ' + (this.files[0] ? this.files[0].name : '')\" "
         "oncancel=\"document.title = 'cancelled'\"></body></html>");
    const fs::path picked = GtkSession::Get().Downloads() / "picked.txt";
    // The download folder may not exist before something has been saved to it.
    fs::create_directories(picked.parent_path());
    // The temporary stream closes at the end of the statement, so the six bytes are on disk before
    // the chooser looks for them.
    std::ofstream(picked) << "chosen";
    PageServer server(pages);
    host.urlToLoad = server.Url("/upload.htm");
    StartMain();
    main->LoadStartPage();
    ASSERT_TRUE(WaitTitle(main.get(), "Upload"));

    Eval(main->View(), "document.getElementById('f').click(); null");
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(RunUntil([&] { return (chooser = OpenFileChooser()) != nullptr; }));
    // The chooser belongs to the window whose page asked.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), main->Window());
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
    // The input has no "multiple" attribute, so one file at most may be chosen.
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
    Screenshot("file-chooser");
    gtk_file_chooser_select_filename(chooser, picked.c_str());
    // The chooser takes up the selection only after its folder is loaded. Accepting earlier could
    // return no file, so the test waits until it reports the chosen name, which has to be freed
    // after each look.
    ASSERT_TRUE(RunUntil([&] {
        char* name = gtk_file_chooser_get_filename(chooser);
        const bool there = name && picked == name;
        g_free(name);
        return there;
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(WaitTitle(main.get(), "1 picked.txt"));
    // The size of "chosen" is 6, so the page can read the file itself and not just its name.
    EXPECT_EQ(Eval(main->View(), "document.getElementById('f').files[0].size"), "6");

    Eval(main->View(), "document.getElementById('f').click(); null");
    ASSERT_TRUE(RunUntil([&] { return (chooser = OpenFileChooser()) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    // Cancelling must also make the dialog disappear; only then is the page asked what it still
    // holds.
    ASSERT_TRUE(RunUntil([&] { return OpenFileChooser() == nullptr; }));
    EXPECT_EQ(Eval(main->View(), "document.getElementById('f').files.length"), "1") << "the earlier choice stays";
}

TEST_F(WebWindowTest, DockingAtTheWorkAreaEdges) {
    Page("start.htm", "<html><head><title>Dock</title></head><body></body></html>");
    PageServer server(pages);
    host.urlToLoad = server.Url("/start.htm");
    StartMain();
    main->LoadStartPage();
    ASSERT_TRUE(WaitTitle(main.get(), "Dock"));
    GtkWindow* w = main->Window();
    // Position and size mean little before the window is on screen, and the monitor is looked up
    // through its GDK window.
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
    GdkRectangle area;
    gdk_monitor_get_workarea(
        gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(GTK_WIDGET(w))), &area);
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    // Without a stored layout the window is 300 wide; the docked positions below are calculated
    // from this.
    ASSERT_EQ(width, 300);
    // Compares both GTK's idea of the geometry and the X server's, since GTK may already report a
    // size the server has not applied.
    auto at = [&](int x, int y, int wd, int h) {
        return RunUntil([&] {
            int gx = 0, gy = 0, gw = 0, gh = 0;
            gtk_window_get_position(w, &gx, &gy);
            gtk_window_get_size(w, &gw, &gh);
            return gx == x && gy == y && gw == wd && gh == h && XGeometry(w) == std::array<int, 4>{x, y, wd, h};
        });
    };
    // Mode 2 docks at the right edge and mode 1 at the left. In an area starting at 0 and 1280
    // wide, right means x = 1280 - 300 = 980. Going right, left and right again covers changing
    // sides without undocking in between.
    struct Row {
        int mode;
        int x;
    } rows[] = {{2, area.x + area.width - 300}, {1, area.x}, {2, area.x + area.width - 300}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        main->SetDocking(row.mode);
        // The frame goes away while docked, so the window itself can fill the full height of the
        // work area.
        EXPECT_FALSE(gtk_window_get_decorated(w));
        ASSERT_TRUE(at(row.x, area.y, 300, area.height))
            << XGeometry(w)[0] << "," << XGeometry(w)[1] << " " << XGeometry(w)[2] << "x" << XGeometry(w)[3];
        Screenshot(row.mode == 1 ? "docked-left" : "docked-right");
    }
    // A second docking kept the height from before the first.
    main->SetDocking(0);
    EXPECT_TRUE(gtk_window_get_decorated(w));
    // The window manager re-frames the window for the decoration change and may answer the resize with the docked
    // size; the shell asks again.
    int gw = 0, gh = 0;
    // The expected height is the one measured before the first docking, not the height of the work
    // area.
    ASSERT_TRUE(RunUntil([&] {
        gtk_window_get_size(w, &gw, &gh);
        return gw == 300 && gh == height;
    })) << gw
        << "x" << gh << " against 300x" << height;
}

} // namespace
