#pragma once

// Mailing the logs: a text naming the build, config.json and the crash reports and trace files of the
// data folder, handed to the desktop's mail composer (the Email portal where it runs, else xdg-email,
// started without a shell). Main thread.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace desktop {

struct LogMail {
    std::string body;
    std::vector<std::string> files; // full paths, existing files only
};

// The mail of the data folder: config.json, then every entry beginning with "crash" or "trace" in
// name order.
LogMail log_mail(const std::string& dataFolder, const std::string& build);

enum class MailWay { Portal, XdgEmail, Failed };

// Composes the mail through the portal on session (none: straight to xdg-email); done gets the way
// taken. started gets xdg-email's process (for reaping).
void email_logs(GDBusConnection* session, const LogMail& mail, std::function<void(MailWay)> done,
                std::function<void(pid_t)> started, std::function<void(const std::string&)> log);

} // namespace desktop
