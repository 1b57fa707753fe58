#pragma once

#include <map>
#include <mutex>
#include <string>

// Remembered values of the client's parts, kept as the member "localStorage" (an object of text
// members) of the client configuration file "config.json" in the data folder. Reading falls back
// to the copy "config_.json" when "config.json" is missing or unreadable. Members of the file that
// belong to others are kept as they are.
class LocalStorage {
public:
    explicit LocalStorage(std::string folder);

    // Stores a copy of the value under the key (a null value removes the key) and saves the file.
    void Set(const char* key, const char* value);
    // A heap copy of the value (released with free()), or null when the key is absent.
    char* Get(const char* key) const;

    const std::string& File() const { return file; }

private:
    void Load();
    bool Save() const;

    std::string folder;
    std::string file;
    std::map<std::string, std::string> entries;
    mutable std::mutex lock;
};

// The process-wide store over the data folder, created on first use.
void local_storage_set(const char* key, const char* value);
char* local_storage_get(const char* key);
