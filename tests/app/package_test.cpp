// The Debian package: what it holds, that it installs into and goes from a
// root of its own (never this machine's), that its unit passes systemd's
// checks, and the packaged server under a user's systemd where there is one.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/app/process.h"
#include "tests/temp_dir.h"

namespace quill {
namespace {

using testing::ProcessResult;
using testing::runProcess;

// access with X_OK reports whether the program exists and can be run; the tests use it to skip
// rather than fail where a tool is missing.
bool have(const char* program) { return access(program, X_OK) == 0; }

// The package is built once for the whole suite and kept in static members. Every test reads deb_
// and shares dir_, which lives until TearDownTestSuite.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the tools, dir_ stays null and deb_ stays empty. SetUp checks the same condition and
    // skips before any test uses dir_.
    if (!have("/usr/bin/dpkg-deb") || !have("/usr/bin/cpack")) return;
    dir_ = std::make_unique<testing::TempDir>("pkg");
    // The package as `cmake --build build --target package` makes it.
    ProcessResult r = runProcess("/usr/bin/cpack", {"--config", std::string(QUILL_BUILD_DIR) + "/CPackConfig.cmake",
                                                    "-B", dir_->path()},
                                 {}, std::chrono::seconds(300));
    // The cpack output is kept so that a missing .deb fails with its reason in SetUp.
    packError_ = r.out + r.err;
    // If cpack wrote no .deb, deb_ stays empty.
    for (const auto& e : std::filesystem::directory_iterator(dir_->path()))
      if (e.path().extension() == ".deb") deb_ = e.path().string();
  }
  // Removes the temporary folder, with the package and the test roots inside it, after the last
  // test.
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    if (!have("/usr/bin/dpkg-deb") || !have("/usr/bin/cpack")) GTEST_SKIP() << "no dpkg-deb or cpack here";
    // A failed build stops each test here and prints the cpack output.
    ASSERT_FALSE(deb_.empty()) << packError_;
  }

  static std::unique_ptr<testing::TempDir> dir_;
  static std::string deb_, packError_;
};

std::unique_ptr<testing::TempDir> PackageTest::dir_;
std::string PackageTest::deb_, PackageTest::packError_;

TEST_F(PackageTest, HoldsTheProgramsTemplatesUnitAndMaintainerScripts) {
  auto contents = runProcess("/usr/bin/dpkg-deb", {"-c", deb_});
  ASSERT_EQ(contents.exitStatus, 0) << contents.err;
  // dpkg-deb -c lists entries as "./path", so a plain substring search over the whole listing is
  // enough.
  for (const char* path : {"./usr/bin/quillfzs", "./usr/bin/quill", "./usr/lib/systemd/system/quillfzs.service",
                           "./usr/lib/sysusers.d/quillfzs.conf", "./usr/share/quillfzs/templates/quillfzdb",
                           "./usr/share/quillfzs/templates/DemoAcnt", "./usr/share/doc/quillfzs/README.md"})
    EXPECT_NE(contents.out.find(path), std::string::npos) << path << "\n" << contents.out;
  // Only requires that some entry has mode 0755 and root ownership; the check is not tied to any
  // one path.
  EXPECT_NE(contents.out.find("-rwxr-xr-x root/root"), std::string::npos);
  auto info = runProcess("/usr/bin/dpkg-deb", {"-I", deb_});
  EXPECT_NE(info.out.find("Package: quillfzs"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Version: 5.4.1.666"), std::string::npos);
  // The spaces around each name stop a match inside a longer word of the -I listing.
  for (const char* script : {" postinst ", " prerm ", " postrm "})
    EXPECT_NE(info.out.find(script), std::string::npos) << script << info.out;
}

TEST_F(PackageTest, InstallsIntoATestRootAndGoesAgain) {
  // A separate root with an empty dpkg database: the empty status and available files, and the
  // info, updates and triggers folders.
  std::string root = dir_->path() + "/root";
  for (const char* d : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/var/lib/dpkg/triggers", "/etc"})
    std::filesystem::create_directories(root + d);
  std::ofstream(root + "/var/lib/dpkg/status");
  std::ofstream(root + "/var/lib/dpkg/available");
  // Scripts run outside a chroot with DPKG_ROOT set, so they must keep to
  // the test root; dependencies are not installed there.
  std::vector<std::string> common = {"--root=" + root, "--log=/dev/null", "--force-script-chrootless",
                                     "--force-depends", "--force-not-root", "--force-unsafe-io"};
  auto args = common;
  args.insert(args.end(), {"-i", deb_});
  auto install = runProcess("/usr/bin/dpkg", args, {}, std::chrono::seconds(120));
  ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
  EXPECT_TRUE(std::filesystem::exists(root + "/usr/bin/quillfzs"));
  EXPECT_TRUE(std::filesystem::exists(root + "/usr/lib/systemd/system/quillfzs.service"));
  std::ifstream passwd(root + "/etc/passwd");
  std::stringstream users;
  users << passwd.rdbuf();
  // The quillfz user is expected only where systemd-sysusers exists to create it from the packaged
  // sysusers.d file.
  if (have("/usr/bin/systemd-sysusers") || have("/bin/systemd-sysusers")) {
    EXPECT_NE(users.str().find("quillfz:x:"), std::string::npos) << users.str();
  }

  // The unit as systemd reads it, naming the program in the test root: no
  // error and no warning (an unknown or misspelt option would be one).
  if (have("/usr/bin/systemd-analyze")) {
    std::ifstream in(root + "/usr/lib/systemd/system/quillfzs.service");
    std::stringstream unit;
    unit << in.rdbuf();
    std::string text = unit.str();
    // Every occurrence of the program path is replaced with its path inside the test root. The
    // next search starts past the inserted text, which itself ends in /usr/bin/quillfzs and would
    // otherwise be found and replaced again and again.
    const std::string program = "/usr/bin/quillfzs", inRoot = root + program;
    for (size_t at = text.find(program); at != std::string::npos; at = text.find(program, at + inRoot.size()))
      text.replace(at, program.size(), inRoot);
    std::filesystem::create_directories(dir_->path() + "/verify");
    // The edited copy is written outside the root and checked there; the installed unit stays as
    // packaged for the purge.
    std::ofstream(dir_->path() + "/verify/quillfzs.service") << text;
    auto verify = runProcess("/usr/bin/systemd-analyze", {"verify", dir_->path() + "/verify/quillfzs.service"});
    EXPECT_EQ(verify.exitStatus, 0) << verify.out << verify.err;
    // Empty combined output is the no-warning rule; the exit status alone does not cover warnings
    // printed by verify.
    EXPECT_EQ(verify.out + verify.err, "");
  }

  args = common;
  // --purge also removes the package's configuration. Afterwards the program, the shared data
  // folder and the unit must all be gone from the root.
  args.insert(args.end(), {"--purge", "quillfzs"});
  auto purge = runProcess("/usr/bin/dpkg", args, {}, std::chrono::seconds(120));
  ASSERT_EQ(purge.exitStatus, 0) << purge.out << purge.err;
  EXPECT_FALSE(std::filesystem::exists(root + "/usr/bin/quillfzs"));
  EXPECT_FALSE(std::filesystem::exists(root + "/usr/share/quillfzs"));
  EXPECT_FALSE(std::filesystem::exists(root + "/usr/lib/systemd/system/quillfzs.service"));
}

// The packaged server under systemd --user, with the unit's notify type,
// watchdog and hardening; where no user manager runs, the reason is given.
TEST_F(PackageTest, RunsUnderSystemdUserManager) {
  if (!have("/usr/bin/systemd-run")) GTEST_SKIP() << "systemd-run is not installed";
  // is-system-running prints running or degraded when a user manager answers; any other output, an
  // error included, skips the test.
  auto state = runProcess("/usr/bin/systemctl", {"--user", "is-system-running"});
  if (state.out.find("running") == std::string::npos && state.out.find("degraded") == std::string::npos)
    GTEST_SKIP() << "no systemd user manager here (systemctl --user: " << state.out << state.err << ")";
  std::string root = dir_->path() + "/run";
  std::filesystem::create_directories(root + "/home");
  // The package is extracted, not installed: only its files are used, with no maintainer scripts
  // and no user creation.
  auto extract = runProcess("/usr/bin/dpkg-deb", {"-x", deb_, root});
  ASSERT_EQ(extract.exitStatus, 0);
  // The pid in the unit name keeps runs that happen at the same time from clashing.
  std::string unit = "quill-test-" + std::to_string(getpid());
  // TDSPort=0 keeps the server off the fixed TDS port, and RPCBind keeps RPC on loopback.
  std::ofstream(root + "/home/CONFIG.INI") << "[SERVER]\r\nTDSPort=0\r\nRPCBind=127.0.0.1\r\n";
  // ProtectSystem=strict makes the file system read-only apart from ReadWritePaths, which must
  // therefore include the root that holds the home and the lock folder.
  auto start = runProcess("/usr/bin/systemd-run",
                          {"--user", "--unit=" + unit, "-p", "Type=notify", "-p", "WatchdogSec=10", "-p",
                           "NoNewPrivileges=yes", "-p", "PrivateTmp=yes", "-p", "ProtectSystem=strict", "-p",
                           "ReadWritePaths=" + root, "--setenv=QUILL_LOCK_DIR=" + root,
                           root + "/usr/bin/quillfzs", "--headless", "--home", root + "/home", "--port", "0"},
                          {}, std::chrono::seconds(60));
  // With Type=notify, systemd-run waits for READY=1, so a status of 0 here means the server
  // reported ready.
  ASSERT_EQ(start.exitStatus, 0) << start.out << start.err;  // returns once READY=1 came
  auto active = runProcess("/usr/bin/systemctl", {"--user", "is-active", unit});
  EXPECT_EQ(active.out, "active\n");
  // After SIGHUP the unit must still be active, so the signal is handled instead of ending the
  // process.
  runProcess("/usr/bin/systemctl", {"--user", "kill", "-s", "HUP", unit});
  EXPECT_EQ(runProcess("/usr/bin/systemctl", {"--user", "is-active", unit}).out, "active\n");
  auto stop = runProcess("/usr/bin/systemctl", {"--user", "stop", unit}, {}, std::chrono::seconds(60));
  EXPECT_EQ(stop.exitStatus, 0) << stop.err;
}

}  // namespace
}  // namespace quill
