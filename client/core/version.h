#pragma once

// The client's version texts. The build is also the static-file prefix of the web user interface.
constexpr const char* CLIENT_VERSION = "16r1";
constexpr const char* CLIENT_BUILD = "1611053";
constexpr const char* CLIENT_PRODUCT = "tabulo for Linux";
