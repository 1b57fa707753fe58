// What a media websocket session of the "/medialib" service makes of the web UI's messages, through
// a websocket the target drives and media sessions it completes: after a real login every line of
// the input is one text message (a line starting with "#" one binary message). After each message
// every media session the connections made is answered: its local description (twelve candidates,
// loopback among them), its connect, its close, one RTP packet and a problem report. At the end the
// websocket closes and the service goes down; nothing may outlive it.
//
// Input: a byte choosing the path ("/audio", "/video", "/appsharing", a container path), then lines.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/app/client_media_options.h"
#include "client/appplatform/app_crypto.h"
#include "client/audio/silent_audio.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/medialib/app_client_media_service.h"
#include "fuzz/fuzz_websocket.h"
#include "tests/support/call_media_fakes.h"

namespace {

using Websocket = fuzz_support::FuzzWebsocket;

std::string field(const std::string& text, const char* name) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    auto json = std::make_unique<json_io>(copy.data());
    if (!json->read()) return "";
    const char* v = json->get_string(0, name);
    return v ? v : "";
}

// Every media session answers what it was asked.
void answer(ScriptedProvider& provider, std::vector<ScriptedMedia*>& completed) {
    for (ScriptedMedia* m : std::vector<ScriptedMedia*>(provider.live)) {
        bool done = false;
        for (ScriptedMedia* c : completed) done = done || c == m;
        if (m->closeAsked) {
            std::erase(completed, m);
            m->CloseDone(); // the connection deletes it
            continue;
        }
        if (m->initialized && !done) {
            completed.push_back(m);
            MediaConfig local = m->Description(12);
            local.ice->candidates[3].address = "127.0.0.1";
            local.ice->candidates[5].type = ICE_CANDIDATE_RELAY;
            local.ice->candidates[6].type = ICE_CANDIDATE_SRFLX;
            m->Complete(local);
        }
        if (!m->connects.empty()) {
            m->connects.clear();
            m->ConnectDone();
        }
        m->Rtp();
        m->Event(MEDIA_EVENT_ERROR, MEDIA_CODE_NO_DATA, "no data");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (debug) debug->SetLogging(false);
    if (size < 1) return 0;
    static const char* const paths[] = {"/audio", "/video", "/appsharing", "/appsharing/box/x"};
    const char* path = paths[data[0] % 4];
    // One loop for the process, never deleted: a sharing channel's remote-input worker may still post
    // to it after the input's service is gone, up to the process's exit (its loop, never run here,
    // would have ended it).
    static const std::unique_ptr<IIoMux>& mux = *new std::unique_ptr<IIoMux>(IIoMux::Create(0));
    ScriptedProvider provider;
    ClientMediaOptions options;
    options.noPlatformAudio = true;
    std::vector<ScriptedMedia*> completed;
    {
        MediaLibSettings s;
        s.iomux = mux.get();
        s.password = "secret";
        s.options = &options;
        s.provider = &provider;
        s.certificate = "none"; // no key to make; DTLS is not reached
        s.logFlags = LOG_MEDIA; // the masked message trace runs too
        s.audio = std::make_unique<SilentAudioIo>(mux.get());
        AppClientMediaService service(std::move(s));
        service.WebserverPluginWebsocketListenResult(nullptr, path, "/medialib", "h");
        AppClientMediaSession* session = service.Sessions().front();
        if (!session) std::abort();
        auto* ws = new Websocket(session);
        session->WebsocketAcceptComplete(ws);
        ws->Deliver("{\"mt\":\"AppChallenge\"}", true);
        std::string challenge = field(ws->last, "challenge");
        AppLoginFields f{"a", "d", "s", "g", "n", nullptr};
        char digest[APP_HEX_DIGEST_SIZE];
        app_login_digest(f, challenge.c_str(), "secret", digest);
        ws->Answer();
        ws->Deliver(std::string("{\"mt\":\"AppLogin\",\"app\":\"a\",\"domain\":\"d\",\"sip\":\"s\",\"guid\":\"g\","
                                "\"dn\":\"n\",\"digest\":\"") +
                        digest + "\"}",
                    true);
        if (!session->Connected()) std::abort();
        std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
        for (size_t at = 0; at < input.size();) {
            size_t end = input.find('\n', at);
            if (end == std::string::npos) end = input.size();
            std::string line = input.substr(at, end - at);
            at = end + 1;
            ws->Answer();
            if (!line.empty() && line[0] == '#')
                ws->Deliver(line.substr(1), false);
            else
                ws->Deliver(line, true);
            answer(provider, completed);
        }
        ws->Answer();
        session->WebsocketCloseComplete(ws, 0); // deletes the websocket; the connections close
        answer(provider, completed);
        answer(provider, completed);
    }
    if (!provider.live.empty()) std::abort();
    return 0;
}
