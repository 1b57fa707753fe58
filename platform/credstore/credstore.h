#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/credstore/keyring_secrets.h"

// Named secrets of one user, kept apart from the settings files: the file "credentials" in the
// given folder, readable and writable by its owner only (0600, in a 0700 folder). Names and values
// are arbitrary bytes. Every change rewrites the whole file through a temporary file that is
// flushed and renamed into place, so a reader finds either the old or the new set.
//
// A file that is not a regular file of ours (a link, another owner) is never read or followed: the
// store then starts empty and its first change replaces it. A file left open to others by an
// older version is tightened to 0600 when it is read. Not thread-safe: one thread owns a store.
//
// Where the desktop's Secret Service runs, the secrets live there instead (names and values in
// hexadecimal, under the folder's path), and the file is the fallback: a secret it takes is moved
// out of the file, and one it refuses (a locked collection) stays in the file.
class CredentialStore {
public:
    explicit CredentialStore(std::string folder);

    // The secret stored under the name, or none.
    std::optional<std::string> Get(const std::string& name) const;
    // Stores (or replaces) the secret; false when the file could not be written, and then nothing
    // changes in memory either.
    bool Set(const std::string& name, const std::string& value);
    // Removes the secret; true when it is gone afterwards (also when it was never there).
    bool Remove(const std::string& name);
    // The names that begin with the prefix, in byte order.
    std::vector<std::string> Names(const std::string& prefix) const;

    const std::string& Path() const { return path; }

private:
    void Load();
    bool Save(const std::map<std::string, std::string>& next);
    // The file's secrets into the Secret Service; those it took leave the file.
    void MoveToService();
    // The file without the secret; true when it holds none of that name afterwards.
    bool DropFromFile(const std::string& name);

    std::string folder;
    std::string path;
    std::map<std::string, std::string> entries;
    KeyringSecrets service;
};
