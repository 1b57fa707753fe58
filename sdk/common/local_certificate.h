#pragma once

#include <string>

namespace kolt_sdk::common_utils {

// Makes the TLS material of the service's local servers when it is missing: a fresh P-256 key and a
// self-signed certificate for IP 127.0.0.1, written as "local.key" (mode 0600) and "local.crt" in folder,
// which is created with mode 0700 when absent. Every install gets its own key; nothing is shipped. An
// existing pair is left alone, so every server calls this before reading the files, in any order and from
// any thread. False, with error set, when the files could not be made.
bool EnsureLocalCertificate(const std::string& folder, std::string& error);

} // namespace kolt_sdk::common_utils
