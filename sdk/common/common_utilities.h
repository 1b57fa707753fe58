#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/common/softphone_info.h"

namespace kolt_sdk::common_utils {

using SoftphoneInfoList = std::list<std::shared_ptr<sfclassdefs::CSoftphoneInfo>>;

// Static helpers shared by every service library. Nothing here throws or keeps state: failures come back
// as empty texts, false or -1. Every absolute path lies under the service root (CPathProvider), and no
// operation starts a shell or another program.
class CCommonUtilities {
public:
    CCommonUtilities() = delete;

    // --- paths and folders ---
    // The service data folder, with its closing "/".
    static std::string getSDKPath();
    static std::string getConfigurablesFolder();
    static std::string GetCustomLogFolder();
    static std::string getRainbowAppSDKFolderPath();
    static std::string getRainbowAppPath();
    // The running program's absolute path, whole; empty when it cannot be had.
    static std::string getExecutablePath();
    // The "Info.plist" one folder above the running program (the folder "Contents" for a program in
    // "Contents/MacOS"); empty without the program's whole path.
    static std::string getSDKAppInfoPlistPath();
    // The "Resources" folder beside the running program's "MacOS" folder; empty when the executable's
    // path cannot be had.
    static std::string getSDKAppResourcesPath();
    static std::string getBrandName();
    // Where installed applications are looked for.
    static std::string getApplicationsFolder();

    // --- applications and processes ---
    // True when a process runs whose command name, executable base name, argv[0] or argv[0]'s base name
    // equals name exactly.
    static bool isProcessRunning(const std::string& name);
    // Version of the application bundle "<name>.app" (exact, case-sensitive) in the applications folder;
    // empty when the bundle or its version is missing.
    static std::string GetAppVersion(std::string_view name);
    // Replaces map with name (bundle name less ".app") to version of every bundle that has one.
    static void getAppsInstalledOnThisMachine(std::map<std::string, std::string>& map);
    // Short version of the service application; empty when it cannot be read.
    static std::string getSDKCurrentVersion();

    // --- files and folders ---
    static bool fileExists(const std::string& path);
    static bool isDirectoryExists(std::string path);
    // Creates path and its missing parents with mode 0755, and the "Logs" link to it in the legacy data
    // folder when that folder exists. Reports nothing: check with isDirectoryExists.
    static void createDirectory(const std::string& path);
    // Creates every folder of root/path in turn with mode; 0, or -1 with errno set.
    static int createPath(uint16_t mode, const std::string& root, std::string& path);
    // False when the source cannot be read or the destination not fully written and closed.
    static bool copyFile(const std::string& source, const std::string& destination);

    // --- strings ---
    static std::string toLower(std::string text);
    static bool StringEqualsIgnoreCase(std::string first, std::string second);
    static std::string replaceAll(std::string text, std::string from, std::string to);
    static void tokenizeString(const std::string& text, char delimiter, std::vector<std::string>& pieces);
    static bool isNumericString(const std::string& text);
    static void secureStringCopy(char* destination, const char* source, uint64_t destinationSize, uint64_t count);
    // Allocates a zero-filled copy that the caller releases with delete[]. Always true.
    static bool CreateCharArrFromString(const std::string& text, char** result);
    static std::string getPIDFromDevicePath(const std::string& devicePath);
    static bool checkSubKeyValue(const std::string& programName);

    // --- time ---
    // UTC in the layout "Wed Jun 30 21:49:08 1993" (24 characters).
    static std::string getCurrentTimeAsString();
    static std::string getCurrentTimeInEpochFormat();
    static void addDelay(double milliseconds);

    // --- softphone lists ---
    static int checkIfSFPresentInList(SoftphoneInfoList list, std::string name);
    static int getSoftphoneIndex(SoftphoneInfoList list, std::string name);
    static bool checkIfSoftPhonePresentInList(SoftphoneInfoList list, std::string name);
    static bool CheckIfSPPresentInList(const std::list<std::string>& list, const std::string& name);
    static bool isThisSPSupportsMultipleHS(std::string name);
};

} // namespace kolt_sdk::common_utils
