// Mailing the logs: through python3-dbusmock's Email portal on the session bus (the body and the files
// behind the descriptors it receives), and without a portal through the real xdg-email, which hands a
// mailto link to the session's mail handler.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/shell/desktop/log_export.h"
#include "tests/support/dbus_mock.h"
#include "tests/support/files.h"
#include "tests/support/glib_wait.h"
#include "tests/support/gtk_session.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

namespace log_export_test {

using namespace desktop;

// A data folder with config.json, a crash report, two trace files and a file that is none of these.
void FillDataFolder(const std::string& folder) {
    // The names are not in alphabetical order here, so the sorted list the next test expects has
    // to come from log_mail. The content of a file is its own name.
    for (const char* name : {"config.json", "trace.txt.1", "crash-20261217.txt", "trace.txt", "other.txt"})
        kolt_test::WriteFile(folder + "/" + name, name);
}

TEST(LogExport, TheMailNamesTheBuildConfigAndTheLogsInNameOrder) {
    kolt_test::TempRoot data;
    FillDataFolder(data.path());
    // The build text is put into the body as it stands, brackets and spaces included.
    const LogMail mail = log_mail(data.path(), "1.5 (Linux)");
    EXPECT_EQ(mail.body, "Traces for build 1.5 (Linux). Details of incident: ");
    // other.txt is in the folder but must not be attached. The order is by name, which puts
    // trace.txt before trace.txt.1.
    EXPECT_EQ(mail.files, (std::vector<std::string>{data.path() + "/config.json", data.path() + "/crash-20261217.txt",
                                                    data.path() + "/trace.txt", data.path() + "/trace.txt.1"}));
    // a missing config.json or data folder only leaves files out
    EXPECT_TRUE(log_mail(data.path() + "/none", "1").files.empty());
}

TEST(LogExport, TheEmailPortalGetsTheBodyAndTheFiles) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    kolt_test::TempRoot data;
    FillDataFolder(data.path());
    const std::string out = data.path() + "/portal-saw";
    GDBusConnection* session = dbus_mock::SessionBus();
    ASSERT_NE(session, nullptr);
    PeerProcess portal({"/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.portal.Desktop",
                        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Email"});
    // The mock needs time to start. AddMethod below would find no receiver if it were sent before
    // the name is owned on the bus.
    ASSERT_TRUE(RunUntil([&] { return dbus_mock::NameOwned(session, "org.freedesktop.portal.Desktop"); }));
    // the portal writes the body, then the file behind each descriptor, one a line
    const std::string code = "import os\n"
                             "o = args[1]\n"
                             "names = [os.readlink('/proc/self/fd/%d' % f.take()) for f in o['attachment_fds']]\n"
                             "open('" +
                             out +
                             ".part', 'w').write('\\n'.join([str(o['body'])] + names))\n"
                             "os.rename('" +
                             out + ".part', '" + out +
                             "')\n"
                             "ret = '/org/freedesktop/portal/desktop/request/1_1/t'";
    // Teaches the mock ComposeEmail: it takes a string and a dictionary of options and answers
    // with an object path. Its code takes the descriptors out of the options and reads the path
    // behind each from /proc/self/fd, so the test sees which files were really passed. The reply
    // isn't needed and is released at once.
    g_variant_unref(dbus_mock::Call(
        session, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Mock",
        "AddMethod",
        g_variant_new("(sssss)", "org.freedesktop.portal.Email", "ComposeEmail", "sa{sv}", "o", code.c_str())));
    // Empty until the callback has run, which tells "no answer yet" apart from an answer.
    std::optional<MailWay> way;
    // The answer comes through the main loop, which RunUntil turns. The first null stands where
    // the next test passes its callback for the process id; the portal way is expected to need no
    // such process.
    email_logs(
        session, log_mail(data.path(), "1.5"), [&](MailWay w) { way = w; }, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return way.has_value(); }));
    EXPECT_EQ(*way, MailWay::Portal);
    // The mock writes to a ".part" file and renames it when done, so once this name exists its
    // content is complete.
    ASSERT_TRUE(RunUntil([&] { return std::filesystem::exists(out); }));
    // The kernel reports resolved paths for open descriptors, so this comparison needs a temporary
    // folder whose path has no symbolic links. The files come in the order of the mail's list.
    EXPECT_EQ(kolt_test::ReadFile(out), "Traces for build 1.5. Details of incident: \n" + data.path() +
                                            "/config.json\n" + data.path() + "/crash-20261217.txt\n" + data.path() +
                                            "/trace.txt\n" + data.path() + "/trace.txt.1");
    g_object_unref(session);
}

TEST(LogExport, WithoutAPortalXdgEmailHandsAMailtoLinkToTheMailHandler) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    kolt_test::TempRoot data;
    FillDataFolder(data.path());
    const std::string opened = GtkSession::Get().Opened().string();
    // A link left by an earlier run would end the wait below at once and be checked in place of
    // this one.
    std::filesystem::remove(opened);
    GDBusConnection* session = dbus_mock::SessionBus();
    ASSERT_NE(session, nullptr);
    // nobody serves the portal on this bus: the call fails and xdg-email takes over
    std::optional<MailWay> way;
    pid_t pid = 0;
    // The build text holds shell syntax: if a shell evaluated it on the way, a file named x would
    // appear in the working directory. The second callback hands over the id of the started
    // process.
    email_logs(
        session, log_mail(data.path(), "1.5; $(touch x)"), [&](MailWay w) { way = w; }, [&](pid_t p) { pid = p; },
        nullptr);
    ASSERT_TRUE(RunUntil([&] { return way.has_value(); }));
    EXPECT_EQ(*way, MailWay::XdgEmail);
    // Must hold before waitpid, which takes 0 to mean a child of the caller's process group
    // instead of one certain process.
    ASSERT_GT(pid, 0);
    int status = -1;
    // The test collects the process itself. This works as long as nothing else in the program has
    // waited for the same id, since an exit status can be collected once.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The end of xdg-email doesn't mean that the mail handler has written its link yet; the line
    // break shows that the line is complete.
    ASSERT_TRUE(RunUntil([&] { return kolt_test::ReadFile(opened).find('\n') != std::string::npos; }));
    // Returns a new string, or null if an escape is malformed. It is copied and then freed here,
    // before the checks that follow.
    gchar* link = g_uri_unescape_string(kolt_test::ReadFile(opened).c_str(), nullptr);
    ASSERT_NE(link, nullptr);
    const std::string text = link;
    g_free(link);
    // rfind from position 0 can match at the start alone, so this checks the prefix.
    EXPECT_EQ(text.rfind("mailto:?", 0), 0u) << text;
    EXPECT_NE(text.find("body=Traces for build 1.5; $(touch x). Details of incident: "), std::string::npos) << text;
    for (const char* name : {"/config.json", "/crash-20261217.txt", "/trace.txt", "/trace.txt.1"})
        EXPECT_NE(text.find(std::string("attach=") + data.path() + name), std::string::npos) << name << " " << text;
    EXPECT_EQ(text.find("other.txt"), std::string::npos);
    // The body arrived with "$(touch x)" as plain text, and the command in it wasn't run.
    EXPECT_FALSE(std::filesystem::exists("x"));
    g_object_unref(session);
}

} // namespace log_export_test
