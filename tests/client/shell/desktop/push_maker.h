#pragma once

// The PBX's push messages made by the test's push maker (push_maker.py, an RC4 of its own).

#include <glib.h>

#include <string>

#include "client/shell/desktop/push_payload.h"
#include "tests/support/peer_process.h"

namespace desktop_test {

class PushMaker {
public:
    PushMaker() { maker.Start({"/usr/bin/python3", PUSH_MAKER}); }

    // The outer message (payloadData) of a push; extra: more members of the request, as JSON text.
    std::string Make(const std::string& type, const std::string& salt, const std::string& password,
                     const std::string& inner, const char* separator = nullptr, const std::string& extra = "") {
        const std::string sep = separator ? separator : std::string(1, kPushKeySeparator);
        gchar* innerJson = g_strescape(inner.c_str(), nullptr);
        maker.Write("{\"type\": \"" + type + "\", \"salt\": \"" + salt + "\", \"password\": \"" + password +
                    "\", \"separator\": \"" + sep + "\", \"inner\": \"" + innerJson + "\"" + extra + "}\n");
        g_free(innerJson);
        return maker.ReadLine();
    }

private:
    PeerProcess maker;
};

} // namespace desktop_test
