#include "client/appplatform/appservice/appservice_socket.h"

#include <cstring>
#include <limits>
#include <string>

#include "client/core/json.h"
#include "client/core/version.h"

namespace {

// Messages to the manager are built in buffers of this size; their lengths stay below 65536.
constexpr size_t MESSAGE_BUFFER = 65536;

// The builder of one message to the manager: the document and the buffer it is written into.
struct OutMessage {
    std::unique_ptr<char[]> buffer{new char[MESSAGE_BUFFER]};
    std::unique_ptr<char[]> scratch{new char[MESSAGE_BUFFER]};
    std::unique_ptr<json_io> json{std::make_unique<json_io>(buffer.get())};
    uint16_t root = json->add_object(JSON_ID_NONE, nullptr);

    // The text, or empty when it did not fit.
    size_t Encode() { return json->encode(MESSAGE_BUFFER); }
};

const char* none_if_empty(const char* s) {
    return s && *s ? s : nullptr;
}

} // namespace

AppServiceSocket::AppServiceSocket(IIoMux* iomux, ISocketProvider* localProvider, UAppServiceSocket* user,
                                   AppServiceArgs* args)
    : iomux(iomux), localProvider(localProvider), user(user) {
    logFlags = args ? args->logFlags : 0;
    iomux->RegisterShutdownHandler(this);
    registered = true;
}

AppServiceSocket::~AppServiceSocket() {
    if (registered) iomux->UnregisterShutdownHandler(this);
    // The owner deletes the service after the loop ended; a manager socket still open then has
    // no user left to tell.
    delete socket;
}

void AppServiceSocket::Connect(const char* managerPath, const char* id) {
    if (socket || !managerPath) return;
    serviceId = id ? id : "";
    socket = localProvider->CreateSocket(iomux, this, this);
    socket->Connect(managerPath);
}

bool AppServiceSocket::Send(const char* text, size_t length) {
    if (!connected) return false;
    return SendFrame(text, length);
}

bool AppServiceSocket::SendFrame(const char* text, size_t length) {
    if (!socket || length > std::numeric_limits<uint32_t>::max()) return false;
    std::string frame(4 + length, '\0');
    const auto n = static_cast<uint32_t>(length);
    frame[0] = static_cast<char>(n >> 24);
    frame[1] = static_cast<char>(n >> 16);
    frame[2] = static_cast<char>(n >> 8);
    frame[3] = static_cast<char>(n);
    std::memcpy(frame.data() + 4, text, length);
    socket->Send(frame.data(), frame.size());
    return true;
}

void AppServiceSocket::SocketConnectComplete(ISocket*) {
    connected = true;
    SendInitConnection();
    ReadHeader();
    // a service that finished closing while the link was being made tells the manager at once
    if (closed && shutdownAsked) Complete();
}

void AppServiceSocket::SendInitConnection() {
    const char* id = CLIENT_VERSION;
    const char* build = CLIENT_BUILD;
    const char* label = "sr6 ";
    user->AppServiceVersion(id, build, label);
    std::vector<AppServiceApp> apps;
    user->AppServiceApps(apps);

    OutMessage m;
    json_io& json = *m.json;
    json.add_string(m.root, "mt", "AppServiceInitConnection");
    json.add_string(m.root, "appServiceID", serviceId.c_str());
    uint16_t version = json.add_object(m.root, "version");
    json.add_string(version, "id", id);
    json.add_string(version, "build", build);
    json.add_string(version, "label", label);
    uint16_t list = json.add_array(m.root, "apps");
    for (const AppServiceApp& app : apps) {
        uint16_t entry = json.add_object(list, nullptr);
        json.add_string(entry, "name", app.name.c_str());
        if (app.wsOnly) json.add_bool(entry, "wsOnly", true);
    }
    size_t n = m.Encode();
    if (n) Send(m.buffer.get(), n);
}

void AppServiceSocket::ReadHeader() {
    readingBody = false;
    socket->Recv(header, sizeof(header), false);
}

void AppServiceSocket::SocketRecvResult(ISocket* s, void* buffer, size_t length) {
    if (s != socket) return;
    if (!readingBody) {
        // The header state is kept apart from the body's: a 4-byte body is still a body.
        if (buffer != header || length != sizeof(header)) return ReadHeader();
        bodyLength = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) |
                     uint32_t(header[3]);
        if (bodyLength > MAX_MESSAGE) {
            LogWrite("AppServiceSocket::SocketRecvResult message of %u bytes refused, closing", bodyLength);
            socket->Shutdown();
            return;
        }
        if (bodyLength == 0) return ReadHeader();
        body.reset(new char[bodyLength + 1]);
        readingBody = true;
        socket->Recv(body.get(), bodyLength, false);
        return;
    }
    std::unique_ptr<char[]> text = std::move(body);
    size_t n = length < bodyLength ? length : bodyLength;
    text[n] = 0;
    // the next header is asked for first: a handler may shut the link down
    ReadHeader();
    HandleMessage(text.get(), n);
}

void AppServiceSocket::HandleMessage(char* text, size_t length) {
    auto json = std::make_unique<json_io>(text);
    if (!json->read()) {
        ILOG(this, LOG_APP, "AppServiceSocket::SocketRecvResult unreadable message of %zu bytes ignored", length);
        return;
    }
    const json_io& j = *json;
    const char* mt = j.get_string(0, "mt");
    if (!mt) return;
    // only the type: the messages carry passwords and the certificate's key
    ILOG(this, LOG_APP, "AppServiceSocket::SocketRecvResult %s", mt);
    if (!std::strcmp(mt, "AppServiceStop")) {
        iomux->Shutdown();
    } else if (!std::strcmp(mt, "SetServiceLogging")) {
        bool present = false;
        uint64_t flags = j.get_ulong64(0, "logFlags");
        bool disableHexdumps = j.get_bool(0, "disableHexdumps", &present);
        if (present && debug) debug->SetHexdumps(!disableHexdumps);
        uint64_t size = j.get_ulong64(0, "logSize", &present);
        if (present && size && debug)
            debug->SetLogSize(size > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                                          : static_cast<unsigned>(size));
        logFlags = flags;
        user->AppSetLogFlags(nullptr, nullptr, flags);
    } else if (!std::strcmp(mt, "SetInstanceLogFlags")) {
        user->AppSetLogFlags(j.get_string(0, "appName"), j.get_string(0, "appDomain"), j.get_ulong64(0, "logFlags"));
    } else if (!std::strcmp(mt, "SetCertificate")) {
        user->SetCertificate(j.get_string(0, "cert"));
    } else if (!std::strcmp(mt, "LogFilesDeleted")) {
        if (debug) debug->LogFilesDeleted();
    } else if (!std::strcmp(mt, "AppPlatformDns")) {
        user->AppPlatformDns(j.get_string(0, "dns"));
    } else if (!std::strcmp(mt, "AppPlatformTz")) {
        user->AppPlatformTz(j.get_string(0, "tz"));
        user->TimeZone(j.get_string(0, "timeZone"));
    } else if (!std::strcmp(mt, "AppDomain")) {
        user->AppDomain(j.get_string(0, "appName"), j.get_string(0, "appDomain"), j.get_string(0, "domain"),
                        j.get_string(0, "pwd"));
    } else if (!std::strcmp(mt, "AppStart")) {
        uint16_t instance = j.get_object(0, "instance");
        if (instance != JSON_ID_NONE) HandleStart(*json, instance);
    } else if (!std::strcmp(mt, "AppStop")) {
        uint16_t instance = j.get_object(0, "instance");
        if (instance != JSON_ID_NONE)
            user->AppStop(j.get_string(instance, "appName"), j.get_string(instance, "appDomain"));
    } else if (!std::strcmp(mt, "SetLogging")) {
        if (debug) debug->SetLogging(j.get_bool(0, "enable"));
    } else if (!std::strcmp(mt, "SetAppPassword")) {
        user->SetAppPassword(j.get_string(0, "appName"), j.get_string(0, "appDomain"), j.get_string(0, "appPassword"));
    } else if (!std::strcmp(mt, "SetTlsProfile")) {
        const char* p = j.get_string(0, "tlsProfile");
        user->UpdateTlsProfile(p && !std::strcmp(p, "fast") ? 0 : p && !std::strcmp(p, "strict") ? 2 : 1);
    }
}

void AppServiceSocket::HandleStart(json_io& j, uint16_t instance) {
    AppStartInfo info;
    info.appName = none_if_empty(j.get_string(instance, "appName"));
    info.appDomain = none_if_empty(j.get_string(instance, "appDomain"));
    info.appPassword = j.get_string(instance, "appPassword");
    info.webserver = j.get_string(instance, "webserver");
    info.webserverPath = j.get_string(instance, "webserverPath");
    info.dbHost = j.get_string(instance, "dbHost");
    info.dbName = j.get_string(instance, "dbName");
    info.dbUser = j.get_string(instance, "dbUser");
    info.dbPassword = j.get_string(instance, "dbPassword");
    info.workingPath = j.get_string(instance, "workingPath");
    info.logFlags = j.get_ulong64(instance, "logFlags");
    // an instance is keyed by both: a start without them names nothing that could be stopped
    if (!info.appName || !info.appDomain) {
        LogWrite("AppServiceSocket::AppStart without appName or appDomain ignored");
        return;
    }
    user->AppStart(info);
}

void AppServiceSocket::SocketShutdown(ISocket* s, socket_shutdown_reason_t) {
    connected = false;
    readingBody = false;
    body.reset();
    if (s == socket) socket = nullptr;
    delete s;
    if (closed && shutdownAsked) {
        // the manager has taken the close complete (or is gone): the loop may end
        Complete();
        return;
    }
    // A service lives only as long as its manager.
    iomux->Shutdown();
}

void AppServiceSocket::Shutdown() {
    shutdownAsked = true;
    if (closed) {
        Complete();
        return;
    }
    if (!closing) {
        closing = true;
        user->AppServiceShutdown();
    }
}

void AppServiceSocket::ShutdownTimeout() {
    LogWrite("AppServiceSocket::ShutdownTimeout %s %s %s %d %d %d", serviceId.c_str(), GetAppName(), GetAppDomain(),
             closed ? 0 : 1, connected ? 1 : 0, socket ? 1 : 0);
    if (!closed) user->AppServiceShutdownTimeout();
}

void AppServiceSocket::TryClose() {
    if (closed) return;
    closed = true;
    if (shutdownAsked) Complete();
}

void AppServiceSocket::Complete() {
    if (connected && socket) {
        // The manager ends the service once it has this; its closing the link ends the loop.
        connected = false;
        OutMessage m;
        m.json->add_string(m.root, "mt", "AppServiceCloseComplete");
        m.json->add_string(m.root, "appServiceID", serviceId.c_str());
        SendFrame(m.buffer.get(), m.Encode());
        return;
    }
    if (socket) return; // the close complete is out; the manager closes the link
    if (registered) {
        registered = false;
        iomux->UnregisterShutdownHandler(this);
    }
}
