#pragma once

// A STUN server (coturn) in a network namespace of its own at 203.0.113.1, reached from the test's
// namespace (NetNs, entered by the calling thread) over a veth pair whose near end is 203.0.113.2.
// With NAT the test's namespace masquerades what leaves towards the server (nftables), so a socket
// on another address of it, e.g. a private host address, is mapped to 203.0.113.2; without NAT the
// server sees the socket's own address. Further options of the server can be given; TurnOptions()
// makes it a TURN server with long-term credentials relaying from its own address. The start is
// awaited at the line `ready` (by default the UDP listener's). Ok() is false, with Why(), when a
// part is missing.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/peer_process.h"

class StunServerPeer {
public:
    static constexpr const char* SERVER = "203.0.113.1";
    static constexpr const char* NEAR = "203.0.113.2"; // the test namespace's end, the NAT's public side
    static constexpr uint16_t PORT = 3478;
    static constexpr int LIMIT_MS = 60000; // far above an honest start

    static constexpr const char* TURN_USER = "test";
    static constexpr const char* TURN_PASSWORD = "secret";
    static constexpr const char* TURN_REALM = "test.realm";

    // A TURN server: user test:secret in realm test.realm, relayed ports 49152-49407 on SERVER.
    static std::vector<std::string> TurnOptions() {
        return {"-a",
                "-u",
                std::string(TURN_USER) + ":" + TURN_PASSWORD,
                "-r",
                TURN_REALM,
                "--relay-ip=" + std::string(SERVER),
                "--min-port=49152",
                "--max-port=49407"};
    }
    // The line of a server that listens on TCP only (--no-udp).
    static std::string TcpReady() {
        return "TCP listener opened on : " + std::string(SERVER) + ":" + std::to_string(PORT);
    }

    StunServerPeer(NetNs& ns, bool nat, const std::vector<std::string>& extra = {}, std::string ready = "") : ns(ns) {
        if (::access("/usr/bin/turnserver", X_OK) != 0) {
            why = "coturn (turnserver) is not installed";
            return;
        }
        if (nat && std::system("nft --version >/dev/null 2>&1") != 0) {
            why = "nftables (nft) is not installed";
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "stun-server-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            why = "no temporary folder";
            return;
        }
        folder = pattern;
        server = ns.name + "-stun";
        if (!Run("ip netns add " + server)) {
            why = "ip netns add failed";
            return;
        }
        serverCreated = true;
        if (!ns.Ip("link add st0 type veth peer name st1 netns " + server) ||
            !ns.Ip("addr add " + std::string(NEAR) + "/24 dev st0") || !ns.Ip("link set st0 up") ||
            !Server("link set lo up") || !Server("addr add " + std::string(SERVER) + "/24 dev st1") ||
            !Server("link set st1 up") || !Server("route add default via " + std::string(NEAR))) {
            why = "cannot link the server's namespace";
            return;
        }
        if (nat) {
            std::ofstream(folder + "/nat.nft") << "table ip tabulo_nat {\n"
                                                  "  chain post {\n"
                                                  "    type nat hook postrouting priority srcnat; policy accept;\n"
                                                  "    oifname \"st0\" masquerade\n"
                                                  "  }\n"
                                                  "}\n";
            if (!Run("ip netns exec " + ns.name + " nft -f " + folder + "/nat.nft")) {
                why = "nft refused the masquerade rule";
                return;
            }
        }
        std::ofstream(folder + "/empty.conf");
        std::vector<std::string> command{"/usr/bin/ip",
                                         "netns",
                                         "exec",
                                         server,
                                         "/usr/bin/turnserver",
                                         "-n",
                                         "-c",
                                         folder + "/empty.conf",
                                         "-v",
                                         "--listening-ip=" + std::string(SERVER),
                                         "--listening-port=" + std::to_string(PORT),
                                         "--no-tls",
                                         "--no-dtls",
                                         "--no-cli",
                                         "--log-file=stdout",
                                         "--simple-log",
                                         "--pidfile=" + folder + "/turnserver.pid",
                                         "--userdb=" + folder + "/db"};
        command.insert(command.end(), extra.begin(), extra.end());
        // its complaints about protocols the kernel lacks go to a file, not into the test's output
        std::string shell = "exec";
        for (const std::string& a : command) shell += " " + Quoted(a);
        shell += " 2>>" + Quoted(folder + "/stderr.log");
        process = std::make_unique<PeerProcess>(std::vector<std::string>{"/bin/sh", "-c", shell});
        if (ready.empty()) ready = "UDP listener opened on: " + std::string(SERVER) + ":" + std::to_string(PORT);
        for (;;) {
            std::string line;
            if (!process->ReadLine(line, std::chrono::milliseconds(LIMIT_MS))) {
                why = "coturn did not print: " + ready;
                return;
            }
            log += line + "\n";
            if (line.find(ready) != std::string::npos) break;
        }
        ok = true;
    }
    ~StunServerPeer() {
        process.reset();
        if (serverCreated) Run("ip netns del " + server);
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    StunServerPeer(const StunServerPeer&) = delete;
    StunServerPeer& operator=(const StunServerPeer&) = delete;

    bool Ok() const { return ok; }
    const std::string& Why() const { return why; }
    // What the server wrote up to its start.
    const std::string& Log() const { return log; }
    // What it wrote up to now (a failed test's account of the server's side).
    const std::string& LogUpToNow() {
        std::string line;
        while (process && process->ReadLine(line, std::chrono::milliseconds(1))) log += line + "\n";
        return log;
    }
    // Ends the server (as a crash would: its clients are not told).
    void Kill() {
        if (process && process->Pid() > 0) ::kill(process->Pid(), SIGKILL);
        process.reset();
    }
    // `ip -n <server namespace> <args>`.
    bool Server(const std::string& args) { return Run("ip -n " + server + " " + args); }

private:
    static std::string Quoted(const std::string& text) {
        std::string q = "'";
        for (char ch : text) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        return q + "'";
    }
    static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    NetNs& ns;
    std::string folder, server, why, log;
    bool serverCreated = false;
    bool ok = false;
    std::unique_ptr<PeerProcess> process;
};
