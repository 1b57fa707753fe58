#include "sdk/base/path_provider.h"

#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kolt_sdk::common_utils::CPathProvider;
using kolt_test::ScopedEnv;

TEST(PathProviderTest, RootFromEnvironment) {
    struct Case {
        std::optional<std::string> root, xdg, home;
        std::string expected;
    };
    const Case cases[] = {
        {"/srv/kolt", "/xdg", "/home/u", "/srv/kolt"},
        {"/srv/kolt///", std::nullopt, std::nullopt, "/srv/kolt"},
        {"", "/xdg", "/home/u", "/xdg/koltsdk"},                               // empty counts as unset
        {std::nullopt, "relative", "/home/u", "/home/u/.local/share/koltsdk"}, // only absolute XDG paths count
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/koltsdk"},
        {"/", "/xdg", "/home/u", ""},
    };
    for (const Case& c : cases) {
        ScopedEnv root("KOLTSDK_ROOT", c.root), xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
        EXPECT_EQ(CPathProvider::Root(), c.expected) << c.expected;
    }
    ScopedEnv root("KOLTSDK_ROOT", "/r");
    EXPECT_EQ(CPathProvider::Resolve("/Applications"), "/r/Applications");
    EXPECT_EQ(CPathProvider::Resolve("relative/x"), "relative/x");
}

TEST(PathProviderTest, ServiceDataFolderIsAnAbsoluteServicePath) {
    ScopedEnv root("KOLTSDK_ROOT", "/r");
    EXPECT_EQ(CPathProvider::Resolve(kolt_sdk::common_utils::SERVICE_DATA_FOLDER),
              "/r/Library/Application Support/KOLT/KOLTSDK/");
}

} // namespace
