#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/player.h"
#include "launcher/starter.h"
#include "platform/crypto.h"
#include "tests/support/fs.h"
#include "tests/support/support.h"

namespace orvane {
namespace {

// A copy of the self_check helper under `name`, and its entry's size and digest.
struct copiedHelper {
  std::string path;
  std::string bytes;
  std::string digest;
};
copiedHelper copyHelper(const test::tempDir& dir, const std::string& name) {
  copiedHelper c{dir.file(name), "", ""};
  std::filesystem::copy_file(test::helperPath("self_check"), c.path);
  std::filesystem::permissions(c.path, std::filesystem::perms::owner_all);
  const std::string content = test::readFile(c.path);
  c.bytes = std::to_string(content.size());
  c.digest = digestText(sha256Of(content));
  return c;
}

std::uint32_t run(const std::string& program, const std::vector<std::string>& args) {
  auto status = test::runProgram(program, args);
  EXPECT_TRUE(status) << status.error().message();
  return status.value_or(99);
}

TEST(CheckSelf, theRunningProgramMustBeTheNativeLauncherOfTheRelease) {
  test::tempDir dir;
  const copiedHelper self = copyHelper(dir, "Orvane-Core-windows-386.exe");
  std::string otherDigest = self.digest;
  otherDigest[0] = otherDigest[0] == '0' ? '1' : '0';
  EXPECT_EQ(run(self.path, {self.bytes, self.digest}), 0u);
  EXPECT_EQ(run(self.path, {self.bytes, otherDigest}), 10u);
  EXPECT_EQ(run(self.path, {"1", self.digest}), 10u);
  EXPECT_EQ(run(self.path, {"none"}), 10u);

  for (const char* name : {"orvane-core-windows-386.exe", "other.exe"}) {
    SCOPED_TRACE(name);
    test::tempDir other;
    const copiedHelper renamed = copyHelper(other, name);
    EXPECT_EQ(run(renamed.path, {renamed.bytes, renamed.digest}), 10u) << "named otherwise, even only in case";
  }

  // Started through a link, the program is still its own file.
  test::tempDir links;
  const auto link = test::makeLink(self.path, links.file("launch.exe"), false);
  if (!link) GTEST_SKIP() << test::kNoLinks;
  EXPECT_EQ(run(links.file("launch.exe"), {self.bytes, self.digest}), 0u);
}

TEST(CheckSelf, theTestProgramIsNoLauncher) {
  release r;
  r.Launchers.push_back(entry{launcherName(), 1, std::string(64, '0'), true});
  EXPECT_EQ(checkSelf(r), errVerify);
}

}  // namespace
}  // namespace orvane
