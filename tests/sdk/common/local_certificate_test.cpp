// The per-install TLS material.

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/common/local_certificate.h"
#include "tests/support/temp_root.h"

namespace {

using kolt_sdk::common_utils::EnsureLocalCertificate;

// A file that cannot be opened reads as an empty string rather than an error, so the tests first
// assert that the call meant to write it succeeded.
std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LocalCertificateTest, MadeWhenMissingForTheLoopbackAddress) {
    kolt_test::TempRoot root;
    // The trailing slash is deliberate: here file names are appended directly, while the other
    // tests pass a folder without one.
    const std::string folder = root.path() + "/data/cert/";
    std::string error;
    ASSERT_TRUE(EnsureLocalCertificate(folder, error)) << error;

    struct stat st {};
    // st_mode also carries the file type bits, so the mask 0777 keeps only the permissions: owner
    // alone for the folder, and no execute bit on the key.
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder + "local.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The deleter closes the file even when a later ASSERT returns early from the test, and
    // unique_ptr does not call it for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen((folder + "local.crt").c_str(), "r"), &std::fclose);
    ASSERT_NE(file, nullptr);
    std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.2", 0), 0);
    std::unique_ptr<FILE, int (*)(FILE*)> keyFile(std::fopen((folder + "local.key").c_str(), "r"), &std::fclose);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr),
                                                       &EVP_PKEY_free);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
}

TEST(LocalCertificateTest, ExistingMaterialIsKeptAndEachInstallGetsItsOwnKey) {
    kolt_test::TempRoot root;
    std::string error;
    ASSERT_TRUE(EnsureLocalCertificate(root.path() + "/a", error)) << error;
    ASSERT_TRUE(EnsureLocalCertificate(root.path() + "/b", error)) << error;
    const std::string key = Read(root.path() + "/a/local.key");
    EXPECT_NE(key, Read(root.path() + "/b/local.key"));
    ASSERT_TRUE(EnsureLocalCertificate(root.path() + "/a", error)) << error;
    EXPECT_EQ(Read(root.path() + "/a/local.key"), key);

    // A pair with one half missing is made anew.
    std::remove((root.path() + "/a/local.crt").c_str());
    // Only the certificate was removed, so a changed key shows that the surviving half is replaced
    // too.
    ASSERT_TRUE(EnsureLocalCertificate(root.path() + "/a", error)) << error;
    EXPECT_NE(Read(root.path() + "/a/local.key"), key);
}

// The UI bridge and the browser call listener may ask at the same time: one pair results, and its halves
// belong together.
TEST(LocalCertificateTest, CallsAtTheSameTimeLeaveOneMatchingPair) {
    kolt_test::TempRoot root;
    const std::string folder = root.path() + "/cert";
    std::vector<std::thread> callers;
    // Not a vector of bool, which packs its elements into shared bytes: each thread writes its own
    // slot without a lock.
    std::vector<int> made(4, 0);
    for (size_t i = 0; i < made.size(); ++i) {
        // The index is copied because the loop goes on changing it; the references hold because
        // every thread is joined before the test ends.
        callers.emplace_back([&, i] {
            std::string error;
            made[i] = EnsureLocalCertificate(folder, error) ? 1 : 0;
        });
    }
    for (auto& caller : callers) caller.join();
    for (int ok : made) EXPECT_EQ(ok, 1);

    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen((folder + "/local.crt").c_str(), "r"), &std::fclose);
    ASSERT_NE(file, nullptr);
    std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
    std::unique_ptr<FILE, int (*)(FILE*)> keyFile(std::fopen((folder + "/local.key").c_str(), "r"), &std::fclose);
    ASSERT_NE(keyFile, nullptr);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr),
                                                       &EVP_PKEY_free);
    ASSERT_NE(cert, nullptr);
    ASSERT_NE(key, nullptr);
    // Halves from two different callers would each parse, and only this comparison would tell them
    // apart.
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
}

TEST(LocalCertificateTest, AFolderThatCannotBeMadeIsReported) {
    kolt_test::TempRoot root;
    // The temporary stream closes at the end of this statement. A regular file in the middle of a
    // path stops directory creation even for root, whom missing permissions would not stop.
    std::ofstream(root.path() + "/file") << "x";
    std::string error;
    EXPECT_FALSE(EnsureLocalCertificate(root.path() + "/file/cert", error));
    EXPECT_FALSE(error.empty());
}

} // namespace
