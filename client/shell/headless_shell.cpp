#include "client/shell/headless_shell.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/app/coremain.h"
#include "client/app/startpage.h"
#include "client/core/debug.h"
#include "client/core/fileio.h"
#include "client/headsets/headset_shell.h"
#include "client/shell/desktop/config_readers.h"
#include "client/shell/desktop/push_payload.h"
#include "client/shell/update_installer.h"
#include "platform/capture/device_watch.h"
#include "platform/capture/synthetic.h"
#include "platform/capture/v4l2.h"

extern char** environ;

namespace {

constexpr const char* SOCKET_NAME = "shell";
// The longest line: "push " and the longest push; a longer one is answered "error".
constexpr size_t LINE_MAX_LENGTH = 5 + kPushPayloadMax;

int wakeFd = -1; // eventfd: messages of the core, or its end
std::atomic<bool> coreEnded{false};

bool secret_word(const std::string& text) {
    return strcasestr(text.c_str(), "password") || strcasestr(text.c_str(), "pwd") ||
           strcasestr(text.c_str(), "secret");
}

std::string without_query(const std::string& address) {
    size_t q = address.find('?');
    return q == std::string::npos ? address : address.substr(0, q);
}

std::string arg(const FormsMessage& m, size_t i) {
    return i < m.args.size() ? m.args[i] : std::string();
}

// The shell whose main loop runs, for the headset integration's launcher request (core thread).
std::mutex launcherLock;
HeadlessShell* launcherShell = nullptr;

} // namespace

void headless_launch_headset_service() {
    std::lock_guard<std::mutex> lock(launcherLock);
    HeadlessShell* shell = launcherShell;
    if (shell && shell->queue) shell->queue->Post([shell] { shell->LaunchHeadsetService(); });
}

void HeadlessShell::LaunchHeadsetService() {
    pid_t pid = 0;
    const std::string started = ::LaunchHeadsetService(
        HeadsetServiceRoot(),
        [](const std::string& line) {
            if (debug) debug->printf("shell: %s", line.c_str());
        },
        &pid);
    if (!started.empty()) children.push_back(pid);
}

std::string shell_message_text(const FormsMessage& m) {
    std::string line = m.name;
    const bool secretProperty = m.name == "forms_set_forms_property" && secret_word(arg(m, 0));
    for (size_t i = 0; i < m.args.size(); i++) {
        std::string a = m.args[i];
        if (secretProperty && i == 1)
            a = std::string(a.size(), '*');
        else if (a.find("://") != std::string::npos)
            a = without_query(a);
        line += i ? "," : " ";
        line += a;
    }
    return line;
}

HeadlessShell::HeadlessShell(std::string folder)
    : dataDir(std::move(folder)), delegate(PhoneIosDelegate::Create()),
      addressBook(dataDir + "/" + contacts::ADDRESS_BOOK_FILE), forms(delegate->forms),
      dialer(desktop::Dialer::Parts{forms.get(),
                                    [this](std::function<void()> fn) {
                                        if (queue)
                                            queue->Post(std::move(fn));
                                        else
                                            fn();
                                    },
                                    [this] { EnsureReachability(); }, nullptr, nullptr,
                                    [](const std::string& line) {
                                        if (debug) debug->printf("%s", line.c_str());
                                    }}),
      links(desktop::LinkHandler::Parts{
          forms.get(), &dialer, [this](const std::string& link) { DeliverPermalink(link); },
          [this] { UnhideForLink(); }, TABULO_CONFIG_HOST, [] { return desktop::LinkHandler::Clock::now(); },
          [](const std::string& line) {
              if (debug) debug->printf("%s", line.c_str());
          }}) {
    forms->SetDelegate(this);
    ShellNotifications::Hooks hooks;
    hooks.log = [](const std::string& line) {
        if (debug) debug->printf("shell: %s", line.c_str());
    };
    const ConfigReaders::Log log = hooks.log;
    hooks.badge = [](int64_t n) {
        if (debug) debug->printf("shell: badge %lld", (long long)n);
    };
    hooks.password = [this, log] { return ConfigReaders(dataDir, log).PushPassword(); };
    pushes = std::make_unique<ShellNotifications>(notificationList, forms->Events(), hooks, *delegate);
    pushes->UiStarted(); // nothing to wait for: no window
    socketPath = dataDir + "/" + SOCKET_NAME;
    if (wakeFd < 0) wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    coreEnded = false;
    ios_async_set_signal(&HeadlessShell::Wake);
}

HeadlessShell::~HeadlessShell() {
    ios_async_set_signal(nullptr);
    forms->SetDelegate(nullptr);
    for (int fd : clients) close(fd);
    if (listenFd >= 0) {
        close(listenFd);
        unlink(socketPath.c_str());
    }
    Reap();
}

void HeadlessShell::Wake() {
    uint64_t one = 1;
    if (wakeFd >= 0) (void)!write(wakeFd, &one, sizeof(one));
}

void HeadlessShell::CoreEnded() {
    coreEnded = true;
    Wake();
}

bool HeadlessShell::Open() {
    sockaddr_un addr{};
    if (socketPath.size() >= sizeof(addr.sun_path)) return false;
    // a first start finds no data folder yet
    if (!fileio::make_dirs(dataDir.c_str(), 0700)) return false;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    addr.sun_family = AF_UNIX;
    listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0) return false;
    unlink(socketPath.c_str());
    // Made owner-only from the start: no moment in which another user could connect.
    mode_t old = umask(0177);
    int bound = bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    umask(old);
    if (bound != 0 || chmod(socketPath.c_str(), 0600) != 0 || listen(listenFd, 8) != 0) {
        close(listenFd);
        listenFd = -1;
        return false;
    }
    return true;
}

void HeadlessShell::StopLoop() {
    stopLoop = true;
    Wake();
}

void HeadlessShell::Run(GMainContext* context) {
    MainQueue loop(wakeFd, context);
    GLibShellTimers timers(loop);
    queue = &loop;
    {
        std::lock_guard<std::mutex> lock(launcherLock);
        launcherShell = this;
    }
    HeadsetShell headsets;
    headsets.launchHeadsetService = &headless_launch_headset_service;
    headsets_shell_install(headsets);
    loop.SetWakeHandler([this] { DrainMessages(); });
    network.Open();
    if (listenFd >= 0)
        loop.AddFd(listenFd, [this] {
            Accept();
            return true;
        });
    if (network.Fd() >= 0)
        loop.AddFd(network.Fd(), [this] {
            network.Readable();
            return true;
        });
    for (int c : clients) loop.AddFd(c, [this, c] { return Serve(c); });
    if (std::getenv("TABULO_CAMERAS"))
        cameraProvider = std::make_unique<capture::SyntheticProvider>();
    else
        cameraProvider = std::make_unique<capture::V4l2Provider>();
    cameras = std::make_unique<ShellCameras>(
        *cameraProvider, &forms->Events(), [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); },
        [](const std::string& line) {
            if (debug) debug->printf("%s", line.c_str());
        });
    // The core's transcoders' sessions, on the cameras' video queue.
    transcoding = std::make_unique<ShellTranscoding>(
        &forms->Events(), cameras->Queue(), [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); },
        [](const std::string& line) {
            if (debug) debug->printf("%s", line.c_str());
        });
    // cameras that come and go
    capture::DeviceWatch cameraWatch([&loop, this](const std::string&, bool) {
        loop.Post([this] {
            if (cameras) cameras->DevicesChanged();
        });
    });
    // synthetic cameras come and go with their stand-in nodes
    cameraWatch.Start(std::getenv("TABULO_CAMERAS") ? capture::SyntheticNodeFolder() : "/dev");
    LoopCreated(loop, timers);
    // The desktop's address books live on this loop.
    addressBook.StartDesktop(loop.Context(), 2000, [this](contacts::EdsAddressBook::State state) {
        if (debug) debug->printf("shell: desktop address books %d", int(state));
        AddressBookState(state);
    });
    // Messages queued before the loop ran.
    DrainMessages();
    LoopStarted(loop, timers);
    while (!coreEnded && !stopLoop) {
        int timeout = network.TimeoutMs();
        if (!children.empty() && (timeout < 0 || timeout > 200)) timeout = 200;
        const ShellTimers::Id tick = timeout >= 0 ? timers.Start(unsigned(timeout), [] {}) : 0;
        loop.Iterate(true);
        timers.Cancel(tick);
        Reap();
        network.Tick();
    }
    LoopEnding();
    // The final collection is the program's: no pass may start the capture again after it.
    traceTask.Stop();
    DrainMessages();
    addressBook.StopDesktop();
    // Sessions end on the video queue, which ends with the cameras.
    transcoding.reset();
    cameras.reset();
    headsets_shell_install({});
    {
        std::lock_guard<std::mutex> lock(launcherLock);
        launcherShell = nullptr;
    }
    queue = nullptr;
}

void HeadlessShell::Accept() {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        if (debug) debug->printf("shell: a peer of another user was refused");
        close(fd);
        return;
    }
    clients.push_back(fd);
    if (queue) queue->AddFd(fd, [this, fd] { return Serve(fd); });
}

bool HeadlessShell::Serve(int fd) {
    char buffer[1024];
    ssize_t n = read(fd, buffer, sizeof(buffer));
    std::string& text = pending[fd];
    if (n > 0) text.append(buffer, size_t(n));
    size_t nl;
    while ((nl = text.find('\n')) != std::string::npos) {
        std::string answer = (nl > LINE_MAX_LENGTH ? std::string("error") : Command(text.substr(0, nl))) + "\n";
        text.erase(0, nl + 1);
        (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    const bool tooLong = text.size() > LINE_MAX_LENGTH;
    if (tooLong) (void)!send(fd, "error\n", 6, MSG_NOSIGNAL);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || tooLong) {
        close(fd);
        pending.erase(fd);
        clients.erase(std::find(clients.begin(), clients.end(), fd));
        return false;
    }
    return true;
}

std::string HeadlessShell::Command(const std::string& line) {
    size_t blank = line.find(' ');
    const std::string verb = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    IOSIosEvent& events = forms->Events();
    if (verb == "dial") {
        // number, then optionally a tab and the name
        size_t tab = rest.find('\t');
        std::string number = rest.substr(0, tab), name = tab == std::string::npos ? "" : rest.substr(tab + 1);
        // a number from outside the web UI, as a link's: emergency numbers are refused in every spelling
        if (desktop::IsEmergencyNumber(number) || !forms->EventDialNumber(number, name.c_str(), 0)) return "error";
    } else if (verb == "hotkey") {
        size_t sep = rest.find(' ');
        events.Enqueue(34, std::atoi(rest.substr(0, sep).c_str()),
                       sep == std::string::npos ? "" : rest.substr(sep + 1));
    } else if (verb == "click" || verb == "accept" || verb == "reject") {
        events.Enqueue(verb == "click" ? 2 : verb == "accept" ? 3 : 4, rest);
    } else if (verb == "permalink") {
        events.Enqueue(38, rest);
    } else if (verb == "open") {
        if (!links.Open(rest)) return "error";
    } else if (verb == "registration-check") {
        forms->EventCommand("PHONE/RAS-REGISTRATION-CHECK", "");
    } else if (verb == "dsp") {
        // The platform audio device's commands: dsp AUDIO-DEVICES-UPDATED, HEADSET-HOOK,
        // HEADSET-PLUGGED <0|1>, EARPIECE-PROXIMITY <0|1>.
        size_t sep = rest.find(' ');
        std::string key = rest.substr(0, sep), value = sep == std::string::npos ? "" : rest.substr(sep + 1);
        if (key != "AUDIO-DEVICES-UPDATED" && key != "HEADSET-HOOK" && key != "HEADSET-PLUGGED" &&
            key != "EARPIECE-PROXIMITY")
            return "error";
        forms->EventCommand("DSP/" + key, value);
    } else if (verb == "pause" || verb == "resume") {
        // The shell's run flag: the core stops or restarts the audio units.
        ios_post_pause_resume(verb == "resume");
    } else if (verb == "shutdown") {
        forms->EventCommand("CPU/SHUTDOWN", "1");
    } else if (verb == "push") {
        Push(blank == std::string::npos ? std::nullopt : std::optional<std::string>(rest));
    } else {
        return "error";
    }
    return "ok";
}

void HeadlessShell::DeliverPermalink(const std::string& link) {
    forms->Events().Enqueue(38, link);
}

void HeadlessShell::DrainMessages() {
    while (std::optional<FormsMessage> m = delegate->ios_async->Peek()) {
        if (debug) debug->printf("shell: %s", shell_message_text(*m).c_str());
        delegate->ios_async->Dequeue();
    }
    forms->Events().Flush();
}

namespace {

std::string s(const char* text) {
    return text ? text : "";
}

} // namespace

void HeadlessShell::FormsWebserverStarted(const char* startUrl, const char*, const char* webserverUrl, const char*) {
    delegate->url_to_load = s(startUrl);
    delegate->webserver_url = s(webserverUrl);
    delegate->webserver_started = true;
    // The address carries the service password: only the file that holds it is named.
    contactsWorker.SetWebserverUrl(s(webserverUrl)); // the client address: base of picture addresses
    std::string file = write_start_page_file(dataDir, s(startUrl));
    if (!file.empty()) {
        std::printf("tabulo: start page address in %s\n", file.c_str());
        std::fflush(stdout);
    }
}

void HeadlessShell::FormsStartExternalApp(const char* app, const char* parameter) {
    // No shell in between: the parameter reaches the program as one argument, whatever it holds.
    std::string path = s(app), param = s(parameter);
    std::vector<char*> argv = {path.data()};
    if (!param.empty()) argv.push_back(param.data());
    argv.push_back(nullptr);
    pid_t pid;
    int e = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (e == 0)
        children.push_back(pid);
    else if (debug)
        debug->printf("shell: cannot start %s: %s", path.c_str(), strerror(e));
}

void HeadlessShell::FormsContactsSearch(const char* ref, const char* pattern) {
    contactsWorker.Search(s(ref), s(pattern));
}

void HeadlessShell::FormsContactsLookup(const char* ref, const char* number, const char* prefixIntl,
                                        const char* prefixNtl, const char* prefixSubs, const char* areaCode,
                                        const char* countryCode) {
    contacts::Lookup lookup;
    lookup.number = s(number);
    lookup.prefixIntl = s(prefixIntl);
    lookup.prefixNtl = s(prefixNtl);
    // the bridge carries none as the empty text
    if (!s(prefixSubs).empty()) lookup.prefixSubs = s(prefixSubs);
    lookup.area = s(areaCode);
    lookup.country = s(countryCode);
    contactsWorker.Lookup(s(ref), lookup);
}

void HeadlessShell::FormsWebserverGet(const char* context, const char* resourceName) {
    WebserverGet(s(context), s(resourceName));
}

void HeadlessShell::FormsWebserverGetSent(const char*) {
    WebserverGetSent();
}

void HeadlessShell::FormsContactsSearchMore() {
    contactsWorker.More();
}

void HeadlessShell::FormsAddLocalNotification(const char* ref, int, const char* title, const char* text, const char*,
                                              const char*, const char*, const char*, const char*, const char*,
                                              const char*) {
    NotificationRequest r;
    r.ref = s(ref);
    r.title = s(title);
    r.text = s(text);
    notificationList.Show(r);
}

void HeadlessShell::FormsRemoveLocalNotification(const char* ref) {
    notificationList.RemoveDelivered(s(ref));
}

bool HeadlessShell::Push(const std::optional<std::string>& payloadData) {
    const bool answer = pushes->Push(payloadData);
    if (debug) debug->printf("shell: push handled %d", int(answer));
    return answer;
}

void HeadlessShell::FormsSetFormsProperty(const char* key, const char* value) {
    const std::string k = s(key);
    if (k == "FORMS/SOFTWARE-UPDATE") {
        // the update service has downloaded the package into the data folder
        std::string error;
        pid_t pid = update_install(installCommand, dataDir + "/tabulo.pkg", &error);
        if (pid > 0) children.push_back(pid);
        if (debug) {
            if (pid > 0)
                debug->printf("shell: software update: %s started", installCommand.c_str());
            else
                debug->printf("shell: software update refused: %s", error.c_str());
        }
    } else if (k == "CPU/SHUTDOWN") {
        // the core asks the program to end: the termination path of the shell
        forms->EventCommand("CPU/SHUTDOWN", "1");
    } else if (k == "CPU/SAVE-LOG") {
        traceTask.SetTracing(value && *value && std::strcmp(value, "0") != 0);
    } else if (k == "CPU/CLEAR-LOGS") {
        traceTask.ClearLogs();
    }
}

std::optional<std::string> HeadlessShell::ContactPhoto(const std::string& resource) {
    std::shared_ptr<const contacts::AddressBook> book = addressBook.Current();
    return book ? book->Photo(resource) : std::nullopt;
}

void HeadlessShell::WebserverGet(const std::string& id, const std::string& resource) {
    fileRequests.push_back({id, resource});
    if (fileRequests.size() == 1) WebserverGetNext();
}

void HeadlessShell::WebserverGetSent() {
    // the confirmation names no request: it is always the head's chunk
    if (fileRequests.empty()) return;
    if (fileData && fileSent < fileData->size()) {
        WebserverGetNext();
        return;
    }
    fileData.reset();
    fileSent = 0;
    fileRequests.pop_front();
    if (!fileRequests.empty()) WebserverGetNext();
}

void HeadlessShell::WebserverGetNext() {
    const FileRequest& head = fileRequests.front();
    if (!fileData) {
        // Only the book's own picture of the named entry; anything else is an empty answer.
        fileData = std::make_shared<const std::string>(ContactPhoto(head.resource).value_or(std::string()));
        fileSent = 0;
        if (fileData->empty() && debug) debug->printf("shell: no picture for %s", head.resource.c_str());
    }
    const size_t rest = fileData->size() - fileSent;
    const size_t n = std::min(rest, PHOTO_CHUNK);
    // the whole answer each time, with the chunk's offset and length
    const size_t offset = fileSent;
    fileSent += n;
    forms->Events().Enqueue(IOS_EVENT_WEBSERVER_GET_DATA, head.id, rest <= PHOTO_CHUNK, unsigned(offset), unsigned(n),
                            SharedBytes::Of(fileData));
}

void HeadlessShell::ContactsAnswer(int event, const std::string& ref, const std::string& json) {
    forms->Events().Enqueue(uint32_t(event), ref, json);
}

void HeadlessShell::ContactsMoreLater() {
    forms->Events().Enqueue(uint32_t(contacts::SEARCH_MORE_EVENT));
}

void HeadlessShell::Reap() {
    for (auto it = children.begin(); it != children.end();) {
        int status;
        if (waitpid(*it, &status, WNOHANG) == *it)
            it = children.erase(it);
        else
            ++it;
    }
}

void HeadlessShell::FormsDetectWebcams(const char* context) {
    if (cameras) cameras->DetectWebcams(context);
}

void HeadlessShell::FormsStartWebcam(const char* id, const char* context, int width, int height, bool hdVideo) {
    if (cameras) cameras->StartWebcam(id, context, width, height, hdVideo);
}

void HeadlessShell::FormsStopWebcam(const char* id) {
    if (cameras) cameras->StopWebcam(id);
}

void HeadlessShell::FormsVideoTranscode(int transcoder, int timestamp, int duration, int16_t sequenceDiff,
                                        SharedBytes frame, uint32_t length, int width, int height, int stride,
                                        int flags, int from, int to) {
    if (transcoding)
        transcoding->VideoTranscode(transcoder, timestamp, duration, sequenceDiff, std::move(frame), length, width,
                                    height, stride, flags, from, to);
}

void HeadlessShell::FormsWebcamFullIntraRequest(const char* id) {
    if (cameras) cameras->WebcamFullIntraRequest(id);
}
