#pragma once

#include <string>

class ICertificates;
class IInstanceLog;

// The local certificate of the client's webserver: "cert" + year + ".pem" in the data folder, a
// self-signed certificate followed by its private key. A new file is made each calendar year; older
// files stay. The file holds the key, so it is readable by the user only (0600) and the data folder
// is made private (0700).

// The file name for a year ("cert2026.pem").
std::string local_certificate_name(int year);

// Reads the year's file (at most 8192 bytes); when it is missing, empty or unreadable, creates a
// new certificate and writes it. A failed write keeps the new certificate in memory only. Returns
// the PEM text, empty when none could be made. A new certificate also names hostName (the start
// page's host); a stored one is used as it is.
std::string load_or_create_local_certificate(const std::string& dataDir, int year, ICertificates* tools,
                                             IInstanceLog* log, const char* hostName = nullptr);

// The current year (UTC).
int current_utc_year();
