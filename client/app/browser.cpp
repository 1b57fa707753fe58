/*
 * Keeps the client's settings in memory and on disk, and relays state and requests between the
 * platform and the launcher, signaling, media and webserver parts. The constructor reads the
 * configuration into the items. Later changes take two paths: a ConfigItemChanged overload hands
 * the new value to the parts concerned, and ScheduleWrite leads through the event loop to a
 * worker's file write. Parts that join later are given the current values by their setters, and a
 * pointer is tested before use because they come and go. Shutdown holds the loop until the
 * external-apps client has closed and no write is pending or running.
 */
#include "client/app/browser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/app/webserver_get_tasks.h"
#include "client/appplatform/appservice/instance_log_flags.h"
#include "client/core/base64.h"
#include "client/core/datadir.h"
#include "client/core/fileio.h"
#include "client/core/language.h"
#include "client/core/version.h"
#include "client/service/dns.h"
#include "client/service/ssl.h"
#include "client/webserver/webserver.h"
#include "platform/credstore/credstore.h"

namespace {

// This file is read first and written first. The fallback is read only when this one is unusable,
// and is written only after a successful write of this one, so a failed save leaves the earlier
// fallback as it was.
constexpr const char* CONFIG_FILE = "config.json";
constexpr const char* CONFIG_FALLBACK_FILE = "config_.json";
// A configuration file larger than this is not a configuration file.
constexpr size_t CONFIG_MAX_SIZE = size_t(16) << 20;

// Set by the constructor and cleared by the destructor only if it still points to that object, so
// destroying an older Browser does not hide a newer one.
Browser* instance = nullptr;
// Kept outside the object so that client_language() works without a Browser; the last choice also
// outlives it.
unsigned currentLanguage = LANGUAGE_DEFAULT;

// The whole of a regular file; false when it cannot be read.
bool read_whole(const std::string& path, std::string& text) {
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer; for a
    // regular file it changes nothing.
    fileio::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so it concerns the very file that
    // is read below.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
        // A signal that interrupts the read is no failure: the same read is made again, and text
        // keeps what it already has.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, size_t(n));
        // The limit is tested after each block, so text exceeds it by at most one buffer before
        // the file is refused. Exactly 16 MiB still passes. On false, text may hold a partial
        // content that the caller must not use.
        if (text.size() > CONFIG_MAX_SIZE) return false;
    }
}

// Constructing a std::string from a null pointer is undefined, so optional C strings go through
// here; null and "" become the same.
std::string copy_or_empty(const char* text) {
    return text ? std::string(text) : std::string();
}

// The flags of the user interface's list of log categories.
uint64_t user_log_flags() {
    // Positions count from 1 until log_category_ui_bit returns a negative number. If the positions
    // gave bits 3 and 5, the mask would be 8 + 32 = 40. The one is widened to 64 bits before the
    // shift so that bits above 31 work.
    uint64_t mask = 0;
    for (unsigned position = 1;; position++) {
        int bit = log_category_ui_bit(position);
        if (bit < 0) break;
        mask |= uint64_t(1) << bit;
    }
    return mask;
}

} // namespace

// Copies each complete certificate block, markers included, and drops all text between blocks,
// such as a private key. For certificate, key, certificate the result is the two certificates in
// their order, each followed by a line end. Without a complete block the result is empty.
std::string pem_certificates_only(const std::string& pem) {
    static const char begin[] = "-----BEGIN CERTIFICATE-----";
    static const char end[] = "-----END CERTIFICATE-----";
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t b = pem.find(begin, at);
        if (b == std::string::npos) break;
        // The search for the end starts at the begin marker, so an end marker left over from
        // earlier text is not paired with it. A block without an end stops the scan and is not
        // copied.
        size_t e = pem.find(end, b);
        if (e == std::string::npos) break;
        // sizeof counts the terminating NUL of the array, hence the minus one; e then stands just
        // behind the end marker, where the next search also begins.
        e += sizeof(end) - 1;
        out += pem.substr(b, e - b);
        out += '\n';
        at = e;
    }
    return out;
}

// One write of a configuration file on a worker thread: a temporary file, flushed, renamed into
// place, owner-only; a reader finds the old file or the whole new one.
class BrowserConfigWrite : public STask {
public:
    // The task owns its folder, name and text, so the worker reads nothing from the Browser, whose
    // settings may change while the write runs.
    BrowserConfigWrite(STaskContext* context, std::string folder, std::string name, std::string text)
        : STask(context), folder(std::move(folder)), name(std::move(name)), text(std::move(text)) {}

    // The result travels back through Complete or Failed, which end in Browser::TaskComplete or
    // TaskFailed. Folder mode 0700 and file mode 0600 limit access to the owner, as the file holds
    // the user's settings.
    void SStart() override {
        const std::string path = folder + "/" + name;
        bool ok = fileio::make_dirs(folder.c_str(), 0700) && fileio::write_file_atomically(path, text, 0600);
        // a file left open to others by an older version is closed now
        if (ok) ::chmod(path.c_str(), 0600);
        if (ok)
            Complete();
        else
            Failed();
    }

private:
    const std::string folder, name, text;
};

// The resolver's remembered answers go to the local storage of the configuration.
class BrowserDnsStore : public IDnsFallbackStore {
public:
    explicit BrowserDnsStore(Browser* browser) : browser(browser) {}
    char* Get(const char* key) const override {
        // The stored value arrives as a temporary string, so a heap copy made with strdup is
        // returned; it belongs to the caller. No value gives null, which differs from an empty
        // one.
        std::optional<std::string> v = browser->LocalStorageGet(key);
        return v ? strdup(v->c_str()) : nullptr;
    }
    // Goes through the local storage item, so remembered answers are kept with the other settings
    // and not in a file of their own.
    void Set(const char* key, const char* value) override { browser->LocalStorageSet(key, value); }

private:
    Browser* browser;
};

// ---- external apps ----------------------------------------------------------------------------

std::vector<ExternalApp> read_external_apps(json_io& json, uint16_t object) {
    std::vector<ExternalApp> apps;
    uint16_t array = json.get_array(object, "externalApps");
    // A document without the list is valid and means no external apps; write_external_apps is
    // likewise not called for an empty list when the configuration is saved.
    if (array == JSON_ID_NONE) return apps;
    uint16_t cursor = 0;
    for (uint16_t app = json.get_next_object(array, cursor); app != JSON_ID_NONE;
         app = json.get_next_object(array, cursor)) {
        // An entry lacking its name or path is skipped without giving up the rest of the list.
        const char* name = json.get_string(app, "name");
        const char* path = json.get_string(app, "path");
        if (debug) debug->printf("app=%s t=%d", name ? name : "", int(app));
        if (!name || !path) continue;
        ExternalApp a;
        a.id = json.get_unsigned(app, "id");
        a.name = name;
        a.path = path;
        // param stays unset when the key is absent, while an empty string is kept as a value. The
        // writer leaves out an unset param, so the difference survives saving and reading.
        bool found = false;
        const char* param = json.get_string(app, "param", &found);
        if (found && param) a.param = param;
        a.autostart = json.get_bool(app, "autostart");
        apps.push_back(std::move(a));
    }
    return apps;
}

// The keys must match those of read_external_apps, since the same form is read back at the next
// start. Strings are passed with their lengths, while the digits of the id are formed in tmp.
void write_external_apps(json_io& json, uint16_t parent, json_scratch& tmp, const std::vector<ExternalApp>& apps) {
    uint16_t array = json.add_array(parent, "externalApps");
    for (const ExternalApp& a : apps) {
        uint16_t o = json.add_object(array, nullptr);
        json.add_unsigned(o, "id", a.id, tmp);
        json.add_string(o, "name", a.name.c_str(), int64_t(a.name.size()));
        json.add_string(o, "path", a.path.c_str(), int64_t(a.path.size()));
        if (a.param) json.add_string(o, "param", a.param->c_str(), int64_t(a.param->size()));
        json.add_bool(o, "autostart", a.autostart);
    }
}

// Renders a document with the list as its only member. The scratch size grows with the list: three
// apps give 32 * 4 = 128, one share per entry and one spare, which also keeps it above zero for an
// empty list.
std::string render_external_apps(const std::vector<ExternalApp>& apps) {
    return json_render(
        [&](json_io& json, uint16_t root, json_scratch& tmp) { write_external_apps(json, root, tmp, apps); },
        32 * (apps.size() + 1));
}

unsigned client_language() {
    return currentLanguage;
}

// ---- construction -----------------------------------------------------------------------------

Browser::Browser(IIoMux* iomux, UAppClientMain* platform, InstanceLogFlags* logFlags, std::string folder)
    : iomux(iomux), platform(platform), logFlagRegistry(logFlags),
      dataDir(folder.empty() ? tabulo_data_dir() : std::move(folder)), workers(iomux), connectingTimer(iomux, this) {
    // The constructor parameter has the same name as the member, so this-> is needed to reach the
    // member.
    this->logFlags = LOG_BROWSER;
    instance = this;
    iomux->RegisterShutdownHandler(this);
    // Mirrors whether the loop still knows this object as a shutdown handler. It prevents a second
    // unregistering and tells ScheduleWrite when shutdown has ended.
    registered = true;
    // Must exist before the items, which are given a pointer to it.
    credentials = std::make_unique<CredentialStore>(dataDir);
    // While the items are being constructed, the member items is still null, so
    // ClientConfigItemRegistered passes over them; ReadConfig then fills them all through the
    // registry.
    items = std::make_unique<ClientConfigItems>(this, this, credentials.get());
    // Saves cut short by the end of the last run left their temporary files; none of ours runs yet.
    for (const char* name : {CONFIG_FILE, CONFIG_FALLBACK_FILE}) {
        const int removed = fileio::remove_leftover_temporaries(dataDir + "/" + name);
        if (removed && debug) debug->printf("Browser: %d leftover of an interrupted save of %s removed", removed, name);
    }
    // Has to come before the log flags and the platform calls below, which would otherwise work
    // with default values instead of the saved ones.
    ReadConfig();
    ApplyLogFlags();
    if (platform) {
        platform->SetActiveAfterCloseAsked(items->activeAfterCloseAsked.Value());
        // A null password is not passed on, so the platform keeps whatever it has when none was
        // saved.
        if (const char* push = items->pushPassword.Value()) platform->SetPushPassword(push);
        platform->SetPushNotifications(items->pushNotifications.Value());
    }
    // The store reads and writes items->localStorage, so it may be offered to the resolver only
    // once the items exist and have been read.
    dnsStore = std::make_unique<BrowserDnsStore>(this);
    IDns::SetFallbackStore(dnsStore.get());
}

Browser::~Browser() {
    // The resolver holds a pointer to a store that leads back into this object, so that link is
    // cut before anything else is taken down.
    IDns::SetFallbackStore(nullptr);
    if (registered) iomux->UnregisterShutdownHandler(this);
    // Removes a write scheduled with SetExec but not yet run; its IoExec would otherwise be called
    // on a destroyed object.
    iomux->CancelExec(this);
    // A write still running (the loop did not run to its end) is dropped with its worker.
    writeTask.reset();
    // The items refer to this object and to the credential store, so they are released here, while
    // both are still whole.
    items.reset();
    if (instance == this) instance = nullptr;
}

Browser* Browser::Instance() {
    return instance;
}

// ---- reading ----------------------------------------------------------------------------------

void Browser::ReadConfig() {
    // ReadConfigFile changes no member until a file has been accepted, so a damaged first file
    // leaves nothing behind that could mix with the fallback. When both fail, the items keep their
    // defaults.
    if (!ReadConfigFile(CONFIG_FILE)) ReadConfigFile(CONFIG_FALLBACK_FILE);
}

bool Browser::ReadConfigFile(const std::string& name) {
    const std::string path = dataDir + "/" + name;
    if (name == CONFIG_FILE) ILOG(this, LOG_BROWSER, "Browser::ReadConfig %s", path.c_str());
    std::string text;
    // An empty file counts as unusable, like a missing one, so that the fallback gets its turn.
    if (!read_whole(path, text) || text.empty()) return false;
    // The reader stops at a NUL byte: a file holding one is not what it reads.
    if (text.find('\0') != std::string::npos) return false;
    auto json = std::make_unique<json_io>(text.data());
    // The root must be an object: an array or a bare value can be valid JSON but holds no named
    // settings.
    if (!json->read() || json->item_count() == 0 || json->item(0).type != JSON_TYPE_OBJECT) {
        if (debug) debug->printf("Browser::ReadConfig %s is not a configuration", path.c_str());
        return false;
    }
    // Text and tree are kept as members because items that register later still read from them,
    // see ClientConfigItemRegistered.
    configText = std::move(text);
    // the tree points into the text, which moved with its heap buffer unchanged
    configJson = std::move(json);
    configRoot = 0;
    externalApps = read_external_apps(*configJson, configRoot);
    // The list text is rendered from the records, so a "]" inside a name cannot cut it short.
    if (!externalApps.empty()) externalAppsText = render_external_apps(externalApps);
    items->registry.Read(*configJson, configRoot, false);
    ReadSignalingSwitch(*configJson, configRoot);
    return true;
}

// Without a "signalingApp" object the switch keeps its value, so a message that does not mention
// it cannot turn it over. ClientWriteConfig writes the same form.
void Browser::ReadSignalingSwitch(json_io& json, uint16_t object) {
    uint16_t sw = json.get_object(object, "signalingApp");
    if (sw != JSON_ID_NONE) signalingApp = json.get_bool(sw, "value");
}

void Browser::ClientConfigItemRegistered(IClientConfigItem* item) {
    // Items made after the file was read take their value from it at once.
    if (items && configJson && configRoot != JSON_ID_NONE)
        items->registry.ReadItem(item, *configJson, configRoot, false);
}

// Which item changed does not matter here, because each save writes the whole configuration.
void Browser::ClientConfigItemChanged(IClientConfigItem*) {
    ScheduleWrite();
}

// ---- writing ----------------------------------------------------------------------------------

void Browser::ScheduleWrite() {
    // The running write has already taken its text, so the change would be missing from the file.
    // It is only noted here, and WriteEnded schedules the next write; two writes never run side by
    // side.
    if (writeTask) {
        changedDuringWrite = true;
        return;
    }
    // A change that lands while shutdown waits for a write is written too; once shutdown has
    // ended nothing is written any more.
    if (writePending || (shuttingDown && !registered)) return;
    // Changes made in the same loop turn are gathered: ten items set in a row lead to one IoExec
    // and one file, whose text is taken only then.
    writePending = true;
    iomux->SetExec(static_cast<UIoExecSubclass<AppClientWriteConfig>*>(this), nullptr);
}

void Browser::IoExec(AppClientWriteConfig*, void*) {
    // writePending is still true during this call and the next, so a change made by the client in
    // its callback does not queue a second IoExec; with the task started it is noted in
    // changedDuringWrite instead.
    StartWrite(false);
    // The origin of the last message is handed over once and then cleared, so a later save with
    // another cause is not credited to it.
    if (client) client->ClientConfigChanged(this, std::move(pendingOrigin));
    pendingOrigin.reset();
    writePending = false;
    // Each new round of saving owes one fallback copy again; WriteEnded sets this when it starts
    // that copy.
    fallbackWritten = false;
    // Reached without a task when the configuration could not be rendered. No WriteEnded follows
    // then, so the wait for shutdown has to be ended here.
    if (shuttingDown && !writeTask) CheckShutdownComplete();
}

// The scratch space covers what the registry asks for plus the share of the external apps,
// computed as in render_external_apps.
std::string Browser::ConfigText() {
    return json_render([&](json_io& json, uint16_t root, json_scratch& tmp) { ClientWriteConfig(json, root, tmp); },
                       items->registry.ScratchSize() + 32 * (externalApps.size() + 1));
}

void Browser::StartWrite(bool fallback) {
    std::string text = ConfigText();
    // The text just rendered contains every change up to now, so only changes from here on call
    // for another write.
    if (!fallback) changedDuringWrite = false;
    writingFallback = fallback;
    // An empty text must not reach the worker, as it would replace a good file with an empty one.
    if (text.empty()) {
        // too many entries for one document: the files on disk stay as they are
        if (debug) debug->printf("Browser::WriteConfig #ERROR the configuration does not fit one document");
        writes.failed++;
        return;
    }
    // Set before Start, because writeTask is what ScheduleWrite and CheckShutdownComplete look at
    // to see that a write is running.
    writeTask = std::make_unique<BrowserConfigWrite>(&workers, dataDir, fallback ? CONFIG_FALLBACK_FILE : CONFIG_FILE,
                                                     std::move(text));
    writeTask->Start(this);
}

void Browser::TaskComplete(ITask*) {
    WriteEnded(true);
}

void Browser::TaskFailed(ITask*) {
    WriteEnded(false);
}

// Decides what follows a write. A single change runs as: configuration written, fallback started,
// fallback written, end; both counters rise by one. If the configuration fails, no fallback
// follows and the older copy stays. A change during either write starts a new round instead.
void Browser::WriteEnded(bool ok) {
    const bool wasFallback = writingFallback;
    // Must precede ScheduleWrite below, which would otherwise take the finished task for a running
    // one and merely note the change again.
    writeTask.reset();
    if (!ok) {
        writes.failed++;
        if (debug)
            debug->printf("Browser::WriteConfig #ERROR %s could not be written",
                          wasFallback ? CONFIG_FALLBACK_FILE : CONFIG_FILE);
    } else if (wasFallback) {
        writes.fallbackWritten++;
    } else {
        writes.configWritten++;
    }
    if (changedDuringWrite) {
        changedDuringWrite = false;
        ScheduleWrite();
    } else if (ok && !fallbackWritten) {
        // Set before the copy starts, so that the end of the fallback write comes through here
        // without starting yet another one.
        fallbackWritten = true;
        StartWrite(true);
    }
    // Skipped while the fallback runs; after a newly scheduled round, writePending still keeps
    // CheckShutdownComplete from finishing.
    if (shuttingDown && !writeTask) CheckShutdownComplete();
}

void Browser::ClientWriteConfig(json_io& json, uint16_t parent, json_scratch& tmp) {
    items->registry.Write(json, parent, tmp, false);
    uint16_t sw = json.add_object(parent, "signalingApp");
    json.add_bool(sw, "value", signalingApp);
    // "force" is written as a constant; ReadSignalingSwitch reads only "value".
    json.add_bool(sw, "force", false);
    if (!externalApps.empty()) write_external_apps(json, parent, tmp, externalApps);
}

// No options are contributed to the document, so the caller's object stays as it was.
void Browser::ClientWriteConfigOptions(json_io&, uint16_t) {}

// ---- local storage ----------------------------------------------------------------------------

void Browser::LocalStorageSet(const char* key, const char* value) {
    items->localStorage.Set(key, value);
}

std::optional<std::string> Browser::LocalStorageGet(const char* key) const {
    return items->localStorage.Get(key);
}

// ---- external apps ----------------------------------------------------------------------------

void Browser::SetExternalApp(uint32_t id, const char* name, const char* path, const char* param, bool autostart) {
    ILOG(this, LOG_BROWSER, "Browser(%p)::SetExternalApp id=(%d) app=(%s) path=(%s) param=(%s) autostart=%d", this,
         int(id), name ? name : "", path ? path : "", param ? param : "", int(autostart));
    // The id is the key: a known id is overwritten in place, an unknown one is appended. No write
    // is scheduled here; ClientConfigMessage does that after the call.
    auto it = std::find_if(externalApps.begin(), externalApps.end(), [&](const ExternalApp& a) { return a.id == id; });
    if (it == externalApps.end()) {
        externalApps.emplace_back();
        // emplace_back may move the whole vector, which makes the old iterator invalid, so it is
        // taken anew from the end.
        it = externalApps.end() - 1;
        it->id = id;
    }
    it->name = copy_or_empty(name);
    it->path = copy_or_empty(path);
    if (param)
        it->param = param;
    else
        it->param.reset();
    it->autostart = autostart;
    RebuildExternalApps();
}

void Browser::DelExternalApp(uint32_t id) {
    ILOG(this, LOG_BROWSER, "Browser(%p)::DelExternalApp id=(%d)", this, int(id));
    auto it = std::find_if(externalApps.begin(), externalApps.end(), [&](const ExternalApp& a) { return a.id == id; });
    // An unknown id changes nothing in the list, yet the text is rendered and sent again all the
    // same.
    if (it != externalApps.end()) externalApps.erase(it);
    RebuildExternalApps();
}

// externalAppsText must be renewed after each change of the list, since StartExternalApps sends
// this text and not the records to a client that joins later.
void Browser::RebuildExternalApps() {
    externalAppsText = render_external_apps(externalApps);
    ILOG(this, LOG_BROWSER, "Browser(%p)::SetExternalApp Apps json sizes=%d,%d (%s)", this, int(externalApps.size()),
         int(externalAppsText.size()), externalAppsText.c_str());
    if (externalAppsClient) externalAppsClient->UpdateExternalApps(externalAppsText.c_str());
}

void Browser::StartExternalApps(std::unique_ptr<IExternalApps> apps) {
    // The Browser owns the client from here on; an earlier one is destroyed by the assignment. The
    // list read at start-up is sent now because nobody was there to receive it then.
    externalAppsClient = std::move(apps);
    if (externalAppsClient && !externalAppsText.empty()) {
        ILOG(this, LOG_BROWSER, "ExternalApps(%p)::UpdateExternalApps() externalApps=%s", externalAppsClient.get(),
             externalAppsText.c_str());
        externalAppsClient->UpdateExternalApps(externalAppsText.c_str());
    }
}

void Browser::ExternalAppsApiClientCloseComplete(IExternalApps*) {
    ILOG(this, LOG_BROWSER, "Browser(%p)::ExternalAppsApiClientCloseComplete", this);
    // Close only begins the closing; the object is released when it reports back here, and only
    // then can shutdown go on.
    externalAppsClient.reset();
    CheckShutdownComplete();
}

// ---- start-up ---------------------------------------------------------------------------------

void Browser::SetAppProxy(IAppProxy* proxy, const char* externalBase) {
    // The pointer is kept but not owned. The base is the prefix that LauncherApiClientUrl strips
    // from client addresses, so it has to be set before such an address arrives.
    appProxy = proxy;
    appProxyBase = copy_or_empty(externalBase);
}

// Null detaches the service. Otherwise it receives the present values at once, because the
// ConfigItemChanged calls made before it joined had nobody to go to.
void Browser::SetMediaService(IAppClientMedia* m) {
    media = m;
    if (!media) return;
    media->SetNoVpnAddresses(items->noVpnAddresses.Value());
    media->SetCurrentUserSip(items->currentUserSip.Value());
    media->SetRecordingAddress(items->recordingUrl.Value(), items->recordingUrl.IsForced());
    // a language chosen before the service joined
    media->SetLanguage(static_cast<int>(currentLanguage));
}

// Works like SetMediaService: null detaches, and a newly joined configuration is brought up to
// date with the values that later changes send one by one.
void Browser::SetSignalingConfig(ISignalingConfig* config) {
    signalingConfig = config;
    if (!signalingConfig) return;
    signalingConfig->SetNoVpnAddresses(items->noVpnAddresses.Value());
    signalingConfig->SetPresenceSip(items->currentUserSip.Value());
    SendRecordingParameters();
}

void Browser::SetSignalingApp(ISignalingApp* app, UCallKit* callKit, UNotifications* notifications) {
    signalingAppApi = app;
    callKitUser = callKit;
    if (notifications) AddNotificationUser(notifications);
}

void Browser::SetAutostartSettingsApp(const char* name) {
    autostartSettingsApp = copy_or_empty(name);
}

void Browser::SetUrls(const char* page, const char* client, const char* password, const char* fixCert,
                      const uint8_t* cert, size_t length) {
    startPage = copy_or_empty(page);
    clientUrl = copy_or_empty(client);
    certificatePassword = copy_or_empty(password);
    fixCertUrl = copy_or_empty(fixCert);
    // Copied with its length and kept complete, private key included; what leaves the core is cut
    // down by pem_certificates_only at the point of use. Null leaves it empty, and ClientFixCert
    // then skips the webserver.
    certificate = cert ? std::string(reinterpret_cast<const char*>(cert), length) : std::string();
}

void Browser::AddLauncherApi(ILauncherApi* api) {
    // The pointer is not owned. It must be taken out through LauncherApiClosed before the launcher
    // API is destroyed, since hotkeys and notification actions are sent to each entry.
    if (api) launcherApis.push_back(api);
}

void Browser::AddNotificationUser(UNotifications* user) {
    // The same user arrives with every notification it adds, so a second entry for it is prevented
    // here.
    if (user && std::find(notificationUsers.begin(), notificationUsers.end(), user) == notificationUsers.end())
        notificationUsers.push_back(user);
}

// ---- item reactions ---------------------------------------------------------------------------

void Browser::ApplyLogFlags() {
    if (!logFlagRegistry) return;
    // Stored bits outside the categories of the user interface are masked out: a value of 7 with a
    // mask of 5 sets 5. this is passed as the owner of the setting.
    const uint64_t flags = items->logFlags.Value() & user_log_flags();
    logFlagRegistry->SetLogFlags(nullptr, nullptr, flags, items->noHexdump.Value(), this);
}

// The six values travel in one call, so a change of any of the three items sends all of them, each
// with its forced state.
void Browser::SendRecordingParameters() {
    if (!signalingConfig) return;
    signalingConfig->SetRecordingParameters(items->recordingUrl.Value(), items->recordingUrl.IsForced(),
                                            items->isRecordingByDefaultOn.Value(),
                                            items->isRecordingByDefaultOn.IsForced(), items->recordExternalOnly.Value(),
                                            items->recordExternalOnly.IsForced());
}

// The overload is chosen by the type of the item. Flags and hexdump setting are applied together,
// so both overloads end in the same method.
void Browser::ConfigItemChanged(ClientConfigLogFlags*) {
    ApplyLogFlags();
}
void Browser::ConfigItemChanged(ClientConfigNoHexdump*) {
    ApplyLogFlags();
}
void Browser::ConfigItemChanged(ClientConfigOrientationAdaptationOff* item) {
    if (platform) platform->SetOrientationAdaptationOff(item->Value());
}
void Browser::ConfigItemChanged(ClientConfigDisplayOnIfCharging* item) {
    if (platform) platform->SetDisplayOnIfCharging(unsigned(item->Value()));
}
void Browser::ConfigItemChanged(ClientConfigRingInHeadset* item) {
    if (platform) platform->SetRingInHeadset(item->Value());
}
void Browser::ConfigItemChanged(ClientConfigActiveAfterClose* item) {
    if (platform) platform->SetActiveAfterClose(item->Value());
}
// Both services keep their own copy, so each has to be told; one that is absent gets the value
// when it joins.
void Browser::ConfigItemChanged(ClientConfigNoVpnAddresses* item) {
    if (media) media->SetNoVpnAddresses(item->Value());
    if (signalingConfig) signalingConfig->SetNoVpnAddresses(item->Value());
}
void Browser::ConfigItemChanged(ClientConfigShowDesktopNotifications* item) {
    if (platform) platform->SetDesktopNotifications(item->Value());
}
void Browser::ConfigItemChanged(ClientConfigAutostart* item) {
    if (platform) platform->SetAutostart(item->Value());
}
void Browser::ConfigItemChanged(ClientConfigDocking* item) {
    if (platform) platform->SetDocking(item->Value());
}
void Browser::ConfigItemChanged(ClientConfigAutoOffline* item) {
    if (platform) platform->SetOffline(int(item->Value()));
}
// The six hotkeys are numbered 0 to 5 towards the platform. Browser::Hotkey relies on the same
// numbers when a key comes back: 0 to 2 control calls, 3 to 5 open app links.
void Browser::ConfigItemChanged(ClientConfigHotkeyDial* item) {
    if (platform) platform->SetHotkey(0, item->Value());
}
void Browser::ConfigItemChanged(ClientConfigHotkeyAccept* item) {
    if (platform) platform->SetHotkey(1, item->Value());
}
void Browser::ConfigItemChanged(ClientConfigHotkeyReject* item) {
    if (platform) platform->SetHotkey(2, item->Value());
}
void Browser::ConfigItemChanged(ClientConfigHotkeyAppLink0* item) {
    if (platform) platform->SetHotkey(3, item->Value());
}
void Browser::ConfigItemChanged(ClientConfigHotkeyAppLink1* item) {
    if (platform) platform->SetHotkey(4, item->Value());
}
void Browser::ConfigItemChanged(ClientConfigHotkeyAppLink2* item) {
    if (platform) platform->SetHotkey(5, item->Value());
}
// The address goes to media directly and to signaling as part of the joint recording parameters.
void Browser::ConfigItemChanged(ClientConfigRecordingUrl* item) {
    if (media) media->SetRecordingAddress(item->Value(), item->IsForced());
    SendRecordingParameters();
}
void Browser::ConfigItemChanged(ClientConfigIsRecordingByDefaultOn*) {
    SendRecordingParameters();
}
void Browser::ConfigItemChanged(ClientConfigRecordExternalOnly*) {
    SendRecordingParameters();
}
void Browser::ConfigItemChanged(ClientConfigHideFromNativeCallList* item) {
    if (platform) platform->SetHideFromNativeCallList(item->Value());
}

// ---- registration check and client websocket ---------------------------------------------------

void Browser::RegistrationCheck() {
    // Checks are counted so that each gets its own confirmation. One is held back only when a
    // client websocket is expected, is not up and the timer is not running. Two checks during that
    // time give a count of 2, and the next connection report confirms both.
    unansweredChecks++;
    if (clientWsUrl && !connected && !connectingTimer.IsRunning()) return;
    AnswerChecks();
}

void Browser::AnswerChecks() {
    for (; unansweredChecks; unansweredChecks--) {
        if (platform) platform->RasRegistrationCheckConfirm();
    }
}

void Browser::AppProxyConnectionState(const char* url, bool up) {
    // Reports about other connections of the proxy are ignored; only the exact address computed in
    // LauncherApiClientUrl counts.
    if (!clientWsUrl || !url || *clientWsUrl != url) return;
    connected = up;
    // A report that the connection went down answers as well: the check waits for news, not for
    // success.
    AnswerChecks();
    // While the timer runs, a new check is answered at once even if the connection is down.
    connectingTimer.Start(2000);
}

// Nothing to do: RegistrationCheck only asks whether the timer is still running.
void Browser::TimerOnTimeout(AppClientConnectingTimer*) {}

void Browser::LauncherApiClientUrl(const char* address) {
    // The old state belongs to the old address, so it is dropped before the new one is examined; a
    // null address simply ends the watching.
    connected = false;
    clientWsUrl.reset();
    if (address) {
        std::string a = address;
        size_t slash = a.rfind('/');
        // The address must begin with the base and have at least one character between the base
        // and the end of its last slash; otherwise no websocket address is derived.
        if (slash != std::string::npos && appProxyBase.size() < slash + 1 &&
            a.compare(0, appProxyBase.size(), appProxyBase) == 0) {
            const bool tls = appProxyBase.compare(0, 5, "https") == 0;
            // Replaces the base by a websocket scheme and the last path part by "websocket". With
            // a base of 10 characters and the last slash at index 13, the 4 characters from index
            // 10 are kept; "h/a/" then yields the scheme, "h/a/" and "websocket".
            clientWsUrl = std::string(tls ? "wss" : "ws") + "://" +
                          a.substr(appProxyBase.size(), slash + 1 - appProxyBase.size()) + "websocket";
        }
    }
    // Connection reports are requested only while there is an address to compare them with in
    // AppProxyConnectionState.
    if (appProxy) appProxy->ReportConnections(clientWsUrl.has_value());
}

void Browser::AppProxyReady(IWebserverPlugin*, const char*, int32_t) {
    ILOG(this, LOG_BROWSER, "client ready");
    // Sends the addresses stored by SetUrls, which therefore has to run before the proxy reports
    // ready; until then they are empty strings.
    if (platform) platform->WebserverStarted(startPage.c_str(), clientUrl.c_str(), fixCertUrl.c_str());
}

// ---- hotkeys, push --------------------------------------------------------------------------------

void Browser::Hotkey(int hotkey, const char* text) {
    if (hotkey >= 0 && hotkey <= 2) {
        // The loop runs over a copy because a call may make a launcher API close, and
        // LauncherApiClosed then changes launcherApis underneath.
        for (ILauncherApi* api : std::vector<ILauncherApi*>(launcherApis)) api->CallControl(nullptr, hotkey, text);
        return;
    }
    const IClientConfigAdminHotkey* links[] = {&items->hotkeyAppLink0, &items->hotkeyAppLink1, &items->hotkeyAppLink2};
    // Guards the index below: 4 becomes links[1], which is hotkeyAppLink1, while a negative number
    // or one above 5 is ignored.
    if (hotkey < 3 || hotkey > 5) return;
    const char* app = links[hotkey - 3]->AppLink();
    for (ILauncherApi* api : std::vector<ILauncherApi*>(launcherApis)) api->ShowApp(app);
}

void Browser::PushNotificationArrived() {
    // Values from 2 up are left alone; 0 and 1 become 3 when a notification has proved to arrive.
    // A second notification therefore changes nothing.
    if (items->pushNotifications.Value() >= 2) return;
    items->pushNotifications.Set(3);
    if (platform) platform->SetPushNotifications(items->pushNotifications.Value());
}

// ---- UClient ------------------------------------------------------------------------------------

UWebserverGet* Browser::ClientHttpGet(const char* path) {
    // Null means that no handler here serves the path. Both comparisons ignore case and test only
    // the beginning, so a query behind the name does not matter.
    if (!path || !client) return nullptr;
    const std::string profile = std::string("/") + CLIENT_BUILD + "/cert.mobileconfig";
    if (strncasecmp(path, profile.c_str(), profile.size()) == 0) {
        // only the certificate goes to the platform: its key stays in the core
        return new TaskGetCertMobileconfig(client, platform, pem_certificates_only(certificate)); // deletes itself
    }
    static const char photo[] = "/contactsphoto";
    // The whole path is handed on, since what follows the 14 compared characters is needed to find
    // the photo.
    if (strncasecmp(path, photo, sizeof(photo) - 1) == 0) return new TaskWebserverGet(client, platform, path);
    return nullptr;
}

void Browser::ClientConfigMessage(json_io& json, uint16_t message, std::unique_ptr<ClientConfigOrigin> origin) {
    // Kept until IoExec reports the change. A message without an origin leaves the earlier one in
    // place, and of two origins before the same save the later one wins.
    if (origin) pendingOrigin = std::move(origin);
    bool hasId = false;
    uint32_t id = json.get_unsigned(message, "externalAppId", &hasId);
    if (!hasId) {
        const char* text = json.get_string(message, "externalAppId", &hasId);
        // The id may also come as text. Base 0 lets the prefix decide, so "12" gives 12 and "0x10"
        // gives 16; text that is no number gives 0.
        if (hasId && text) id = uint32_t(std::strtoul(text, nullptr, 0));
    }
    if (hasId) {
        const char* name = json.get_string(message, "externalAppName");
        const char* path = json.get_string(message, "externalAppPath");
        // Name and path together mean add or change; if either is missing, the message asks for
        // the app to be removed.
        if (name && path)
            SetExternalApp(id, name, path, json.get_string(message, "externalAppParam"),
                           json.get_bool(message, "externalAutostartApp"));
        else
            DelExternalApp(id);
    }
    // The settings may lie in an "adminSettings" object or directly in the message; the nested
    // object takes precedence.
    uint16_t admin = json.get_object(message, "adminSettings");
    uint16_t from = admin != JSON_ID_NONE ? admin : message;
    items->registry.Read(json, from, false);
    ReadSignalingSwitch(json, from);
    // Requested even if no item changed, because the external apps and the signaling switch are
    // not registry items, and IoExec is also what reports back to the client.
    ScheduleWrite();
}

void Browser::ClientSuspendLogging(bool on) {
    if (logFlagRegistry) logFlagRegistry->Suspend(on);
}

void Browser::ClientFixCert() {
    if (!certificate.empty()) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(certificate.data());
        if (webserver) {
            // The webserver needs the complete text with the private key, both for its server side
            // and as the default client certificate.
            webserver->SetServerCertificate(certificatePassword.c_str(), bytes, certificate.size(), nullptr);
            GetSSLProvider()->SetDefaultClientCertificate(webserver, bytes, certificate.size());
        }
    }
    // Only the certificate leaves the core: its private key stays with the webserver.
    std::string cert = pem_certificates_only(certificate);
    if (!platform) return;
    // The platform gets the same certificates twice: as base64 text here and as plain bytes with
    // the page address in the next call. Both are made even when there is no certificate, then
    // with empty data.
    platform->SetCertificate(base64_encode(cert.data(), cert.size()).c_str());
    platform->FixCertificate(fixCertUrl.c_str(), reinterpret_cast<const uint8_t*>(cert.data()), cert.size());
}

void Browser::ClientEMailLog() {
    if (platform) platform->EmailLogs();
}

void Browser::ClientClearLog() {
    if (platform) platform->ClearLogs();
}

void Browser::ClientAutostartSettingsApp(char* buffer, size_t size) {
    // A buffer of size 0 has no room even for the terminating NUL. Longer names are cut: with size
    // 4, "abcdef" becomes "abc" and its NUL.
    if (!buffer || !size) return;
    std::snprintf(buffer, size, "%s", autostartSettingsApp.c_str());
}

void Browser::ClientStartAutostartSettingsApp(const char*) {
    // this platform has no settings application to start
}

// ---- ULauncherApi -------------------------------------------------------------------------------

void Browser::LauncherApiClosed(ILauncherApi* api) {
    // remove only shifts the remaining entries forward, and erase then cuts off the rest. Every
    // entry of this API goes, so no pointer to it stays behind if it was added twice.
    launcherApis.erase(std::remove(launcherApis.begin(), launcherApis.end(), api), launcherApis.end());
}

void Browser::LauncherApiDisablePowerSaving(bool active) {
    if (platform) platform->SetDisablePowerSaving(active);
}

void Browser::LauncherApiFocus(const char* app, const char* windowTitle) {
    if (platform) platform->SetFocus(app, windowTitle);
}

void Browser::LauncherApiAppWindowOpened(const char* app, const char* windowTitle) {
    if (platform) platform->AppWindowOpened(app, windowTitle);
}

void Browser::LauncherApiResize(const char* windowTitle, int width, int height) {
    if (platform) platform->SetResize(windowTitle, width, height);
}

void Browser::LauncherApiRegistrationState(bool up) {
    if (platform) platform->SetActiveUserRegState(up);
}

void Browser::LauncherApiDialGsm(const char* number) {
    if (platform) platform->DialDirectGsm(number);
}

void Browser::LauncherApiShowIfLocked(const char* key, bool show) {
    if (platform) platform->SetShowIfLocked(key, show);
}

void Browser::LauncherApiShowUnlock() {
    if (platform) platform->ShowUnlock();
}

void Browser::LauncherApiAddNotification(const char* key, int type, const char* title, const char* text,
                                         const char* smallIcon, const char* largeIcon, const char* sound,
                                         const char* buttonTitle, const char* acceptTitle, const char* rejectTitle,
                                         const char* replyTitle, const char* link, void*) {
    // this is named as the user, so the Browser itself joins the notification users; the context
    // pointer of the launcher is not used.
    AddNotification(key, type, title, text, smallIcon, largeIcon, sound, buttonTitle, acceptTitle, rejectTitle,
                    replyTitle, link, this);
}

void Browser::LauncherApiRemoveNotification(const char* key) {
    RemoveNotification(key);
}

void Browser::LauncherApiSetBadgeCount(const char* key, int count, const char* text) {
    if (platform) platform->SetBadgeCount(key, count, text);
}

void Browser::LauncherApiSetStatusBar(bool present, bool light, uint32_t colour) {
    // the colour scheme: the light one, or any other
    const int value = light ? 50331647 : 1447446;
    (void)colour;
    // The value depends on light alone; the colour that the launcher sent has no effect.
    if (platform) platform->SetStatusBarAppearance(present, light, value);
}

void Browser::LauncherApiCacheable(const char* address, const char* fileName) {
    if (appProxy) appProxy->Cacheable(address, fileName);
}

void Browser::LauncherApiSetPushPassword(const char* password) {
    // Stored as well as passed on, so that the constructor can give it to the platform again at
    // the next start.
    items->pushPassword.Set(password);
    if (platform) platform->SetPushPassword(password);
}

void Browser::LauncherApiSetDownloadedBuild(const char* build) {
    items->downloadedBuild.Set(build);
}

void Browser::LauncherApiSoftwareUpdate() {
    if (platform) platform->SoftwareUpdate();
}

void Browser::LauncherApiNoPushAutostart(bool on) {
    items->noPushAutostart.Set(on);
}

void Browser::LauncherApiClose() {
    if (platform) platform->Shutdown();
}

void Browser::LauncherApiSetLangId(const char* language) {
    SetLanguage(language);
}

void Browser::SetLanguage(const char* lang) {
    ILOG(this, LOG_BROWSER, "Browser(%p)::LauncherApiSetLangId lang=%s", this, lang ? lang : "");
    // Remembered first, so that a media service joining later gets it in SetMediaService and
    // client_language() agrees with it.
    currentLanguage = Language::GetLanguageIndex(lang);
    if (platform) platform->ChangeLocalizedText(currentLanguage);
    if (media) media->SetLanguage(static_cast<int>(currentLanguage));
}

void Browser::LauncherApiSetAdminSettings(json_io& json, uint16_t adminSettings, const char*) {
    ILOG(this, LOG_BROWSER, "Browser(%p)::LauncherApiSetAdminSettings", this);
    // The last argument is true here, unlike in the calls for the file and for client messages:
    // this marks the values as coming from the administrator's settings.
    items->registry.Read(json, adminSettings, true);
    ReadSignalingSwitch(json, adminSettings);
    ScheduleWrite();
}

void Browser::LauncherApiSetUser(const char* sip) {
    ILOG(this, LOG_BROWSER, "Browser(%p)::LauncherApiSetUser sip (%s)", this, sip ? sip : "");
    items->currentUserSip.Set(sip);
    // The item's value is sent, not the argument, so both services get exactly what was stored.
    if (media) media->SetCurrentUserSip(items->currentUserSip.Value());
    if (signalingConfig) signalingConfig->SetPresenceSip(items->currentUserSip.Value());
}

void Browser::LauncherApiRccAppConnected(bool up) {
    if (platform) platform->SetRccAppConnected(up);
}

void Browser::LauncherApiConnInfo(bool up, bool standby, const char* current, const char* primary,
                                  const char* secondary, bool master) {
    if (platform) platform->SetConnInfo(up, standby, current, primary, secondary, master ? "1" : "0");
}

// ---- USignalingApp, ICallKit ----------------------------------------------------------------------

void Browser::SignalingRegistrationState(bool up) {
    if (platform) platform->SetActiveUserRegState(up);
}

void Browser::SignalingShowIfLocked(bool show) {
    // Signaling has no key of its own and uses the empty one, which keeps its request apart from
    // those the launcher makes with a key.
    if (platform) platform->SetShowIfLocked("", show);
}

namespace {
// Packs the flags with f0 in the lowest bit: f0 and f3 alone give 1 + 8 = 9. New and updated calls
// both use it, so the bit order stays the same for the platform.
int call_flags(bool f0, bool f1, bool f2, bool f3, bool f4) {
    return int(f0) | int(f1) << 1 | int(f2) << 2 | int(f3) << 3 | int(f4) << 4;
}
} // namespace

void Browser::UseCallKit(bool on, const char* ringtone, bool flag, int a, int b) {
    if (platform) platform->CxUse(on, ringtone, flag, a, b);
}
void Browser::ReportNewIncomingCall(const char* uuid, const char* number, const char* display, const char* diverting,
                                    const char* called, bool f0, bool f1, bool f2, bool f3, bool f4) {
    if (platform)
        platform->CxReportNewIncomingCall(uuid, number, display, diverting, called, call_flags(f0, f1, f2, f3, f4));
}
void Browser::ReportOutgoingCallConnecting(const char* uuid) {
    if (platform) platform->CxReportOutgoingCallConnecting(uuid);
}
void Browser::ReportOutgoingCallConnected(const char* uuid) {
    if (platform) platform->CxReportOutgoingCallConnected(uuid);
}
void Browser::ReportCallUpdated(const char* uuid, const char* number, const char* display, const char* diverting,
                                const char* called, bool f0, bool f1, bool f2, bool f3, bool f4) {
    if (platform)
        platform->CxReportCallUpdated(uuid, number, display, diverting, called, call_flags(f0, f1, f2, f3, f4));
}
void Browser::ReportCallEnded(const char* uuid, int reason) {
    if (platform) platform->CxReportCallEnded(uuid, reason);
}
void Browser::RequestStartCall(const char* uuid, const char* number, const char* name, bool video) {
    if (platform) platform->CxRequestStartCall(uuid, number, name, video);
}
void Browser::RequestEndCall(const char* uuid) {
    if (platform) platform->CxRequestEndCall(uuid);
}
void Browser::RequestSetHeldCall(const char* uuid, bool held) {
    if (platform) platform->CxRequestSetHeldCall(uuid, held);
}
void Browser::RequestSetMutedCall(const char* uuid, bool muted) {
    if (platform) platform->CxRequestSetMutedCall(uuid, muted);
}
void Browser::RequestSetGroupCall(const char* uuid, const char* with) {
    if (platform) platform->CxRequestSetGroupCall(uuid, with);
}
void Browser::RequestPlayDtmf(const char* uuid, const char* digits) {
    if (platform) platform->CxRequestPlayDtmf(uuid, digits);
}

// ---- notifications ------------------------------------------------------------------------------

void Browser::AddNotification(const char* key, int type, const char* title, const char* text, const char* smallIcon,
                              const char* largeIcon, const char* sound, const char* buttonTitle,
                              const char* acceptTitle, const char* rejectTitle, const char*, const char* link,
                              UNotifications* user) {
    // The user is registered even without a platform. The reply title is an unnamed parameter and
    // is not part of the platform call.
    AddNotificationUser(user);
    if (platform)
        platform->AddLocalNotification(key, type, title, text, smallIcon, largeIcon, sound, buttonTitle, acceptTitle,
                                       rejectTitle, link);
}

void Browser::RemoveNotification(const char* key) {
    if (platform) platform->RemoveLocalNotification(key);
}

void Browser::NotificationAction(const char* key, int action, const char* replyText) {
    // All launcher APIs get the action with its key, again over a copy because one of them may
    // close during the call.
    for (ILauncherApi* api : std::vector<ILauncherApi*>(launcherApis))
        api->LocalNotificationClicked(key, action, replyText);
}

// ---- shutdown -----------------------------------------------------------------------------------

void Browser::Shutdown() {
    // Set first, because a client that closes at once may come back through
    // ExternalAppsApiClientCloseComplete before Close returns, and the check there needs it.
    shuttingDown = true;
    if (externalAppsClient) externalAppsClient->Close();
    // With nothing open this ends the wait immediately; otherwise the last close or write to
    // finish repeats the check.
    CheckShutdownComplete();
}

void Browser::ShutdownTimeout() {
    // The three numbers show what shutdown is still waiting for: the external-apps client, a
    // running write and a scheduled one, each as 1 or 0.
    if (debug)
        debug->printf("Browser::ShutdownTimeout %d %d %d", int(externalAppsClient != nullptr),
                      int(writeTask != nullptr), int(writePending));
}

void Browser::CheckShutdownComplete() {
    // Every path that finishes something calls this, so it may run several times. Testing
    // registered lets only the first complete pass unregister, and from then on ScheduleWrite
    // refuses new writes.
    if (!shuttingDown || externalAppsClient || writeTask || writePending || !registered) return;
    registered = false;
    iomux->UnregisterShutdownHandler(this);
}

namespace {
// Not owned, and null until app_platform_set is called; whoever sets it must keep the object alive
// or set null again.
UAppClientMain* processPlatform = nullptr;
} // namespace

void app_platform_set(UAppClientMain* platform) {
    processPlatform = platform;
}

UAppClientMain* app_platform() {
    return processPlatform;
}
