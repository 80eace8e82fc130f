// One receiver per user: a second start asks the running one to show itself instead of
// competing for the same ports.
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/unique_fd.hpp"

namespace quorell {

// The first instance holds an exclusive flock on <directory>/quorell.lock for its whole life and
// listens on the AF_UNIX socket <directory>/quorell.sock; a later one, finding the lock taken,
// connects and sends "show". The lock, not the socket, decides who is first: a socket left
// behind by a process that died is replaced.
class SingleInstance {
 public:
  enum class Role {
    first,        // this process is the only one; requests arrive on listenDescriptor()
    second,       // another instance holds the lock
    unavailable,  // neither could be settled (no usable directory); run unguarded
  };

  static constexpr const char* kLockName = "quorell.lock";
  static constexpr const char* kSocketName = "quorell.sock";
  static constexpr const char* kShowRequest = "show\n";
  static constexpr const char* kShownReply = "shown\n";

  explicit SingleInstance(std::filesystem::path directory);
  // $XDG_RUNTIME_DIR when it is an absolute path to a directory, else /tmp/quorell-<uid>. The
  // directory is made owner-only when missing and refused when someone else owns it or may
  // write into it.
  static SingleInstance forThisUser();

  // Takes the lock and starts listening, or finds that someone else holds it.
  Role claim();
  const std::string& error() const { return error_; }

  // For a second instance: asks the first to show itself and waits (a little) for its
  // acknowledgement; tries again for a short while when the first is still starting up.
  bool askFirstToShow();

  // For the first instance: readable when a request may be waiting (non-blocking).
  int listenDescriptor() const { return listener_.get(); }
  // Accepts the waiting connections and answers them; true when one of them asked to show.
  // Connections from other users are refused.
  bool takeRequests();

 private:
  bool listen();

  std::filesystem::path directory_;
  std::string error_;
  UniqueFd lock_;
  UniqueFd listener_;
};

}  // namespace quorell
