// Two instances in one test process: flock locks belong to each open of the lock file, so two
// objects exclude each other just as two processes do.
#include "platform/desktop/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>

#include "support/temp_directory.hpp"

namespace quorell {
namespace {

// Answers requests on the first instance's socket until `done` is ready.
bool serveUntil(SingleInstance& first, std::future<bool>& done) {
  // Stays true once a request to show has been seen. takeRequests stands on the left of || so that
  // it still runs after that; the other way round, later clients would go unanswered.
  bool shown = false;
  // A zero wait only looks at the future. The 50 ms limit on poll brings the loop back here even
  // when no client connects.
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    pollfd watch{first.listenDescriptor(), POLLIN, 0};
    if (::poll(&watch, 1, 50) > 0) shown = first.takeRequests() || shown;
  }
  return shown;
}

// Returns -1 when nobody listens at the path; otherwise the caller owns the descriptor and must
// close it.
int connectTo(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds, so the zeroed last byte always ends the
  // path.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, TheSecondAsksTheFirstToShowAndTheFirstHearsIt) {
  TempDirectory temp;
  SingleInstance first(temp.path());
  ASSERT_EQ(first.claim(), SingleInstance::Role::first) << first.error();
  ASSERT_GE(first.listenDescriptor(), 0) << first.error();
  EXPECT_EQ(TempDirectory::mode(temp.path() / "quorell.lock"), 0600);

  SingleInstance second(temp.path());
  EXPECT_EQ(second.claim(), SingleInstance::Role::second);
  // Only the first instance listens; the second has no descriptor to poll.
  EXPECT_LT(second.listenDescriptor(), 0);
  // Asking waits for the first instance's answer, and that instance is served on this thread.
  // Calling it here directly would leave nobody to answer, so it runs on a thread of its own.
  std::future<bool> asked = std::async(std::launch::async, [&second] {
    return second.askFirstToShow();
  });
  EXPECT_TRUE(serveUntil(first, asked));
  EXPECT_TRUE(asked.get());
  // Nothing else was waiting.
  EXPECT_FALSE(first.takeRequests());
}

TEST(SingleInstance, WhenTheFirstEndsTheNextStartIsFirstAndReplacesTheOldSocket) {
  TempDirectory temp;
  // Held by pointer so that the test can end the first instance in the middle.
  auto first = std::make_unique<SingleInstance>(temp.path());
  ASSERT_EQ(first->claim(), SingleInstance::Role::first);
  // Gone without cleaning up, as after a crash: the socket file stays, nobody listens.
  first.reset();
  ASSERT_TRUE(std::filesystem::exists(temp.path() / "quorell.sock"));
  // The file alone is not enough: with no listener behind it, connecting is refused.
  EXPECT_LT(connectTo(temp.path() / "quorell.sock"), 0);

  SingleInstance next(temp.path());
  // The lock went with the first instance, so the claim succeeds. Binding to a path that already
  // exists fails, so claim has to clear the old socket file before it can listen.
  ASSERT_EQ(next.claim(), SingleInstance::Role::first) << next.error();
  // The kernel completes the connection from the listen queue, so this succeeds without `next`
  // accepting it.
  const int client = connectTo(temp.path() / "quorell.sock");
  EXPECT_GE(client, 0);
  if (client >= 0) ::close(client);
}

TEST(SingleInstance, ASecondWithNobodyAnsweringGivesUp) {
  TempDirectory temp;
  SingleInstance first(temp.path());
  ASSERT_EQ(first.claim(), SingleInstance::Role::first);
  SingleInstance second(temp.path());
  // The lock is still held by `first`, so the role is second even though asking will fail.
  ASSERT_EQ(second.claim(), SingleInstance::Role::second);
  // The first never answers: its socket is gone (say, removed by a cleaner of temporary files).
  std::filesystem::remove(temp.path() / "quorell.sock");
  EXPECT_FALSE(second.askFirstToShow());
}

TEST(SingleInstance, ClientsThatDoNotAskToShowAreDropped) {
  TempDirectory temp;
  SingleInstance first(temp.path());
  ASSERT_EQ(first.claim(), SingleInstance::Role::first);
  // Both clients are queued before takeRequests runs. One sends nothing and must not hold up the
  // call for good; the other sends a word that is not the request to show.
  const int silent = connectTo(temp.path() / "quorell.sock");
  const int other = connectTo(temp.path() / "quorell.sock");
  ASSERT_GE(silent, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::send(other, "quit\n", 5, MSG_NOSIGNAL), 5);
  EXPECT_FALSE(first.takeRequests());
  char reply[16];
  // A result of 0 is the end of the stream; any reply would have given a positive count.
  EXPECT_EQ(::recv(other, reply, sizeof reply, 0), 0);  // closed without an answer
  ::close(silent);
  ::close(other);
}

TEST(SingleInstance, ADirectoryOthersMayWriteIntoIsRefused) {
  TempDirectory temp;
  const auto shared = temp.path() / "shared";
  std::filesystem::create_directory(shared);
  // Set after creation, so the umask cannot take away the write permission for others that the
  // test needs.
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  SingleInstance instance(shared);
  EXPECT_EQ(instance.claim(), SingleInstance::Role::unavailable);
  // The message has to name the folder, so the user can tell which one was refused.
  EXPECT_NE(instance.error().find(shared.string()), std::string::npos);

  // A missing directory is made, for this user only.
  SingleInstance fresh(temp.path() / "fresh");
  EXPECT_EQ(fresh.claim(), SingleInstance::Role::first) << fresh.error();
  EXPECT_EQ(TempDirectory::mode(temp.path() / "fresh"), 0700);
}

TEST(SingleInstance, ForThisUserUsesTheRuntimeDirectoryElseAPrivateOneInTmp) {
  TempDirectory temp;
  {
    // The inner block ends the instance and restores the variable before the second half sets it
    // again.
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
    SingleInstance instance = SingleInstance::forThisUser();
    ASSERT_EQ(instance.claim(), SingleInstance::Role::first);
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "quorell.sock"));
  }
  // A relative value is not accepted as a runtime directory, which leads to the folder under /tmp
  // named after the user's number.
  ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/dir");
  SingleInstance instance = SingleInstance::forThisUser();
  // This folder is shared with anything else the user runs, so a running copy may already hold the
  // lock. First and second are both fine, and the lock file exists either way.
  const auto role = instance.claim();
  EXPECT_NE(role, SingleInstance::Role::unavailable) << instance.error();
  EXPECT_TRUE(std::filesystem::exists("/tmp/quorell-" + std::to_string(::geteuid()) + "/quorell.lock"));
}

}  // namespace
}  // namespace quorell
