#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "client/app/localcert.h"
#include "client/app/startpage.h"
#include "client/core/debug.h"
#include "client/service/ssl.h"
#include "tests/support/files.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"

namespace {

unsigned mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(LocalCertificate, CreatedOncePerYearPrivateInAPrivateFolder) {
    TempFolder temp;
    std::string dataDir = temp.path + "/data";
    TestInstanceLog log;
    std::string pem = load_or_create_local_certificate(dataDir, 2031, GetSSLProvider(), &log);
    ASSERT_NE(pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_NE(pem.find("PRIVATE KEY-----"), std::string::npos);
    std::string file = dataDir + "/cert2031.pem";
    EXPECT_EQ(kolt_test::ReadFile(file), pem);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(dataDir), 0700u);
    // A second start reads the file; another year makes a new one and keeps the old.
    EXPECT_EQ(load_or_create_local_certificate(dataDir, 2031, GetSSLProvider(), &log), pem);
    std::string next = load_or_create_local_certificate(dataDir, 2032, GetSSLProvider(), &log);
    EXPECT_NE(next, pem);
    EXPECT_EQ(kolt_test::FolderEntries(dataDir), (std::vector<std::string>{"cert2031.pem", "cert2032.pem"}));
}

TEST(LocalCertificate, OpenFolderAndKeyFileOfAnOlderRunAreMadePrivate) {
    TempFolder temp;
    TestInstanceLog log;
    ASSERT_EQ(chmod(temp.path.c_str(), 0755), 0);
    std::string file = temp.path + "/cert2031.pem";
    kolt_test::WriteFile(file, "-----BEGIN CERTIFICATE-----\nx\n");
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(load_or_create_local_certificate(temp.path, 2031, GetSSLProvider(), &log),
              "-----BEGIN CERTIFICATE-----\nx\n");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(temp.path), 0700u);
}

TEST(LocalCertificate, AnEmptyFileIsReplacedByANewCertificate) {
    TempFolder temp;
    TestInstanceLog log;
    std::string file = temp.path + "/cert2031.pem";
    kolt_test::WriteFile(file, "");
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    std::string pem = load_or_create_local_certificate(temp.path, 2031, GetSSLProvider(), &log);
    EXPECT_NE(pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_EQ(kolt_test::ReadFile(file), pem);
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST(StartPage, AddressCarriesVersionBuildAndTheEncodedPassword) {
    StartPage page;
    page.addresses.host = "127.0.0.1";
    page.addresses.httpPort = 10008;
    page.addresses.httpsPort = 10009;
    page.servicePassword = "a!b_c d";
    EXPECT_EQ(page.Address(), "http://127.0.0.1:10008/client/start.htm?launcherVersion=16r1&launcherBuild=1611053"
                              "&apirelay=ws%3A%2F%2F127.0.0.1%3A10008%2Fapirelay%2Fclient&servicePwd=a%21b_c+d");
    EXPECT_EQ(page.AddressWithoutQuery(), "http://127.0.0.1:10008/client/start.htm");
    page.addresses.https = true;
    page.portsChanged = true;
    page.server = "pbx.example/x";
    EXPECT_EQ(page.Address(), "https://127.0.0.1:10009/client/start.htm?launcherVersion=16r1&launcherBuild=1611053"
                              "&apirelay=wss%3A%2F%2F127.0.0.1%3A10009%2Fapirelay%2Fclient"
                              "&servicePwd=a%21b_c+d&portsChanged=true&server=pbx.example%2Fx");
}

TEST(StartPage, FileIsPrivateAlsoWhenAnOlderOneWasNot) {
    TempFolder temp;
    std::string path = temp.path + "/" + START_PAGE_FILE;
    kolt_test::WriteFile(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(write_start_page_file(temp.path, "http://x/?servicePwd=s"), path);
    EXPECT_EQ(kolt_test::ReadFile(path), "http://x/?servicePwd=s\n");
    EXPECT_EQ(mode_of(path), 0600u);
}

} // namespace
