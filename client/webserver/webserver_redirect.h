#pragma once

#include <cstddef>
#include <string>

// The redirect targets of a request into the version folder of the web user interface. The
// resource name is the request target after the registered path (a client's text).

// A page request into the folder named by prefix, relative to the request: "/index.htm" becomes
// "./<prefix>/index.htm", "/9/start.html" (another version folder) "../<prefix>/start.html".
// False when it does not apply: the name does not begin with "/", is in the folder already, or
// names a file other than a page in another version folder.
bool prefixed_path_target(const char* resourceName, const char* prefix, size_t prefixLength, std::string* target);

// A file request into the folder prefix: "/x.js" becomes "<prefix>/x.js", "/a/9/x.js" becomes
// "../<prefix>/x.js". False when the file is in the folder already or has no folder to leave.
bool prefixed_file_target(const char* resourceName, const char* prefix, std::string* target);
