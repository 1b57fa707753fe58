#pragma once

#include <map>
#include <memory>
#include <string>

#include "client/core/iomux.h"
#include "client/core/stask.h"
#include "client/service/dns.h"

class LocalStorageSave;

// Remembered values of the client's parts, kept as the member "localStorage" (an object of text
// members) of the client configuration file "config.json" in the data folder. Reading falls back
// to the copy "config_.json" when "config.json" is missing or unreadable. Members of the file that
// belong to others are kept as they are; a "config.json" that exists but cannot be read is never
// overwritten (unless the copy stood in for it), so nothing of the others' is lost.
//
// The values live in memory, on the event-loop thread. A change posts a save, which writes the
// file on a worker thread; changes made until it starts, and while it runs, go into one next
// save. One save runs at a time: this is the one writer of "config.json". A failed save keeps the
// values in memory; the next change saves them all. The store takes part in the loop's shutdown,
// which ends after the last save.
class LocalStorage : public IDnsFallbackStore, public IShutdownHandler, public UIoExec, public UTask {
public:
    LocalStorage(IIoMux* iomux, std::string folder);
    // Writes values still unsaved at once (the loop did not run). Never while a save runs.
    ~LocalStorage() override;

    // Stores a copy of the value under the key (a null value removes the key) and posts a save.
    void Set(const char* key, const char* value) override;
    // A heap copy of the value (released with free()), or null when the key is absent.
    char* Get(const char* key) const override;

    const std::string& File() const { return file; }
    // A change not yet saved, or a save that has not ended.
    bool SavePending() const { return changed || saving != nullptr; }
    // Saves that ended, written or failed.
    unsigned Saves() const { return saves; }

    void Shutdown() override;
    void ShutdownTimeout() override;

private:
    void IoExec(void* context) override;
    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;
    void SaveEnded();
    void StartSave();
    void EndShutdown();

    IIoMux* iomux;
    std::string folder;
    std::string file;
    std::map<std::string, std::string> entries;
    STaskContext workers;
    std::unique_ptr<LocalStorageSave> saving;
    bool changed = false;    // values changed since the last save started
    bool posted = false;     // a save is posted to the loop
    bool closing = false;    // the loop shuts down: no saves are posted any more
    bool registered = false; // a shutdown handler of the loop
    unsigned saves = 0;
};

// The process-wide store over the data folder, for a program without the client main object: opened
// on its loop, it is also the resolver's fallback store, and it is closed after the loop ended.
// While the client main object lives, set and get use its configuration's "localStorage" instead
// (the one writer of "config.json"). Without either nothing is stored or found. Event-loop thread
// only.
void local_storage_open(IIoMux* iomux);
void local_storage_close();
void local_storage_set(const char* key, const char* value);
char* local_storage_get(const char* key);
