#pragma once

#include <string>

#include "client/core/debugreadlog.h"

// The files of the client's log download, from the data folder: the configuration, the crash
// reports and the trace files, oldest trace first. Files are added whether they exist or not;
// the reader skips missing ones.
class DebugLogFiles : public UDebugReadLog {
public:
    // An empty folder means the client's data folder.
    explicit DebugLogFiles(std::string dataFolder = std::string());

    void AddLogFiles(DebugReadLog* reader) override;

private:
    std::string folder; // with its trailing separator
};
