// The privileged helper script, run for real against a temporary root: what each subcommand
// leaves there and that it refuses anything but its fixed words; the polkit actions that name
// it; and the key-access rule its shell fallback writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "devices/driver_installer.hpp"
#include "devices/key_access.hpp"
#include "platform/desktop/command_runner.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

namespace fs = std::filesystem;

// Runs the real quorell-admin script from the source tree through a shell, with QUORELL_ADMIN_ROOT
// pointing it at a temporary root. The fixture fills that root with resources and recording tools,
// runHelper() passes the words, and the tests then look at exit status, error text, files, modes
// and the "calls" log. The later tests leave the script aside and check that the shell fallback in
// KeyAccess and the polkit policy match the same rule, paths and subcommands.
const fs::path kSourceDir = QUORELL_SOURCE_DIR;

// A missing file reads as an empty string, which lets calls() return no lines when no tool has
// run.
std::string helperReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the parent folders and replaces the contents of an existing file while keeping its mode.
// KeyAccessStopsAtTheFirstFailingStep relies on that to swap in a modprobe that is still
// executable.
void helperWriteAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A final newline adds no empty last line, and empty text gives an empty list.
std::vector<std::string> helperLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Standard output of a shell command (the command runner passes it through, not collects it).
std::string helperCapture(const std::string& command) {
  // The exit status is dropped, so a caller sees a failure only in the output. The policy test
  // adds 2>&1 for that reason.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[512];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

// A root laid out like an installed package: the drop-ins and the rule the helper copies (private
// to their owner, so that an installed copy is readable only if the helper sets its mode), and
// stand-ins for modprobe and udevadm that write down how they were called.
class AdminHelperTest : public ::testing::Test {
 protected:
  AdminHelperTest() {
    // Spaces, both kinds of quote and a $ make a missing quote in the helper show up as a wrong
    // path.
    root_ = temp_.path() / "root's \"odd\" $HOME dir";
    const fs::path share = root_ / "usr" / "share" / "quorell";
    for (const auto resource :
         {VirtualMicDriver::kPulseResource, VirtualMicDriver::kPipeWireResource}) {
      helperWriteAll(share / "resources" / resource,
                     helperReadAll(kSourceDir / "resources" / resource));
      fs::permissions(share / "resources" / resource, fs::perms(0600));
    }
    helperWriteAll(share / "resources" / KeyAccess::kRuleResource, rule());
    fs::permissions(share / "resources" / KeyAccess::kRuleResource, fs::perms(0600));
    for (const auto* tool : {"usr/sbin/modprobe", "usr/bin/udevadm"}) {
      helperWriteAll(root_ / tool,
                     "#!/bin/sh\necho \"${0##*/} $*\" >>\"$QUORELL_ADMIN_ROOT/calls\"\n");
      // A newly written file has no execute bit, so the mode is set after writing.
      fs::permissions(root_ / tool, fs::perms(0755));
    }
  }

  static std::string rule() {
    return helperReadAll(kSourceDir / "resources" / KeyAccess::kRuleResource);
  }

  PrivilegedRunner::Result runHelper(const std::vector<std::string>& words) {
    // The assignment in front of the command puts the variable in the environment of this one run
    // only.
    std::string command =
        "QUORELL_ADMIN_ROOT=" + DriverInstaller::shellQuote(root_.string()) + " " +
        DriverInstaller::shellQuote((kSourceDir / "data" / "quorell-admin").string());
    // Each word is quoted by itself, so an empty word or one with spaces reaches the helper as a
    // single argument.
    for (const auto& word : words) command += " " + DriverInstaller::shellQuote(word);
    return shell_.run(command);
  }

  std::vector<std::string> calls() const { return helperLines(helperReadAll(root_ / "calls")); }

  // GoogleTest builds the fixture anew for each test, so neither "etc" nor "calls" carries over
  // from one test to the next.
  TempDirectory temp_;
  fs::path root_;
  CommandRunner shell_ = CommandRunner::shell();
};

TEST_F(AdminHelperTest, MicInstallPutsThePackagedDropInInPlaceAndRemoveTakesItOut) {
  struct Case {
    const char* server;
    fs::path directory;
    const char* installed;
    // File name left by an earlier product. Both install and remove have to clear it away.
    const char* former;
    std::string_view resource;
    fs::path otherDirectory;
  };
  const std::vector<Case> cases = {
      {"pulseaudio", "etc/pulse/default.pa.d", "quorell.pa", "pendarix.pa",
       VirtualMicDriver::kPulseResource, "etc/pipewire"},
      {"pipewire", "etc/pipewire/pipewire-pulse.conf.d", "quorell.conf", "pendarix.conf",
       VirtualMicDriver::kPipeWireResource, "etc/pulse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    // The first round creates etc/pulse, which is the folder the second round expects to be
    // absent.
    fs::remove_all(root_ / "etc");
    const fs::path directory = root_ / c.directory;
    const fs::path installed = directory / c.installed;
    // Starts from the worst case: the former file is present, and the target exists with wrong
    // contents and mode 0600. An install that skipped existing files would fail the checks below.
    helperWriteAll(directory / c.former, "old product\n");
    helperWriteAll(installed, "stale\n");
    fs::permissions(installed, fs::perms(0600));

    // The whole result is compared, so output from a successful run fails the test too.
    EXPECT_EQ(runHelper({"mic", "install", c.server}), (PrivilegedRunner::Result{0, "", ""}));
    EXPECT_EQ(helperReadAll(installed), helperReadAll(kSourceDir / "resources" / c.resource));
    EXPECT_EQ(TempDirectory::mode(installed), 0644);
    // Exactly one entry: the former file is gone and no temporary file stays behind.
    EXPECT_EQ(TempDirectory::entries(directory), std::vector<std::string>{c.installed});
    struct stat info {};
    ASSERT_EQ(::stat(installed.c_str(), &info), 0);
    // The helper runs as the test's own user here, so that user and group are the expected owners.
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_gid, ::getgid());
    EXPECT_FALSE(fs::exists(root_ / c.otherDirectory)) << "only the named server's folder";

    // The install has just deleted the former file, so it is put back to give remove both names to
    // clear.
    helperWriteAll(directory / c.former, "old product\n");
    EXPECT_EQ(runHelper({"mic", "remove", c.server}), (PrivilegedRunner::Result{0, "", ""}));
    EXPECT_TRUE(TempDirectory::entries(directory).empty());
    EXPECT_EQ(runHelper({"mic", "remove", c.server}).exitStatus, 0) << "nothing to remove";
  }
  // The mic subcommands touch neither kernel modules nor udev.
  EXPECT_FALSE(fs::exists(root_ / "calls"));
}

TEST_F(AdminHelperTest, MicInstallWithoutThePackagedDropInFails) {
  fs::remove(root_ / "usr/share/quorell/resources" / VirtualMicDriver::kPulseResource);
  const auto result = runHelper({"mic", "install", "pulseaudio"});
  // The exact status is left open; the message has to name the file that is absent.
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_NE(result.standardError.find("quorell.pa"), std::string::npos) << result.standardError;
}

TEST_F(AdminHelperTest, KeyAccessInstallsTheShippedRuleAndLoadsTheModule) {
  EXPECT_EQ(runHelper({"key-access"}), (PrivilegedRunner::Result{0, "", ""}));
  const fs::path installed = root_ / "etc/udev/rules.d/60-quorell-uinput.rules";
  EXPECT_EQ(helperReadAll(installed), rule());
  EXPECT_EQ(TempDirectory::mode(installed), 0644);
  // The entry in modules-load.d loads uinput at each boot, while the modprobe call covers the
  // running system.
  EXPECT_EQ(helperReadAll(root_ / "etc/modules-load.d/quorell-uinput.conf"), "uinput\n");
  // The order counts: the module is loaded first so that the device exists, the rules are reloaded
  // next, and the trigger then replays the device's event under the new rule.
  EXPECT_EQ(calls(), (std::vector<std::string>{"modprobe uinput", "udevadm control --reload",
                                               "udevadm trigger --sysname-match=uinput --settle"}));
}

TEST_F(AdminHelperTest, KeyAccessStopsAtTheFirstFailingStep) {
  // This modprobe writes nothing to "calls", so a line found there would come from udevadm.
  helperWriteAll(root_ / "usr/sbin/modprobe",
                 "#!/bin/sh\necho 'modprobe: FATAL: Module uinput not found.' >&2\nexit 1\n");
  const auto result = runHelper({"key-access"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError, "modprobe: FATAL: Module uinput not found.\n");
  EXPECT_TRUE(calls().empty()) << "udevadm must not run after modprobe failed";
}

TEST_F(AdminHelperTest, RefusesAnythingButItsFixedWords) {
  // Near misses matter most: a path in place of a server name, other letter case, an extra word
  // even when empty, and a whole command packed into one word, which must not be split.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"mic"},
      {"mic", "install"},
      {"mic", "install", "pulseaudio", "extra"},
      {"mic", "install", "/tmp/elsewhere"},
      {"mic", "install", "../pipewire"},
      {"mic", "install", "PipeWire"},
      {"mic", "update", "pulseaudio"},
      {"mic", "remove", "pulseaudio", "pipewire"},
      {"mic install pulseaudio"},
      {"MIC", "install", "pulseaudio"},
      {"key-access", "now"},
      {"key-access", ""},
      {"keys"},
      {"--help"},
  };
  for (const auto& words : cases) {
    // The brackets make empty words and word boundaries visible in a failure message.
    std::string shown;
    for (const auto& word : words) shown += "[" + word + "]";
    const auto result = runHelper(words);
    // 2 marks wrong usage, apart from the 1 that a failing modprobe gives.
    EXPECT_EQ(result.exitStatus, 2) << shown;
    EXPECT_EQ(result.standardError.rfind("usage: quorell-admin", 0), 0u) << shown;
    // The fixture creates only "usr", so an "etc" folder would mean the helper wrote something
    // before it refused.
    EXPECT_FALSE(fs::exists(root_ / "etc")) << shown;
    EXPECT_FALSE(fs::exists(root_ / "calls")) << shown;
  }
}

// The shell fallback copies the rule the package ships (the one the helper copies), from the
// resources this build finds, quoted whatever the path holds.
TEST(KeyAccess, TheShellFallbackCopiesTheShippedRule) {
  const std::string shipped = helperReadAll(kSourceDir / "resources" / KeyAccess::kRuleResource);
  // Guards the comparison at the end: an unreadable rule would be empty and could match an empty
  // copy.
  ASSERT_NE(shipped.find("uinput"), std::string::npos);
  const auto task = KeyAccess::task();
  EXPECT_EQ(task.helperArguments, std::vector<std::string>{"key-access"});
  const std::string copy = "/usr/bin/install -m 644 " +
                           DriverInstaller::shellQuote(
                               (kSourceDir / "resources" / KeyAccess::kRuleResource).string()) +
                           " /etc/udev/rules.d/60-quorell-uinput.rules && ";
  // Only the start of the command is compared. Since `copy` ends in " && ", later steps run only
  // after the copy has succeeded.
  EXPECT_EQ(task.shellCommand.rfind(copy, 0), 0u) << task.shellCommand;

  // The copy itself, run by a shell on an odd path: the file arrives byte for byte.
  TempDirectory temp;
  const fs::path odd = temp.path() / "it's \"odd\" $HOME";
  helperWriteAll(odd, shipped);
  const std::string command = KeyAccess::shellCommand(odd);
  // Keeps just the copy, because the steps after it would act on the real system.
  const std::string firstStep = command.substr(0, command.find(" && "));
  const std::string target = (temp.path() / "copied").string();
  // The destination is the last word and holds no space, so cutting at the last space removes it.
  // A temporary target takes its place, and the test needs no root rights.
  const std::string local = firstStep.substr(0, firstStep.rfind(' ')) + " " +
                            DriverInstaller::shellQuote(target);
  ASSERT_EQ(::system(local.c_str()), 0) << local;
  EXPECT_EQ(helperReadAll(target), shipped);
  // Without the rule file the task fails and says why, rather than doing half of it.
  EXPECT_NE(::system(("{ " + KeyAccess::shellCommand(std::nullopt) + "; } 2>/dev/null").c_str()), 0);
}

// Each action covers one subcommand of the helper at its installed path, and shows the task's
// own sentence; active sessions keep the authorisation for a while, others always ask.
TEST(AdminPolicy, EachActionNamesTheHelperAndOneSubcommandWithItsMessage) {
  const fs::path policy = kSourceDir / "data" / "com.quorell.admin.policy";
  // Prints one line per action with its fields joined by "|". A missing annotation shows as an
  // empty field, while a missing message makes the join raise an error, whose traceback then lands
  // in the compared output.
  const std::string reader =
      "import sys, xml.etree.ElementTree as tree\n"
      "root = tree.parse(sys.argv[1]).getroot()\n"
      "assert root.tag == 'policyconfig', root.tag\n"
      "for action in root.findall('action'):\n"
      "    notes = {a.get('key'): a.text for a in action.findall('annotate')}\n"
      "    defaults = action.find('defaults')\n"
      "    print('|'.join([action.get('id'), action.findtext('message'),\n"
      "        notes.get('org.freedesktop.policykit.exec.path', ''),\n"
      "        notes.get('org.freedesktop.policykit.exec.argv1', ''),\n"
      "        defaults.findtext('allow_active'), defaults.findtext('allow_inactive'),\n"
      "        defaults.findtext('allow_any'), str(len(notes))]))\n";
  const std::string output =
      helperCapture("/usr/bin/python3 -c " + DriverInstaller::shellQuote(reader) + " " +
                    DriverInstaller::shellQuote(policy.string()) + " 2>&1");
  const std::string helper(CommandRunner::kInstalledHelper);
  // The final 2 is the number of annotations: the helper's path and its first argument, with
  // nothing further.
  const std::string rest = "|auth_admin_keep|auth_admin|auth_admin|2";
  // The complete list is compared, so an additional action or a changed order fails as well.
  EXPECT_EQ(helperLines(output),
            (std::vector<std::string>{
                "com.quorell.mic|Quorell устанавливает свой микрофон.|" + helper + "|" +
                    DriverInstaller::kHelperSubcommand + rest,
                "com.quorell.key-access|Quorell разрешает кнопкам часов нажимать клавиши.|" +
                    helper + "|" + std::string(KeyAccess::kHelperSubcommand) + rest,
            }));
  // xmllint is optional, so the check runs only where the tool is installed. The Python parse
  // above has already shown that the XML is well formed.
  if (::system("command -v xmllint >/dev/null 2>&1") == 0) {
    EXPECT_EQ(::system(("xmllint --noout " + DriverInstaller::shellQuote(policy.string())).c_str()),
              0);
  }
}

}  // namespace
}  // namespace quorell
