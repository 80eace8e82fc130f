#include "platform/base/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_directory.hpp"

namespace quorell {
namespace {

// A process id that was just in use and is gone now.
pid_t goneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(AtomicFile, FirstSaveRemovesWhatKilledSavesOfThatFileLeftBehind) {
  TempDirectory temp;
  const auto dir = temp.path();
  const std::string gone = std::to_string(goneProcess());
  const std::vector<std::string> left = {
      ".state.json.tmp-" + gone + "-3",  // a save killed half-way: removed
      ".state.json.tmp-1-0",             // a process that still runs may be saving: kept
      ".other.json.tmp-" + gone + "-0",  // another file's: swept when that file is saved
      ".state.json.tmp-x-0",             // not one of ours
      "notes.txt",
  };
  for (const auto& name : left) std::ofstream(dir / name) << "partial";

  ASSERT_TRUE(replaceFileAtomically(dir / "state.json", "{}", 0600));
  EXPECT_EQ(TempDirectory::entries(dir),
            (std::vector<std::string>{".other.json.tmp-" + gone + "-0", ".state.json.tmp-1-0",
                                      ".state.json.tmp-x-0", "notes.txt", "state.json"}));
  EXPECT_EQ(readWholeFile(dir / "state.json", 100), "{}");
}

}  // namespace
}  // namespace quorell
