/*
 * Gathers the text and files of a log mail and hands them to a mail composer. log_mail builds the
 * LogMail; email_logs offers it to the portal as open file descriptors, and by_xdg_email passes
 * the paths instead when there is no session bus or the portal call fails. One MailCall carries
 * the mail and the callbacks through whichever way is taken, and done, if set, is called once with
 * the result.
 */
#include "client/shell/desktop/log_export.h"

#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace desktop {

LogMail log_mail(const std::string& dataFolder, const std::string& build) {
    LogMail mail;
    mail.body = "Traces for build " + build + ". Details of incident: ";
    namespace fs = std::filesystem;
    // The error code overloads do not throw on a file system error: a data folder that cannot be
    // read just gives a mail with no logs.
    std::error_code ec;
    const fs::path config = fs::path(dataFolder) / "config.json";
    if (fs::is_regular_file(config, ec)) mail.files.push_back(config.string());
    std::vector<std::string> logs;
    for (fs::directory_iterator it(dataFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code fileError;
        if ((name.rfind("crash", 0) == 0 || name.rfind("trace", 0) == 0) && it->is_regular_file(fileError))
            logs.push_back(it->path().string());
    }
    std::sort(logs.begin(), logs.end());
    mail.files.insert(mail.files.end(), logs.begin(), logs.end());
    return mail;
}

namespace {

// Holds copies, because the portal answers after email_logs has returned, when the caller's mail
// may be gone.
struct MailCall {
    LogMail mail;
    std::function<void(MailWay)> done;
    std::function<void(pid_t)> started;
    std::function<void(const std::string&)> log;
    void Log(const std::string& line) const {
        if (log) log(line);
    }
};

void by_xdg_email(const MailCall& call) {
    std::vector<std::string> args = {"xdg-email", "--utf8", "--body", call.mail.body};
    for (const std::string& f : call.mail.files) {
        args.push_back("--attach");
        args.push_back(f);
    }
    // args must be complete before its pointers are taken, because a push_back could move the
    // strings. Two files make 4 + 2 * 2 = 8 arguments, then the closing null.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                       nullptr, nullptr, &pid, &error)) {
        call.Log(std::string("email_logs: xdg-email: ") + (error ? error->message : ""));
        g_clear_error(&error);
        if (call.done) call.done(MailWay::Failed);
        return;
    }
    // GLib leaves this child unreaped, and started is how its pid reaches whoever reaps it.
    // MailWay::XdgEmail means that the process was started, not that a mail was composed.
    if (call.started) call.started(pid);
    if (call.done) call.done(MailWay::XdgEmail);
}

} // namespace

void email_logs(GDBusConnection* session, const LogMail& mail, std::function<void(MailWay)> done,
                std::function<void(pid_t)> started, std::function<void(const std::string&)> log) {
    auto call = std::make_unique<MailCall>(MailCall{mail, std::move(done), std::move(started), std::move(log)});
    if (!session) {
        by_xdg_email(*call);
        return;
    }
    GUnixFDList* fds = g_unix_fd_list_new();
    GVariantBuilder handles;
    g_variant_builder_init(&handles, G_VARIANT_TYPE("ah"));
    for (const std::string& f : mail.files) {
        const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // The list keeps a duplicate of the descriptor, so ours is closed at once. The result is
        // the position in the list, which is what an "h" value carries.
        const int at = g_unix_fd_list_append(fds, fd, nullptr);
        close(fd);
        if (at >= 0) g_variant_builder_add(&handles, "h", at);
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "body", g_variant_new_string(mail.body.c_str()));
    g_variant_builder_add(&options, "{sv}", "attachment_fds", g_variant_builder_end(&handles));
    g_dbus_connection_call_with_unix_fd_list(
        session, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Email",
        "ComposeEmail", g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, fds,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the MailCall released to the request, so both ways out free it. A reply
            // means that the portal took the request, not that the mail was sent.
            std::unique_ptr<MailCall> call(static_cast<MailCall*>(data));
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), nullptr, result, &error);
            if (reply) {
                g_variant_unref(reply);
                call->Log("email_logs: handed to the mail portal");
                if (call->done) call->done(MailWay::Portal);
                return;
            }
            call->Log(std::string("email_logs: no mail portal (") + (error ? error->message : "") + "): xdg-email");
            g_clear_error(&error);
            by_xdg_email(*call);
        },
        call.release());
    // The request holds its own reference to the list.
    g_object_unref(fds);
}

} // namespace desktop
