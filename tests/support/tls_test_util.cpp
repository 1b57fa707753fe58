/*
 * Runs child processes over pipes and uses them to make throwaway certificates with the openssl
 * command line tool. spawn() forks the child, ChildProcess owns its pid and our two pipe ends, and
 * the waiting methods all read through ReadSome, which appends to one growing output buffer.
 * run_command builds on that for programs that run to their end. TestPki creates a CA once, points
 * the TLS trust variables at it and signs certificates with it, keeping the files in its temporary
 * folder.
 */
#include "tests/support/tls_test_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

TempDir::TempDir() {
    char name[] = "/tmp/tabulo-tls-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable array, not a string
    // literal.
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path = name;
}

TempDir::~TempDir() {
    std::error_code e;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, e);
}

namespace {
// Starts argv with its standard input on one pipe and both output streams on another. When a pipe
// cannot be made, the caller's descriptors stay untouched; when fork fails, they are set all the
// same and the caller has to close them.
pid_t spawn(const std::vector<std::string>& argv, int* input, int* output) {
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of other children, where a stray copy would hold
    // back end of file. dup2 clears the flag on the child's copies 0, 1 and 2.
    if (pipe2(in, O_CLOEXEC) < 0) return -1;
    if (pipe2(out, O_CLOEXEC) < 0) {
        close(in[0]);
        close(in[1]);
        return -1;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The kernel kills the child when the thread that forked it ends, so a crashed test leaves
        // no server running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. A program that
        // cannot be executed thus shows up as exit code 127, not as a failed start.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, reading would never reach end of file.
    close(out[1]);
    *input = in[1];
    *output = out[0];
    return pid;
}
} // namespace

// Returns the exit code, or -1 when the child could not be started or was ended by a signal. The
// output is read before the wait, since a child that fills the pipe would block and never exit.
int run_command(const std::vector<std::string>& argv, std::string* output) {
    ChildProcess p;
    if (!p.Start(argv)) return -1;
    p.CloseInput();
    p.ReadToEnd(60000);
    int status = 0;
    pid_t pid = p.pid;
    // Taken from the object first, so that its destructor does not signal or wait for a pid that
    // is already reaped.
    p.pid = -1;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (output) *output = p.output;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Start(const std::vector<std::string>& argv) {
    pid = spawn(argv, &input, &out);
    return pid > 0;
}

// True only when new bytes were added to output. False means timeout, error or end of file; after
// a failed or empty read, out is also -1, which ReadToEnd takes as its end.
bool ChildProcess::ReadSome(int timeoutMs) {
    if (out < 0) return false;
    pollfd p{out, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r <= 0) return false;
    char buffer[4096];
    ssize_t n = read(out, buffer, sizeof(buffer));
    if (n <= 0) {
        close(out);
        out = -1;
        return false;
    }
    output.append(buffer, static_cast<size_t>(n));
    return true;
}

// Searches everything read since the start, so text that came before the call matches at once. The
// timeout covers the whole wait, not a single read.
bool ChildProcess::WaitFor(const std::string& text, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count())))
            return output.find(text) != std::string::npos;
    }
    return true;
}

// Returns the rest of the first complete line that starts with the prefix: with "x\nPORT 4433\n"
// and "PORT " it is "4433". Empty on timeout or end of output, but also when nothing follows the
// prefix.
std::string ChildProcess::WaitForLine(const std::string& prefix, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (size_t at = 0; (at = output.find(prefix, at)) != std::string::npos; at += prefix.size()) {
            if (at != 0 && output[at - 1] != '\n') continue;
            size_t eol = output.find('\n', at);
            // The line is still arriving: read more, then search again from the start.
            if (eol == std::string::npos) break;
            return output.substr(at + prefix.size(), eol - at - prefix.size());
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return {};
    }
}

void ChildProcess::ReadToEnd(int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) break;
    }
}

void ChildProcess::CloseInput() {
    if (input >= 0) close(input);
    input = -1;
}

// Can be called repeatedly, since whatever is closed or reaped is set to -1. The child gets 200
// waits of 10 ms, about 2 seconds, to act on SIGTERM before SIGKILL.
void ChildProcess::Stop() {
    CloseInput();
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            usleep(10000);
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            pid = -1;
        }
    }
    if (out >= 0) close(out);
    out = -1;
}

namespace {
// A new P-256 key and a certificate for it that it signs itself, valid for 30 days; extra goes to
// openssl req as it is.
int self_signed(const std::string& key, const std::string& cert, const std::string& subject,
                const std::vector<std::string>& extra, std::string* log) {
    // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
    std::vector<std::string> argv = {
        "openssl", "req", "-x509", "-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
        "-out",    cert,  "-days", "30",      "-subj", subject};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_command(argv, log);
}
} // namespace

// Built on the first call and shared by the whole process. That call also sets the trust
// variables, so it has to come before the code under test loads its default CA certificates.
TestPki& TestPki::Get() {
    static TestPki pki;
    return pki;
}

TestPki::TestPki() {
    caCert = dir.File("ca.pem");
    caKey = dir.File("ca.key");
    std::string log;
    int r =
        self_signed(caKey, caCert, "/CN=Tabulo Test CA",
                    {"-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign"}, &log);
    if (r != 0) throw std::runtime_error("test CA: " + log);
    // Only this CA is trusted by the connections of the tests.
    setenv("SSL_CERT_FILE", caCert.c_str(), 1);
    // The folder holds no files under the hashed names OpenSSL looks up, so this keeps the
    // system's certificate directory out.
    setenv("SSL_CERT_DIR", dir.path.c_str(), 1);
}

namespace {
TestPki::Leaf sign(TempDir& dir, int serial, const std::string& name, const std::string& extensions,
                   const std::string& issuerCert, const std::string& issuerKey, bool selfSigned) {
    TestPki::Leaf leaf;
    // The serial keeps files apart when a name is used twice: "server" with serial 5 gives
    // server-5.crt and server-5.key.
    std::string base = dir.File(name + "-" + std::to_string(serial));
    leaf.certFile = base + ".crt";
    leaf.keyFile = base + ".key";
    std::string log;
    WriteFile(base + ".ext", extensions);
    int r;
    // Reads the extensions from base.cnf, which Issue must have written under the same name and
    // serial; the issuer arguments are not used here.
    if (selfSigned) {
        r = self_signed(leaf.keyFile, leaf.certFile, "/CN=" + name,
                        {"-set_serial", std::to_string(serial), "-extensions", "ext", "-config", base + ".cnf"}, &log);
    } else {
        r = run_command({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                         "-keyout", leaf.keyFile, "-out", base + ".csr", "-subj", "/CN=" + name},
                        &log);
        if (r == 0)
            r = run_command({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", issuerCert, "-CAkey", issuerKey,
                             "-set_serial", std::to_string(serial), "-days", "30", "-extfile", base + ".ext", "-out",
                             leaf.certFile},
                            &log);
    }
    if (r != 0) throw std::runtime_error("certificate " + name + ": " + log);
    leaf.certPem = ReadFile(leaf.certFile);
    leaf.keyPem = ReadFile(leaf.keyFile);
    // Certificate and key in one text. The issuer's certificate is not included, so a server using
    // a leaf from IssueUnder has to be given the intermediate separately.
    leaf.pem = leaf.certPem + leaf.keyPem;
    return leaf;
}
} // namespace

TestPki::Leaf TestPki::Issue(const std::string& name, const std::string& san, bool selfSigned) {
    int n = serial++;
    std::string extensions = "basicConstraints=CA:FALSE\n";
    if (!san.empty()) extensions += "subjectAltName=" + san + "\n";
    if (selfSigned) {
        std::string base = dir.File(name + "-" + std::to_string(n));
        // The [ext] section has to stay last, because the extension lines are appended to it. [dn]
        // can be empty as -subj supplies the name.
        WriteFile(base + ".cnf", "[req]\ndistinguished_name=dn\n[dn]\n[ext]\n" + extensions);
    }
    return sign(dir, n, name, extensions, caCert, caKey, selfSigned);
}

// CA:TRUE and keyCertSign let the result sign others: pass it to IssueUnder as the issuer.
TestPki::Leaf TestPki::IssueIntermediate(const std::string& name) {
    return sign(dir, serial++, name, "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n", caCert, caKey,
                false);
}

TestPki::Leaf TestPki::IssueUnder(const Leaf& issuer, const std::string& name, const std::string& san) {
    std::string extensions = "basicConstraints=CA:FALSE\n";
    if (!san.empty()) extensions += "subjectAltName=" + san + "\n";
    return sign(dir, serial++, name, extensions, issuer.certFile, issuer.keyFile, false);
}
