// One scan of the installed-softphone finder over 200 catalogue entries whose bundles all exist, with
// the process-table queries it makes (Zoom, Skype for Business, Microsoft Teams), beside a bare loop
// that does the file-system work alone: one readdir of /proc, and per entry a stat of the bundle plus
// a readdir of the applications folder (where the finder looks for the bundle's version).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sdk/softphonehub/installed_sp_finder.h"

namespace {

using kolt_sdk::softphone_hub::IInstalledSPListener;
using kolt_sdk::softphone_hub::InstalledSPFinder;
using kolt_sdk::softphone_hub::SoftphonePriorityTable;

constexpr int kBundles = 200;

class NullListener : public IInstalledSPListener {
public:
    void NotifyDefaultSPNotInstalled() override {}
    void NotifyMSTeamsStateToUI() override {}
    void NotifySPListChanged() override {}
};

struct BenchRoot {
    std::string root, applications;
    std::vector<std::string> names;
    BenchRoot() {
        char pattern[] = "/tmp/koltsdk-bench-XXXXXX";
        root = mkdtemp(pattern);
        setenv("KOLTSDK_ROOT", root.c_str(), 1);
        applications = root + "/Applications";
        names = {"Zoom", "Skype for Business", "Microsoft Teams"};
        for (int i = static_cast<int>(names.size()); i < kBundles; ++i)
            names.push_back("Softphone " + std::to_string(i));
        for (const std::string& name : names) {
            std::string contents = applications + "/" + name + ".app/Contents";
            std::filesystem::create_directories(contents);
            std::ofstream(contents + "/Info.plist")
                << "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict>"
                   "</plist>\n";
        }
    }
    ~BenchRoot() { std::filesystem::remove_all(root); }
};

BenchRoot& Root() {
    static BenchRoot root;
    return root;
}

void BM_FinderScan(benchmark::State& state) {
    BenchRoot& root = Root();
    SoftphonePriorityTable priorities;
    for (size_t i = 0; i < root.names.size(); ++i) priorities[static_cast<int>(i) + 1] = {{root.names[i], "Vendor"}};
    NullListener listener;
    // Made directly, so no scan thread runs beside the measured scans.
    auto finder = std::make_shared<InstalledSPFinder>(listener, nullptr, 1000, priorities, nullptr);
    for (auto _ : state) finder->checkForInstalledSP();
    finder->destroy();
}
BENCHMARK(BM_FinderScan)->Unit(benchmark::kMillisecond);

size_t CountEntries(const std::string& folder) {
    size_t count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

void BM_BareReaddirAndStat(benchmark::State& state) {
    BenchRoot& root = Root();
    for (auto _ : state) {
        size_t found = CountEntries("/proc");
        for (const std::string& name : root.names) {
            struct stat st {};
            found += stat((root.applications + "/" + name + ".app").c_str(), &st) == 0;
            found += CountEntries(root.applications);
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_BareReaddirAndStat)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
