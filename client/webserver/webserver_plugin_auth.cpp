/*
 * Carries path credentials and password requests between a service and the webserver. A path gets
 * either a fixed user and password or dynamic mode; both setters end in one sender, and the
 * webserver's answer is reported to the plug-in's own user. A password request goes instead to the
 * user of the registered path, who replies through RequestUserPasswordResult() with the same
 * connection id. Frames leave only while the connection is in the header or body state.
 */
#include <cstring>

#include "client/core/debug.h"
#include "client/webserver/webserver_message.h"
#include "client/webserver/webserver_plugin_internal.h"

namespace {

// Keeps the low 32 bits of a pointer to fit %08x in traces: 0x7f12a4c01230 prints as a4c01230.
// Different objects can share a value, so it serves as a label, not as a key.
unsigned tid(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

// Default for users that expect no password requests; a user whose HTTP paths can receive them
// must override it, or the assertion is raised.
void UWebserverPlugin::WebserverPluginRequestUserPassword(IWebserverPlugin*, uint32_t, const char*, const char*,
                                                          const char*, const char*) {
    RAISE_ASSERT("UWebserverPlugin::WebserverPluginRequestUserPassword() not implemented!");
}

void WebserverPlugin::SetPathAuthentication(const char* path, const char* authUser, const char* authPassword) {
    SendAuthConfig(path, authUser, authPassword, false);
}

void WebserverPlugin::SetPathDynamicAuthentication(const char* path, bool on) {
    SendAuthConfig(path, nullptr, nullptr, on);
}

void WebserverPlugin::SendAuthConfig(const char* path, const char* authUser, const char* authPassword, bool dynamic) {
    // The password is never traced.
    ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(%08x)::SetPathAuthentication(): path '%s', user '%s', dynamic %d",
         tid(this), path ? path : "", authUser ? authUser : "", dynamic ? 1 : 0);
    // The trace above appears even when nothing is sent. In other states the setting is not kept
    // for a later connection.
    if (state != STATE_HEADER && state != STATE_BODY) return;
    std::string fullPath = FullPath(path);
    ExtendedHeader header(log, protocolVersion);
    header.SetPathToRegister(fullPath.c_str());
    // Dynamic mode carries no credentials. Otherwise a null user goes with a null password, while
    // user "bob" with a null password is sent with "".
    if (dynamic)
        header.SetDynamicAuthentication(true);
    else
        header.SetAuthInfos(authUser, authUser ? (authPassword ? authPassword : "") : nullptr);
    header.Encode(WS_PLUGIN_CONNECTION_ID, nullptr);
    SendFrame("WebserverPlugin", WS_PLUGIN_CONNECTION_ID, WSM_SET_AUTH_CONFIG, 0, header.Encoded(),
              header.EncodedSize());
}

void WebserverPlugin::HandleAuthConfigResult(uint32_t result, const uint8_t* body, size_t length) {
    ExtendedHeader header(log, protocolVersion);
    if (!body || !header.Decode(WS_PLUGIN_CONNECTION_ID, body, static_cast<uint32_t>(length))) return;
    // The path ends at its first zero byte or at its stated length, whichever comes first, so text
    // without a terminator is not read past its end.
    std::string full = header.pathToRegister.text
                           ? std::string(header.pathToRegister.text,
                                         strnlen(header.pathToRegister.text, header.pathToRegister.length))
                           : std::string();
    const char* relative = RelativePath(full.c_str());
    user->WebserverPluginSetAuthConfigResult(this, *relative ? relative : "/", result);
}

void WebserverPlugin::HandleRequestUserPassword(uint32_t connectionId, const WebserverRequestItems& items) {
    WSRegisteredPath* path = items.registeredPath ? FindPath(httpPaths, items.registeredPath) : nullptr;
    if (!path) {
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "WebserverPlugin::SocketRecvResult(): password request for not registered path %s",
             items.registeredPath ? items.registeredPath : "");
        // No user exists to ask here, so the request is answered at once with null credentials.
        RequestUserPasswordResult(connectionId, nullptr, nullptr);
        return;
    }
    const char* relative = RelativePath(items.registeredPath);
    ILOG(log, LOG_WEBSOCKET_CLIENT,
         "WebserverPlugin(%08x,%08x)::WebserverPluginRequestUserPassword(): connection %u, resourceName = '%s', "
         "registeredPathForRequest = '%s', user = '%s'",
         tid(this), tid(path->user), connectionId, items.requestPath ? items.requestPath : "", relative,
         items.authUser ? items.authUser : "");
    path->user->WebserverPluginRequestUserPassword(this, connectionId, items.requestPath ? items.requestPath : "",
                                                   relative, items.host ? items.host : "",
                                                   items.authUser ? items.authUser : "");
}

void WebserverPlugin::RequestUserPasswordResult(uint32_t connectionId, const char* authUser,
                                                const char* authPassword) {
    ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(%08x)::RequestUserPasswordResult(): connection %u, user '%s'",
         tid(this), connectionId, authUser ? authUser : "");
    if (state != STATE_HEADER && state != STATE_BODY) return;
    ExtendedHeader header(log, protocolVersion);
    header.SetAuthInfos(authUser, authUser ? (authPassword ? authPassword : "") : nullptr);
    header.Encode(connectionId, nullptr);
    SendFrame("WebserverPlugin", connectionId, WSM_REQUEST_USER_PASSWORD_RESULT, 0, header.Encoded(),
              header.EncodedSize());
}
