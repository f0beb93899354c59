// The access rules a package installs, run by this machine's own udevadm in a
// guest of the kernel lab against the device nodes Debian's kernel makes there:
// the rule for /dev/uinput (ours) and Debian's default rule for /dev/parport*
// (which we rely on instead of shipping one). Each must match its node, set
// the group and mode it names, and so let a user of that group open the node
// that a user outside it cannot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/lab.h"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// udevadm as Debian's udev package installs it, and its default rules.
const fs::path kUdevadm = "/usr/bin/udevadm";
const fs::path kDefaultRules = "/usr/lib/udev/rules.d/50-udev-default.rules";
const char* const kOurRules = "60-powerglove-uinput.rules";

// For each node: can "user" open it before the rules ran; the rules applied as
// udev applies them when the device appears; can "user" (now in the node's
// group) open it after; the node's mode and group.
const char* const kCommand = R"sh(
opens() { su -s /bin/sh user -c "exec 3<>$1" 2>/dev/null && echo yes || echo no; }
for node in uinput parport0; do
  echo "$node before: $(opens /dev/$node)"
done
sed -i 's/^lp:x:7:$/lp:x:7:user/' /etc/group
echo 'input:x:105:user' >>/etc/group
mkdir -p /run/udev
udevadm test --action=add /devices/virtual/misc/uinput >uinput.log 2>&1 || echo "uinput: udevadm test failed"
udevadm test --action=add "$(readlink -f /sys/class/ppdev/parport0 | sed s,^/sys,,)" >parport0.log 2>&1 || echo "parport0: udevadm test failed"
for node in uinput parport0; do
  echo "$node after: $(opens /dev/$node) $(stat -c '%A %G' /dev/$node)"
done
)sh";

TEST(UdevRules, GiveTheirGroupTheGlovesDevicesInTheRealKernel) {
  ASSERT_TRUE(fs::exists(kUdevadm)) << kUdevadm << " is missing: tools/deps installs udev";
  ASSERT_TRUE(fs::exists(kDefaultRules)) << kDefaultRules;
  support::Guest guest;
  guest.otherExecutables = {kUdevadm};
  guest.modules = {"uinput"};
  guest.files = {
      {std::string("/etc/udev/rules.d/") + kOurRules,
       contents(fs::path(GLOVE_SOURCE_DIR) / "udev" / kOurRules)},
      {"/etc/udev/rules.d/50-udev-default.rules", contents(kDefaultRules)},
  };
  guest.fetch = {"uinput.log", "parport0.log"};
  guest.command = kCommand;
  const support::GuestRun run = support::runGuest(guest);
  if (run.cannotRun) GTEST_SKIP() << run.err;
  ASSERT_EQ(run.status, 0) << run.err << run.out;

  // Without the rules only root may open either node.
  EXPECT_NE(run.out.find("uinput before: no"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("parport0 before: no"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("uinput after: yes crw-rw---- input"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("parport0 after: yes crw-rw---- lp"), std::string::npos) << run.out;

  // udev read our file without a complaint and took its assignments from it.
  const std::string& log = run.fetched.at("uinput.log");
  for (const std::string& line : support::lines(log)) {
    if (line.find(kOurRules) == std::string::npos) continue;
    EXPECT_EQ(line.find("nvalid"), std::string::npos) << line;
    EXPECT_EQ(line.find("gnor"), std::string::npos) << line;
  }
  EXPECT_NE(log.find(std::string(kOurRules) + ":"), std::string::npos) << log;
  EXPECT_NE(log.find("GROUP 105"), std::string::npos) << log;
  EXPECT_NE(log.find("MODE 0660"), std::string::npos) << log;
}

}  // namespace
