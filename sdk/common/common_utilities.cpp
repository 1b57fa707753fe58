#include "sdk/common/common_utilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "sdk/base/path_provider.h"
#include "sdk/base/posix_io.h"
#include "sdk/common/appdefs.h"

namespace kolt_sdk::common_utils {

namespace {

const std::string g_strLegacySDKFolder = "/Library/Application Support/Holmgardia/VarnickSDK/";
const std::string g_strApplicationsFolder = "/Applications";
const std::string g_strRainbowApp = "/Applications/Rainbow.app";
const std::string g_strVersionKey = "CFBundleShortVersionString";

// Folder entries in directory order; the handle is closed on every path.
std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    return names;
}

// Whatever can be read; empty on failure. Plain reads: a process that ends while its /proc files are read
// makes the read fail (ESRCH), which a stream would turn into an exception.
std::string ReadSmallFile(const std::string& path) {
    std::string content;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return content;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllDigits(const char* text) {
    if (!*text) return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// The kernel keeps at most this many bytes of a command name.
constexpr size_t kCommandNameLength = 15;

// Whether the process in /proc/<pid> goes by name.
bool ProcessHasName(const std::string& pidFolder, const std::string& name) {
    std::string comm = ReadSmallFile(pidFolder + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // A command name of full length may be the cut-off start of a longer name; the executable and
    // argv[0] below tell.
    if (comm == name && name.size() < kCommandNameLength) return true;

    char target[4096];
    ssize_t n = ::readlink((pidFolder + "/exe").c_str(), target, sizeof(target) - 1);
    if (n > 0) {
        std::string exe(target, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
        if (BaseName(exe) == name) return true;
    }

    std::string cmdline = ReadSmallFile(pidFolder + "/cmdline");
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    return !argv0.empty() && (argv0 == name || BaseName(argv0) == name);
}

// TinyXML sizes its buffer by the end offset of what it opens, which for a folder can be the largest offset
// there is (and a FIFO blocks the open): only regular files are loaded.
bool LoadXmlFile(TiXmlDocument& doc, const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && doc.LoadFile(path.c_str());
}

// The short version in an application's Info.plist: the string after the version key in its dictionary.
std::string ReadBundleVersion(const std::string& plistPath) {
    TiXmlDocument doc;
    if (!LoadXmlFile(doc, plistPath)) return "";
    const TiXmlElement* plist = doc.FirstChildElement("plist");
    const TiXmlElement* dict = plist ? plist->FirstChildElement("dict") : nullptr;
    if (!dict) return "";
    for (const TiXmlElement* e = dict->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (e->ValueStr() != "key" || !e->GetText() || e->GetText() != g_strVersionKey) continue;
        const TiXmlElement* value = e->NextSiblingElement();
        if (value && value->ValueStr() == "string" && value->GetText()) return value->GetText();
        return "";
    }
    return "";
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// --- paths and folders ---

std::string CCommonUtilities::getSDKPath() {
    return CPathProvider::Resolve(SERVICE_DATA_FOLDER);
}
std::string CCommonUtilities::getConfigurablesFolder() {
    return getSDKPath();
}
std::string CCommonUtilities::GetCustomLogFolder() {
    return getSDKPath();
}
std::string CCommonUtilities::getRainbowAppSDKFolderPath() {
    return CPathProvider::Resolve(appdefs::RAINBOW_SDK_PATH);
}
std::string CCommonUtilities::getRainbowAppPath() {
    return CPathProvider::Resolve(g_strRainbowApp);
}
std::string CCommonUtilities::getBrandName() {
    return "KOLTSDK";
}
std::string CCommonUtilities::getApplicationsFolder() {
    return CPathProvider::Resolve(g_strApplicationsFolder);
}

std::string CCommonUtilities::getExecutablePath() {
    for (size_t size = 1024;; size *= 2) {
        std::string buffer(size, '\0');
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return "";
        if (static_cast<size_t>(n) < buffer.size()) return buffer.substr(0, static_cast<size_t>(n));
    }
}

std::string CCommonUtilities::getSDKAppInfoPlistPath() {
    std::string path = getExecutablePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    path.erase(slash);
    slash = path.rfind('/');
    if (slash != std::string::npos) path.erase(slash);
    return path + "/Info.plist";
}

std::string CCommonUtilities::getSDKAppResourcesPath() {
    std::string exe = getExecutablePath();
    if (exe.empty()) return "";
    for (int component = 0; component < 2; ++component) {
        size_t slash = exe.rfind('/');
        if (slash == std::string::npos) return "";
        exe.resize(slash);
    }
    return exe + "/Resources";
}

// --- applications and processes ---

bool CCommonUtilities::isProcessRunning(const std::string& name) {
    if (name.empty()) return false;
    for (const std::string& entry : ListFolder("/proc")) {
        if (AllDigits(entry.c_str()) && ProcessHasName("/proc/" + entry, name)) return true;
    }
    return false;
}

std::string CCommonUtilities::GetAppVersion(std::string_view name) {
    const std::string bundle = std::string(name) + ".app";
    const std::string folder = getApplicationsFolder();
    for (const std::string& entry : ListFolder(folder)) {
        if (entry == bundle) return ReadBundleVersion(folder + "/" + entry + "/Contents/Info.plist");
    }
    return "";
}

void CCommonUtilities::getAppsInstalledOnThisMachine(std::map<std::string, std::string>& map) {
    map.clear();
    const std::string folder = getApplicationsFolder();
    for (const std::string& entry : ListFolder(folder)) {
        if (entry.find(".app") == std::string::npos) continue;
        std::string version = ReadBundleVersion(folder + "/" + entry + "/Contents/Info.plist");
        if (version.empty()) continue;
        map.emplace(entry.substr(0, entry.size() - 4), version); // the first entry read wins
    }
}

std::string CCommonUtilities::getSDKCurrentVersion() {
    TiXmlDocument doc;
    if (!LoadXmlFile(doc, CPathProvider::Resolve(appdefs::SDK_PLIST_FILE_PATH))) return "";
    const TiXmlElement* plist = doc.FirstChildElement();
    if (!plist || plist->ValueStr() != "plist") return "";
    const TiXmlElement* dict = plist->FirstChildElement();
    const TiXmlElement* element = dict ? dict->FirstChildElement() : nullptr;
    while (element) {
        if ((element->ValueStr() != "key" && element->ValueStr() != "string") || !element->GetText()) return "";
        if (element->GetText() == g_strVersionKey) {
            const TiXmlElement* value = element->NextSiblingElement();
            if (!value) return "";
            if (value->ValueStr() == "string") return value->GetText() ? value->GetText() : "";
            element = value;
            continue;
        }
        element = element->NextSiblingElement();
    }
    return "";
}

// --- files and folders ---

bool CCommonUtilities::fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool CCommonUtilities::isDirectoryExists(std::string path) {
    return IsDirectory(path);
}

void CCommonUtilities::createDirectory(const std::string& path) {
    MakeFolders(path, 0755);
    const std::string legacy = CPathProvider::Resolve(g_strLegacySDKFolder);
    if (IsDirectory(legacy)) {
        [[maybe_unused]] int rc = ::symlink(path.c_str(), (legacy + "Logs").c_str()); // an existing "Logs" stays
    }
}

int CCommonUtilities::createPath(uint16_t mode, const std::string& root, std::string& path) {
    if (path.empty()) return 0;
    // Only the folders of path are made; root must exist.
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return MakeFolders(root + "/" + path, mode) ? 0 : -1;
}

bool CCommonUtilities::copyFile(const std::string& source, const std::string& destination) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return false;
    UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid()) return false;
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out.get(), buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // A failed close can be the first report of a failed write.
    return out.close() && ok;
}

// --- strings ---

std::string CCommonUtilities::toLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool CCommonUtilities::StringEqualsIgnoreCase(std::string first, std::string second) {
    return first.size() == second.size() && toLower(std::move(first)) == toLower(std::move(second));
}

std::string CCommonUtilities::replaceAll(std::string text, std::string from, std::string to) {
    if (from.empty()) return text;
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

void CCommonUtilities::tokenizeString(const std::string& text, char delimiter, std::vector<std::string>& pieces) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(delimiter, start);
        if (end == std::string::npos) end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool CCommonUtilities::isNumericString(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void CCommonUtilities::secureStringCopy(char* destination, const char* source, uint64_t destinationSize,
                                        uint64_t count) {
    if (!destination || !source || count >= destinationSize) return;
    uint64_t i = 0;
    for (; i < count && source[i]; ++i) destination[i] = source[i];
    destination[i] = '\0';
}

bool CCommonUtilities::CreateCharArrFromString(const std::string& text, char** result) {
    if (!result) return true;
    auto buffer = std::make_unique<char[]>(text.size() + 1); // zero-filled
    std::strncpy(buffer.get(), text.c_str(), text.size());
    *result = buffer.release(); // the caller owns it
    return true;
}

std::string CCommonUtilities::getPIDFromDevicePath(const std::string& devicePath) {
    if (devicePath.size() < 3) return "None";
    size_t pos = devicePath.find("pid");
    if (pos == std::string::npos) pos = devicePath.find("PID");
    if (pos == std::string::npos) return "None";
    size_t end = devicePath.find('&', pos);
    return devicePath.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

bool CCommonUtilities::checkSubKeyValue(const std::string& programName) {
    static const char* const excluded[] = {
        "plug-in", "add-in",   "plugin",       "addin",       "update", "notepad", "visual",      "driver",
        "email",   "tool",     "usblyzer",     "tortoisesvn", "winzip", "7-zip",   "winrar",      "winiso",
        "winscp",  "edition",  "secure",       "protection",  "iis",    "wcf",     "open-source", "python",
        "qt ",     "workflow", "prerequisite", "pdf",         "reader", "librar",  "sql",         "file",
        "git",     "activex",  "x86",          "intel(r)",    "jre",    "jdk",     "java",
    };
    for (const char* word : excluded) {
        if (programName.find(word) != std::string::npos) return false;
    }
    return true;
}

// --- time ---

std::string CCommonUtilities::getCurrentTimeAsString() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Spelled out rather than through strftime, whose names follow the locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s %s %2d %02d:%02d:%02d %d", days[utc.tm_wday], months[utc.tm_mon],
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_year + 1900);
    return buffer;
}

std::string CCommonUtilities::getCurrentTimeInEpochFormat() {
    return std::to_string(static_cast<long long>(std::time(nullptr)));
}

void CCommonUtilities::addDelay(double milliseconds) {
    if (!(milliseconds > 0)) return;
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(milliseconds * 1000)));
}

// --- softphone lists ---

int CCommonUtilities::checkIfSFPresentInList(SoftphoneInfoList list, std::string name) {
    int position = 1;
    for (const auto& info : list) {
        if (info && info->name == name) return position;
        ++position;
    }
    return 0;
}

int CCommonUtilities::getSoftphoneIndex(SoftphoneInfoList list, std::string name) {
    if (list.empty() || name.empty()) return -1;
    int position = checkIfSFPresentInList(std::move(list), std::move(name));
    return position == 0 ? -1 : position;
}

bool CCommonUtilities::checkIfSoftPhonePresentInList(SoftphoneInfoList list, std::string name) {
    return checkIfSFPresentInList(std::move(list), std::move(name)) != 0;
}

bool CCommonUtilities::CheckIfSPPresentInList(const std::list<std::string>& list, const std::string& name) {
    const std::string lowered = toLower(name);
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return toLower(s) == lowered; });
}

bool CCommonUtilities::isThisSPSupportsMultipleHS(std::string name) {
    return !name.empty() && name == appdefs::softphonestrings::CISCO_JABBER_STRING;
}

} // namespace kolt_sdk::common_utils
