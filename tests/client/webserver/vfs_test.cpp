/*
 * Checks how a webserver maps URL paths to the plug-in connections that registered them, without
 * any network traffic. The fixture builds a server over a provider that returns no sockets and
 * asks it for two data sources, a and b. The tests then put paths into the server's path tree with
 * Register and read them back with Lookup, comparing result codes and entry owners.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/webserver/webserver.h"
#include "client/webserver/webserver_internal.h"

namespace {

struct NoProvider : public ISocketProvider {
    ISocketContext* CreateSocketContext(IInstanceLog*) override { return nullptr; }
    ISocket* CreateSocket(IIoMux*, USocket*, IInstanceLog*, bool, ISocketContext*) override { return nullptr; }
    ISocket* AllocateSocket(IIoMux*, USocket*, IInstanceLog*) override { return nullptr; }
};

// The path tree of a webserver that is never started; two plug-in connections without sockets.
class Vfs : public ::testing::Test {
protected:
    void SetUp() override {
        iomux.reset(IIoMux::Create(0));
        server = std::make_unique<Webserver>(iomux.get(), &none, &none, &none, &args);
        a = server->NewDataSource();
        b = server->NewDataSource();
    }
    void TearDown() override {
        // A test that removes a source itself must set its pointer to null, or it would be removed
        // a second time here. Sources are removed through the server, so it goes last.
        if (a) server->RemoveDataSource(a);
        if (b) server->RemoveDataSource(b);
        server.reset();
    }
    int Register(HTTPDataSource* ds, HTTPRegisteredPath& path, bool websocket = false) {
        HTTPVfsEntry* entry = nullptr;
        int result = server->RegisterToVFS(ds, &path, websocket, &entry);
        // The kind is noted only after a result of 0, and with |= so that registering pa for HTTP
        // and then for websocket keeps the first kind.
        if (result == 0) path.flags |= websocket ? PATH_KIND_WEBSOCKET : PATH_KIND_HTTP;
        return result;
    }
    HTTPVfsEntry* Lookup(const std::string& path) {
        HTTPRegisteredPath* rp = nullptr;
        return server->GetVfsEntryForPath(path.c_str(), &rp);
    }

    // The server gets pointers to none, args and the loop, so they are declared before it and
    // destroyed after it.
    NoProvider none;
    AppServiceArgs args;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<Webserver> server;
    HTTPDataSource* a = nullptr;
    HTTPDataSource* b = nullptr;
};

TEST_F(Vfs, Registrations) {
    HTTPRegisteredPath root("/"), relative("x"), pa("/a"), pab("/a/b"), pa2("/a");
    // Result 1 rejects the path itself, here the bare root or a missing leading slash; 2 means
    // that the place is taken.
    EXPECT_EQ(Register(a, root), 1);
    EXPECT_EQ(Register(a, relative), 1);
    EXPECT_EQ(Register(a, pa), 0);
    EXPECT_EQ(Register(b, pab), 2); // the component a is A's
    EXPECT_EQ(Register(b, pa2), 2);
    EXPECT_EQ(Register(a, pa), 2);       // the same kind twice
    EXPECT_EQ(Register(a, pa, true), 0); // HTTP, then websocket
}

TEST_F(Vfs, Lookups) {
    HTTPRegisteredPath client("/client");
    ASSERT_EQ(Register(a, client), 0);
    HTTPVfsEntry* entry = Lookup("/client");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->dataSource, a);
    EXPECT_EQ(Lookup("/client?x=1"), entry);
    EXPECT_EQ(Lookup("//client"), entry);
    // A longer path falls back to the nearest registered entry above it, but /other below does not
    // fall back to the ownerless root.
    EXPECT_EQ(Lookup("/client/deeper/still"), entry);
    HTTPVfsEntry* root = Lookup("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->dataSource, nullptr);
    EXPECT_EQ(Lookup("/other"), nullptr);
    EXPECT_EQ(Lookup("client"), nullptr);
    // 8192 bytes before the query are looked up, 8193 are not
    std::string longest = "/client/" + std::string(8192 - 8, 'c');
    // "/client/" is 8 bytes, so 8184 times c makes 8192; the 101 bytes from the question mark on
    // do not count.
    EXPECT_EQ(Lookup(longest + "?" + std::string(100, 'q')), entry);
    EXPECT_EQ(Lookup(longest + "c?q"), nullptr);
}

TEST_F(Vfs, LeavingPluginKeepsAnotherPluginsPathBelow) {
    HTTPRegisteredPath cd("/c/d"), c("/c");
    ASSERT_EQ(Register(b, cd), 0);
    ASSERT_EQ(Register(a, c), 0); // takes the intermediate entry
    server->RemoveDataSource(a);
    a = nullptr;
    HTTPVfsEntry* entry = Lookup("/c/d/e");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->dataSource, b);
    // The entry stays because d hangs below it, but it has lost its owner.
    EXPECT_EQ(Lookup("/c")->dataSource, nullptr);
    server->RemoveDataSource(b);
    b = nullptr;
    EXPECT_EQ(Lookup("/c"), nullptr); // nothing left below the root
}

} // namespace
