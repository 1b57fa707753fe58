#pragma once

#include <optional>
#include <string>
#include <vector>

// The desktop's Secret Service (gnome-keyring, KWallet) through libsecret: texts kept apart by the
// attributes "folder" (one data folder's) and "name". Used only where one runs on the session bus
// already: none is started for it.
class KeyringSecrets {
public:
    explicit KeyringSecrets(std::string folder);

    bool Available() const { return available; }
    std::optional<std::string> Lookup(const std::string& name) const;
    // False when the service did not take it (a locked collection, no service).
    bool Store(const std::string& name, const std::string& value);
    // True when it is gone afterwards.
    bool Clear(const std::string& name);
    // Every name stored for the folder.
    std::vector<std::string> Names() const;

private:
    std::string folder;
    bool available = false;
};
