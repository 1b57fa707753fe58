// The busylight settings as they come from outside: the text of "BLConfig.json" (or of the older
// "KBLConfig.json") read by the settings store at start, and the desktop application's form read by
// the converter, with its colour helpers. The store writes what it read in canonical form; a second
// store reading that file must come to the same values.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sdk/base/path_provider.h"
#include "sdk/orchestrator/bl_config_converter.h"
#include "sdk/orchestrator/bl_config_manager.h"

namespace {

using namespace kolt_sdk;
using namespace kolt_sdk::orchestrator;

class QuietLog : public kolt_sdk::logmanager::ILogManager {
public:
    void Log(int, const std::string&, int, const std::string&) override {}
    void Log(int, const std::string&) override {}
    void CloseLogManager() override {}
};

std::string g_root;
std::string g_folder;

void RemoveRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
}

bool SetUp() {
    char pattern[] = "/tmp/blconfig-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) return false;
    g_root = pattern;
    ::setenv("KOLTSDK_ROOT", pattern, 1);
    std::atexit(RemoveRoot);
    g_folder = kolt_sdk::common_utils::CPathProvider::Resolve(BL_CONFIG_PATH);
    std::error_code error;
    std::filesystem::create_directories(g_folder, error);
    return !error;
}

// A fresh data folder holding only the given file.
void Place(const std::string& name, const std::string& text) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(g_folder, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    std::ofstream(g_folder + name, std::ios::binary) << text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = SetUp();
    if (!ready || size == 0) return 0;
    const bool older = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto log = std::make_shared<QuietLog>();

    Place(older ? V1_BL_CONFIG_FILENAME : V2_BL_CONFIG_FILENAME, text);
    BLConfigValues read;
    {
        CBLConfigManager store(log);
        read = store.GetBLConfigValues();
        (void)store.GetBLJsonConfig();
    }
    {
        CBLConfigManager again(log);
        if (!(again.GetBLConfigValues() == read)) std::abort();
    }

    CBLConfigConverter converter(log);
    BLConfigValues values = read;
    std::string status;
    (void)converter.ConvertWVConfigToKoltSdk(text, values, status);
    (void)converter.GetWVConfigFromKoltSdk(values);
    std::string colour;
    (void)converter.MapWVConfigColorToKoltConfigColor(text, colour);
    (void)converter.MapKoltConfigColorToWVConfigColor(text, colour);
    std::string hex, rgb;
    if (ConvertRGBToHex(text, hex) && !ConvertHexToRGBColor(hex, rgb)) std::abort();
    return 0;
}
