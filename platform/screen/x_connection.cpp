#include "platform/screen/x_connection.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <mutex>
#include <set>

namespace screen {

namespace {

std::mutex ownMutex;
std::multiset<Display*> own; // a freed address may come back with the next connection
XIOErrorHandler previousHandler = nullptr;

// Called for a broken connection before its exit handler, which decides what happens to the
// program. Connections of others (a toolkit's) keep the handler installed before ours.
int OnIoError(Display* display) {
    bool ours;
    {
        std::lock_guard<std::mutex> lock(ownMutex);
        ours = own.count(display) != 0;
    }
    // the previous handler may end the program: not with the lock held
    if (!ours && previousHandler) return previousHandler(display);
    return 0;
}

} // namespace

std::unique_ptr<XConnection> XConnection::Open(const char* displayName) {
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = XSetIOErrorHandler(OnIoError); });
    std::unique_ptr<XConnection> connection(new XConnection);
    connection->display = XOpenDisplay(displayName);
    if (!connection->display) return nullptr;
    {
        std::lock_guard<std::mutex> lock(ownMutex);
        own.insert(connection->display);
    }
    XSetIOErrorExitHandler(connection->display, &XConnection::OnLost, connection.get());
    return connection;
}

XConnection::~XConnection() {
    if (!display) return;
    // closing a broken connection meets the break again: still ours then
    XCloseDisplay(display);
    std::lock_guard<std::mutex> lock(ownMutex);
    own.erase(own.find(display));
}

void XConnection::OnLost(Display* display, void* connection) {
    auto* c = static_cast<XConnection*>(connection);
    // each request on the broken connection comes here again
    if (!c->lost.exchange(true)) std::fprintf(stderr, "X: the connection to %s broke\n", DisplayString(display));
}

} // namespace screen
