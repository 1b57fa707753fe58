#pragma once

#include <functional>
#include <optional>
#include <string>

// The delegate's readers of the client configuration: "config.json" of the data folder (written by
// the core) read anew on every call, and the push password from the core's credential store.
class ConfigReaders {
public:
    using Log = std::function<void(const std::string&)>;
    ConfigReaders(std::string dataDir, Log log) : dataDir(std::move(dataDir)), log(std::move(log)) {}

    // False without the file; otherwise true unless "noPushAutostart"."value" reads true.
    bool PushAutostart() const;
    // The credential store's "pushPassword", else the file's (an older file); none: logged.
    std::optional<std::string> PushPassword() const;
    // "localStorage"."ringerSelectedRingtones", itself JSON: its "ringtones"[0]."ringtone".
    std::optional<std::string> SelectedRingtone() const;
    // True only when "addressBookInaccessibleWarned" reads true.
    bool AddressBookInaccessibleWarned() const;

private:
    std::optional<std::string> Text() const;

    std::string dataDir;
    Log log;
};
