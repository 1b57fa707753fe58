#pragma once

// Helpers of the TLS tests: a temporary folder, child processes (openssl s_server and s_client),
// and a test certificate authority made with the openssl command in such a folder.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/wait_limit.h"

// A folder under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

using kolt_test::ReadFile;
using kolt_test::WriteFile;

// Runs a command to its end; its exit status (-1 when it could not run), with stdout and stderr
// in output.
int run_command(const std::vector<std::string>& argv, std::string* output = nullptr);

// A program running beside the test, its stdin and output (stdout and stderr) on pipes. It dies
// with the test process, and is killed when this object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::vector<std::string>& argv);
    // Reads output until it holds the text; false after the time limit or the end of output.
    bool WaitFor(const std::string& text, int timeoutMs = kolt_test::kWaitLimitMs);
    // The rest of the first line that starts with the prefix, once the line has ended; empty after
    // the time limit or the end of output.
    std::string WaitForLine(const std::string& prefix, int timeoutMs = kolt_test::kWaitLimitMs);
    // Reads the rest of the output until the program closes it (or the time limit).
    void ReadToEnd(int timeoutMs = kolt_test::kWaitLimitMs);
    void CloseInput();
    // Ends the program (SIGTERM, then SIGKILL) and collects it.
    void Stop();

    std::string output;
    pid_t pid = -1;

private:
    bool ReadSome(int timeoutMs);
    int input = -1;
    int out = -1;
};

using kolt_test::FreePort;

// A certificate authority for the tests, made once per process in a temporary folder; its
// certificate becomes the trust file of the TLS layer (SSL_CERT_FILE).
class TestPki {
public:
    struct Leaf {
        std::string certFile, keyFile;
        std::string pem; // certificate followed by the key
        std::string certPem, keyPem;
    };

    static TestPki& Get();

    // A certificate with the subject alternative names ("DNS:localhost,IP:127.0.0.1"), signed by
    // the CA, or self-signed (so that nobody trusts it). EC P-256 keys: quick to make.
    Leaf Issue(const std::string& name, const std::string& san, bool selfSigned = false);
    // An intermediate CA under the root, and a leaf under it.
    Leaf IssueIntermediate(const std::string& name);
    Leaf IssueUnder(const Leaf& issuer, const std::string& name, const std::string& san);

    TempDir dir;
    std::string caCert, caKey;

private:
    TestPki();
    int serial = 1;
};
