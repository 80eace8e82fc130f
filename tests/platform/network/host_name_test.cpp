/*
 * Checks how a display name for the computer is chosen, in two stages. A table of texts goes
 * through prettyHostName alone, where nullopt means that no usable name was assigned. The
 * ComputerNameTest cases then pass computerName a file path and a host name provider of their own,
 * so the order of pretty name, host name and fixed word does not depend on the machine. The last
 * test calls it without arguments and can therefore ask only for a non-empty result.
 */
#include "platform/network/host_name.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_directory.hpp"

namespace quorell {
namespace {

struct PrettyCase {
  const char* text;
  std::optional<std::string> expected;
};

class PrettyHostNameTest : public ::testing::TestWithParam<PrettyCase> {};

TEST_P(PrettyHostNameTest, ReadsTheAssignment) {
  EXPECT_EQ(prettyHostName(GetParam().text), GetParam().expected) << GetParam().text;
}

// The key must match whole, so PRETTY_HOSTNAMES does not count, and an empty value counts as none.
// Of two assignments the later wins: First, then Second gives Second. A backslash escapes outside
// quotes too, and a missing closing quote ends the value at the end of the text.
INSTANTIATE_TEST_SUITE_P(
    MachineInfo, PrettyHostNameTest,
    ::testing::Values(
        PrettyCase{"PRETTY_HOSTNAME=Studio\n", "Studio"},
        PrettyCase{"PRETTY_HOSTNAME=\"Anna's Laptop\"\n", "Anna's Laptop"},
        PrettyCase{"PRETTY_HOSTNAME='Office \"Main\" PC'\n", "Office \"Main\" PC"},
        PrettyCase{"PRETTY_HOSTNAME=\"say \\\"hi\\\" \\\\ \\$HOME\"\n", "say \"hi\" \\ $HOME"},
        PrettyCase{"PRETTY_HOSTNAME=Two\\ Words\n", "Two Words"},
        PrettyCase{"PRETTY_HOSTNAME=\"Ноутбук Ивана\"\n", "Ноутбук Ивана"},
        PrettyCase{"  PRETTY_HOSTNAME = \"Spaced\"  \r\n", "Spaced"},
        PrettyCase{"# PRETTY_HOSTNAME=Commented\nICON_NAME=computer\n", std::nullopt},
        PrettyCase{"; PRETTY_HOSTNAME=Commented\n", std::nullopt},
        PrettyCase{"ICON_NAME=computer-laptop\nCHASSIS=laptop\n", std::nullopt},
        PrettyCase{"MY_PRETTY_HOSTNAME=Other\nPRETTY_HOSTNAMES=Other\n", std::nullopt},
        PrettyCase{"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        PrettyCase{"PRETTY_HOSTNAME=\n", std::nullopt},
        PrettyCase{"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n", "Second"},
        PrettyCase{"CHASSIS=desktop\nPRETTY_HOSTNAME=\"Last line\"", "Last line"},
        PrettyCase{"PRETTY_HOSTNAME=\"Unterminated", "Unterminated"},
        PrettyCase{"", std::nullopt}));

class ComputerNameTest : public ::testing::Test {
 protected:
  // Opening the stream truncates, so one test can write several contents to the same path in turn.
  // The temporary stream closes at the end of its statement, which puts the text on disk before
  // the path is handed out.
  std::filesystem::path write(const std::string& text) {
    std::filesystem::path path = temp_.path() / "machine-info";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static HostNameProvider host(std::optional<std::string> name) {
    return [name] { return name; };
  }

  TempDirectory temp_;
};

TEST_F(ComputerNameTest, PrettyNameWinsOverTheHostName) {
  EXPECT_EQ(computerName(write("PRETTY_HOSTNAME=\"Anna's Laptop\"\n"), host("anna-pc")),
            "Anna's Laptop");
}

TEST_F(ComputerNameTest, HostNameWhenTheFileIsMissing) {
  EXPECT_EQ(computerName(temp_.path() / "absent", host("anna-pc")), "anna-pc");
}

TEST_F(ComputerNameTest, HostNameWhenThePrettyNameIsEmptyOrAbsent) {
  EXPECT_EQ(computerName(write("PRETTY_HOSTNAME=\n"), host("anna-pc")), "anna-pc");
  EXPECT_EQ(computerName(write("ICON_NAME=computer\n"), host("anna-pc")), "anna-pc");
  EXPECT_EQ(computerName(write(""), host("anna-pc")), "anna-pc");
}

TEST_F(ComputerNameTest, HostNameIsKeptAsTheSystemGivesIt) {
  EXPECT_EQ(computerName(temp_.path() / "absent", host("anna-pc.local")), "anna-pc.local");
}

TEST_F(ComputerNameTest, ComputerWhenNothingGivesAName) {
  EXPECT_EQ(computerName(temp_.path() / "absent", host(std::nullopt)), "Компьютер");
  EXPECT_EQ(computerName(temp_.path() / "absent", host("")), "Компьютер");
  EXPECT_EQ(computerName(write("PRETTY_HOSTNAME=''\n"), host(std::nullopt)), "Компьютер");
  // A default-constructed provider has no function behind it, and must lead to the same word as
  // one that returns nullopt or an empty name.
  EXPECT_EQ(computerName(temp_.path() / "absent", HostNameProvider()), "Компьютер");
}

// The path exists here but holds no readable text, so checking for existence alone would not be
// enough to reach the host name.
TEST_F(ComputerNameTest, DirectoryInPlaceOfTheFileFallsBack) {
  EXPECT_EQ(computerName(temp_.path(), host("anna-pc")), "anna-pc");
}

TEST(ComputerNameSystemTest, IsNeverEmpty) { EXPECT_FALSE(computerName().empty()); }

}  // namespace
}  // namespace quorell
