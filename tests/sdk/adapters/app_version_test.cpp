// The readers of the service application's "Info.plist", in both bridges: the browser phone bridge's
// and the VSF bridge's variant, over one table of property lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "sdk/adapters/browserphone/wbsf_helpers.h"
#include "sdk/adapters/vsf/vsf_app_version.h"
#include "tests/support/files.h"
#include "tests/support/temp_root.h"

namespace {

// Only the outer element's name varies with root, so a case can make the root wrong and leave the
// dictionary as it is.
std::string Plist(const std::string& dictionary, const std::string& root = "plist") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " version=\"1.0\">\n<dict>\n" + dictionary +
           "</dict>\n</" + root + ">\n";
}

const std::string kName = "<key>CFBundleExecutable</key><string>KOLTSDK</string>";
const std::string kVersion = "<key>CFBundleVersion</key><string>12.4.0</string>";

struct Case {
    std::string what;
    std::string text; // the file; a folder named "Info.plist" when empty
    // Each reader is asked for both keys. The expectations are kept apart because the two readers
    // differ when an empty key comes first.
    std::string browserName, browserVersion;
    std::string vsfName, vsfVersion;
};

TEST(AppVersionTest, BothReadersOverOneTable) {
    // Both readers match on an element's text and not on its name: a string reading
    // CFBundleVersion counts as the key, and the element after it supplies the 7. An array in
    // front of the version hides it from both, while the name before the array is still found.
    // Nothing found gives an empty string.
    const std::vector<Case> cases = {
        {"both keys before any other value", Plist(kName + kVersion + "<key>LSUIElement</key><true/>"), "KOLTSDK",
         "12.4.0", "KOLTSDK", "12.4.0"},
        {"an array before the version", Plist(kName + "<key>Docs</key><array/>" + kVersion), "KOLTSDK", "", "KOLTSDK",
         ""},
        {"a key followed by an empty string", Plist(kName + "<key>CFBundleVersion</key><string></string>"), "KOLTSDK",
         "", "KOLTSDK", ""},
        {"a key followed by true", Plist(kName + "<key>CFBundleVersion</key><true/>"), "KOLTSDK", "", "KOLTSDK", ""},
        // The browser's walk passes an element without text; the VSF walk ends there.
        {"an empty key first", Plist("<key></key>" + kName + kVersion), "KOLTSDK", "12.4.0", "", ""},
        {"a string value equal to the key", Plist("<key>X</key><string>CFBundleVersion</string><string>7</string>"), "",
         "7", "", "7"},
        {"a root that is not plist", Plist(kName + kVersion, "list"), "", "", "", ""},
        {"not XML", "CFBundleExecutable", "", "", "", ""},
        {"a folder named Info.plist", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case keeps a folder or file called Info.plist from getting in the
        // way of the next one.
        kolt_test::TempRoot folder;
        const std::string path = folder.path() + "/Info.plist";
        // In this case the path exists but is no file, and both readers still have to answer with
        // an empty string.
        if (c.text.empty())
            std::filesystem::create_directory(path);
        else
            kolt_test::WriteFile(path, c.text);
        EXPECT_EQ(kolt_sdk::wbsfhelpers::GetPlistValue(path, "CFBundleExecutable"), c.browserName);
        EXPECT_EQ(kolt_sdk::wbsfhelpers::GetPlistValue(path, "CFBundleVersion"), c.browserVersion);
        EXPECT_EQ(kolt_sdk::vsfbridge::GetPlistValue(path, "CFBundleExecutable"), c.vsfName);
        EXPECT_EQ(kolt_sdk::vsfbridge::GetPlistValue(path, "CFBundleVersion"), c.vsfVersion);
    }
}

TEST(AppVersionTest, OnlyTheBrowserReaderNamesAWrongRoot) {
    kolt_test::TempRoot folder;
    const std::string path = folder.path() + "/Info.plist";
    kolt_test::WriteFile(path, Plist(kName, "list"));
    // The returned value is left aside here; only the printed text counts. Google Test allows one
    // capture of stdout at a time, so each one is fetched before the next begins.
    testing::internal::CaptureStdout();
    kolt_sdk::wbsfhelpers::GetPlistValue(path, "CFBundleExecutable");
    // The text is compared exactly, with its trailing blank and without a line end.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RootElement is list ");
    testing::internal::CaptureStdout();
    kolt_sdk::vsfbridge::GetPlistValue(path, "CFBundleExecutable");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(AppVersionTest, OutsideABundleThereIsNoSystemInformation) {
    // The test program lies in the build tree: two levels up holds no "Info.plist".
    std::string name = "before", version = "before", fileVersion = "kept";
    // On failure the name and the version are emptied and the file version is left alone. The
    // starting texts are not empty, so that both effects show.
    EXPECT_FALSE(kolt_sdk::wbsfhelpers::GetSystemInformation(name, version, fileVersion));
    EXPECT_EQ(name, "");
    EXPECT_EQ(version, "");
    EXPECT_EQ(fileVersion, "kept");
    EXPECT_EQ(kolt_sdk::vsfbridge::getApplicationVersionFromPlist("CFBundleExecutable"), "");
}

} // namespace
