#include "client/app/debuglog.h"

#include <cstring>
#include <memory>

#include "client/core/datadir.h"
#include "client/core/file.h"

DebugLogFiles::DebugLogFiles(std::string dataFolder) : folder(dataFolder.empty() ? tabulo_data_dir() : dataFolder) {
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
}

namespace {

bool is_crash_report(const char* name) {
    size_t n = strlen(name);
    return n > 8 && strncmp(name, "crash", 5) == 0 && strcmp(name + n - 4, ".txt") == 0;
}

} // namespace

void DebugLogFiles::AddLogFiles(DebugReadLog* reader) {
    reader->AddFile(folder.c_str(), "config.json");
    std::unique_ptr<IDirectory> dir(FileSystem::OpenDirectory(folder.c_str()));
    if (dir) {
        while (std::unique_ptr<IDirectoryEntry> entry{dir->ReadNext()}) {
            if (entry->IsFile() && is_crash_report(entry->GetName())) reader->AddFile(folder.c_str(), entry->GetName());
        }
    }
    for (const char* trace : {"trace3.txt", "trace2.txt", "trace1.txt", "trace0.txt", "trace.txt"})
        reader->AddFile(folder.c_str(), trace);
}
