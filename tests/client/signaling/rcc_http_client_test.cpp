// The announcement download of remote call control against Python's http.server on loopback: only a
// complete 2xx body becomes the sound file; error pages, cut bodies, other schemes and an ended
// download leave nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/service/tlssocket.h"
#include "client/signaling/signaling_rcc_http_client.h"
#include "tests/client/signaling/signaling_testbed.h"
#include "tests/support/peer_process.h"
#include "tests/support/tls_test_util.h"

namespace {

std::string pattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i++) out[i] = static_cast<char>((i * 7) % 251);
    return out;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The session's side: records the report and deletes the client in it, as the session does.
struct RecordingSession : USignalingRccSessionHttpClient {
    void SignalingRccSessionHttpClientClosed(SignalingRccSessionHttpClient* c, bool success) override {
        EXPECT_EQ(c, client.get());
        reports++;
        succeeded = success;
        client.reset();
    }
    std::unique_ptr<SignalingRccSessionHttpClient> client;
    int reports = 0;
    bool succeeded = false;
};

class RccSoundDownload : public SignalingTestbed {
protected:
    void MakeTls() override {
        pki = &TestPki::Get(); // the trust file is set before the first TLS provider exists
        tls.reset(CreateTLSSocketProvider(tcp.get()));
    }

    void SetUp() override {
        SignalingTestbed::SetUp();
        // blanks and '#' in the folder: the file URL must still name it
        folder = dataDir + "/data #1";
        std::filesystem::create_directories(folder);
        signaling->SetDataPath(folder.c_str());
        server = std::make_unique<kolt_test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", ANNOUNCEMENT_SERVER_SCRIPT});
        std::string line = server->WaitFor("PORT ");
        ASSERT_FALSE(line.empty());
        port = std::stoi(line.substr(5));
    }

    std::string Url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port) + target; }
    std::string Sound() const { return folder + "/" + rcc_sound::FILE_NAME; }
    std::string Partial() const { return Sound() + SignalingRccSessionHttpClient::PARTIAL_SUFFIX; }

    // Downloads url on the loop and waits for the report; the session's verdict.
    bool Download(RecordingSession& session, const std::string& url) {
        OnLoop([&] {
            session.client = std::make_unique<SignalingRccSessionHttpClient>(signaling, &session, url.c_str());
        });
        EXPECT_TRUE(Await([&] { return session.reports > 0; })) << url;
        return session.succeeded;
    }

    std::string folder;
    std::unique_ptr<kolt_test::PeerProcess> server;
    int port = 0;
    TestPki* pki = nullptr;
};

TEST_F(RccSoundDownload, OnlyAWhole2xxBodyBecomesTheSound) {
    struct Case {
        const char* name;
        std::string url;
        bool success;
        std::string content; // of the sound file on success
    };
    const std::string sound = pattern(200000);
    const Case cases[] = {
        {"a file over several blocks", Url("/sound.mp3"), true, sound},
        {"a chunked body", Url("/chunked"), true, sound},
        {"the query is kept", Url("/echo?name=a%20b&x=1"), true, "/echo?name=a%20b&x=1"},
        {"a redirect's own body is not written", Url("/moved"), true, sound},
        {"an error page is no sound", Url("/missing"), false, ""},
        {"a cut body", Url("/cut"), false, ""},
        {"another scheme", "ftp://127.0.0.1:" + std::to_string(port) + "/sound.mp3", false, ""},
        {"a URL without a path", "http://127.0.0.1:" + std::to_string(port), false, ""},
        {"a server that is not there", "http://127.0.0.1:1/sound.mp3", false, ""},
    };
    std::vector<bool> results;
    Play([&] {
        for (const Case& k : cases) {
            RecordingSession session;
            results.push_back(Download(session, k.url));
            EXPECT_EQ(session.reports, 1) << k.name;
            // a sound that is in place is played whatever the next URL: each case starts without
            OnLoop([&] {
                if (k.success) {
                    std::optional<std::string> got = read_file(Sound());
                    EXPECT_TRUE(got == k.content) << k.name << ": " << (got ? got->size() : 0) << " bytes";
                    std::filesystem::remove(Sound());
                }
            });
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_LT(i, results.size());
        EXPECT_EQ(results[i], cases[i].success);
    }
    // nothing is left: no sound of a failed download, no temporary file
    EXPECT_FALSE(std::filesystem::exists(Sound()));
    EXPECT_FALSE(std::filesystem::exists(Partial()));
    // the request went out with the query; the other scheme and the path-less URL asked for nothing
    server->Stop();
    std::vector<std::string> gets;
    for (const std::string& l : server->AllLines())
        if (l.compare(0, 4, "GET ") == 0) gets.push_back(l.substr(4));
    EXPECT_EQ(gets, (std::vector<std::string>{"/sound.mp3", "/chunked", "/echo?name=a%20b&x=1", "/moved", "/sound.mp3",
                                              "/missing", "/cut"}));
}

TEST_F(RccSoundDownload, HttpsToo) {
    TestPki::Leaf leaf = pki->Issue("announcements", "DNS:localhost,IP:127.0.0.1");
    kolt_test::PeerProcess tlsServer(std::vector<std::string>{"/usr/bin/python3", ANNOUNCEMENT_SERVER_SCRIPT, "--cert",
                                                              leaf.certFile, "--key", leaf.keyFile});
    std::string line = tlsServer.WaitFor("PORT ");
    ASSERT_FALSE(line.empty());
    RecordingSession session;
    bool success = false;
    Play([&] { success = Download(session, "https://127.0.0.1:" + line.substr(5) + "/sound.mp3"); });
    EXPECT_TRUE(success);
    std::optional<std::string> got = read_file(Sound());
    EXPECT_TRUE(got == pattern(200000)) << (got ? got->size() : 0) << " bytes";
}

TEST_F(RccSoundDownload, EndedMidDownloadLeavesNoFile) {
    RecordingSession session;
    bool partialWhileRunning = false, soundWhileRunning = true;
    Play([&] {
        OnLoop([&] {
            session.client = std::make_unique<SignalingRccSessionHttpClient>(signaling, &session, Url("/hold").c_str());
        });
        ASSERT_FALSE(server->WaitFor("HELD").empty());
        // the first block is written under the temporary name; the sound's name stays free
        ASSERT_TRUE(Await([&] {
            std::error_code e;
            return std::filesystem::file_size(Partial(), e) >= 65536;
        }));
        OnLoop([&] {
            partialWhileRunning = std::filesystem::exists(Partial());
            soundWhileRunning = std::filesystem::exists(Sound());
            session.client->Close();
        });
        ASSERT_TRUE(Await([&] { return session.reports > 0; }));
        EXPECT_FALSE(server->WaitFor("CLIENT CLOSED").empty());
    });
    EXPECT_TRUE(partialWhileRunning);
    EXPECT_FALSE(soundWhileRunning);
    EXPECT_EQ(session.reports, 1);
    EXPECT_FALSE(session.succeeded);
    EXPECT_FALSE(std::filesystem::exists(Sound()));
    EXPECT_FALSE(std::filesystem::exists(Partial()));
}

TEST_F(RccSoundDownload, SoundPathIsRefusedRatherThanCutAndItsUrlIsEncoded) {
    EXPECT_EQ(rcc_sound::SoundPath(signaling), std::optional<std::string>(Sound()));
    EXPECT_EQ(rcc_sound::FileUrl(Sound()), "file://" + dataDir + "/data%20%231/webaccess.entrance.mp3");
    EXPECT_EQ(rcc_sound::FileUrl("/a/100%?x~_.-"), "file:///a/100%25%3Fx~_.-");
    EXPECT_EQ(rcc_sound::FileUrl("/\xc3\xa9"), "file:///%C3%A9");

    // a folder whose sound path fills 4095 bytes still fits with its terminator; one more is refused
    const size_t name = std::strlen(rcc_sound::FILE_NAME) + 1;
    std::string fits = "/" + std::string(rcc_sound::MAX_PATH - 1 - name - 1, 'f');
    signaling->SetDataPath(fits.c_str());
    ASSERT_TRUE(rcc_sound::SoundPath(signaling));
    EXPECT_EQ(rcc_sound::SoundPath(signaling)->size(), rcc_sound::MAX_PATH - 1);
    std::string tooLong = fits + "g";
    signaling->SetDataPath(tooLong.c_str());
    EXPECT_FALSE(rcc_sound::SoundPath(signaling));
    // the folder's own trailing '/' is not doubled
    signaling->SetDataPath((folder + "/").c_str());
    EXPECT_EQ(rcc_sound::SoundPath(signaling), std::optional<std::string>(Sound()));

    // a download into the refused path asks the server for nothing and reports a failure
    signaling->SetDataPath(tooLong.c_str());
    RecordingSession session;
    bool success = true;
    Play([&] { success = Download(session, Url("/sound.mp3")); });
    EXPECT_FALSE(success);
    EXPECT_EQ(session.reports, 1);
    server->Stop();
    for (const std::string& l : server->AllLines()) EXPECT_NE(l.compare(0, 4, "GET "), 0) << l;
}

} // namespace
