// The shell's side of software updates: the file beside the program that allows them and names
// the installer, and "FORMS/SOFTWARE-UPDATE" handing the package to that installer as one
// argument, without a shell, or refusing with a log line.
#include "client/shell/update_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "client/core/debug.h"
#include "client/shell/headless_shell.h"
#include "client/shell/ios_forms.h"
#include "tests/support/files.h"
#include "tests/support/task_loop.h"
#include "tests/support/trace_keeper.h"

namespace {

TEST(UpdateSettings, TheFileBesideTheProgram) {
    TempFolder folder;
    EXPECT_FALSE(update_settings_read(folder.path).enabled);
    EXPECT_FALSE(update_settings_read("").enabled);
    std::string file = folder / UPDATE_SETTINGS_FILE;
    std::ofstream(file) << "";
    UpdateSettings empty = update_settings_read(folder.path);
    EXPECT_TRUE(empty.enabled);
    EXPECT_EQ(empty.installCommand, "");
    std::ofstream(file) << "# installer\ninstall=/usr/local/bin/install-tabulo\n";
    EXPECT_EQ(update_settings_read(folder.path).installCommand, "/usr/local/bin/install-tabulo");
    // a relative name would be looked up nowhere: none
    std::ofstream(file) << "install=install-tabulo\n";
    UpdateSettings relative = update_settings_read(folder.path);
    EXPECT_TRUE(relative.enabled);
    EXPECT_EQ(relative.installCommand, "");
    EXPECT_FALSE(update_program_folder().empty());
}

class ShellInstall : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        forms_ring().Drain();
        out = folder / "out";
        installer = folder / "install.sh";
        std::ofstream(installer) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " << out << "\n";
        chmod(installer.c_str(), 0700);
        package = folder / "tabulo.pkg";
    }
    void TearDown() override { TraceKeeper::Stop(); }

    void Update(HeadlessShell& shell) {
        forms_ring().Post({"forms_set_forms_property", {"FORMS/SOFTWARE-UPDATE", ""}});
        shell.DrainMessages();
    }
    bool Traced(const std::string& what) { return TraceKeeper::Has(what); }

    TempFolder folder;
    std::string out, installer, package;
};

TEST_F(ShellInstall, TheConfiguredCommandGetsThePackageAsItsOneArgument) {
    std::ofstream(package) << "package";
    HeadlessShell shell(folder.path);
    shell.SetInstallCommand(installer);
    Update(shell);
    for (int i = 0; i < 500 && kolt_test::ReadFile(out).empty(); i++) usleep(10000);
    EXPECT_EQ(kolt_test::ReadFile(out), "1|" + package);
    EXPECT_TRUE(Traced("shell: software update: " + installer + " started"));
    // the package itself was never made runnable or run
    struct stat st {};
    ASSERT_EQ(stat(package.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(ShellInstall, WithoutACommandOrPackageNothingRuns) {
    std::ofstream(package) << "package";
    {
        HeadlessShell shell(folder.path);
        Update(shell);
        EXPECT_TRUE(Traced("shell: software update refused: no install command configured"));
    }
    // a link in place of the package is no package
    std::filesystem::remove(package);
    std::ofstream(folder / "elsewhere") << "package";
    std::filesystem::create_symlink(folder / "elsewhere", package);
    {
        HeadlessShell shell(folder.path);
        shell.SetInstallCommand(installer);
        Update(shell);
        EXPECT_TRUE(Traced("shell: software update refused: no package at " + package));
    }
    // a command that cannot start
    std::filesystem::remove(package);
    std::ofstream(package) << "package";
    {
        HeadlessShell shell(folder.path);
        shell.SetInstallCommand(folder / "missing");
        Update(shell);
        EXPECT_TRUE(Traced("shell: software update refused: cannot start " + (folder / "missing")));
    }
    usleep(100000);
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
