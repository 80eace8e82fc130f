// A PulseAudio daemon of a test's own, on a socket in a folder of its own, so that it can be
// killed and started again under one connection.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

// Spawns a PulseAudio process that serves one null sink on a socket in the caller's folder, and
// keeps its pid so that stop, which the destructor also calls, can kill and reap it. The address
// from server depends on the folder alone, so it is known before start. A return from start means
// only that the process was spawned, so callers must wait for the socket.
extern char** environ;

namespace quorell {

class OwnPulseDaemon {
 public:
  explicit OwnPulseDaemon(const std::filesystem::path& folder) : folder_(folder) {}
  ~OwnPulseDaemon() { stop(); }
  OwnPulseDaemon(const OwnPulseDaemon&) = delete;
  OwnPulseDaemon& operator=(const OwnPulseDaemon&) = delete;

  std::string server() const { return "unix:" + (folder_ / "native").string(); }
  void start(const std::string& sinkName) {
    std::vector<std::string> words = {
        "/usr/bin/pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disable-shm=yes",
        "--use-pid-file=no",
        "-L",
        "module-native-protocol-unix auth-anonymous=1 socket=" + (folder_ / "native").string(),
        "-L",
        "module-null-sink sink_name=" + sinkName};
    // These pointers lead into the strings of words, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder_ / "log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Makes a further stop, such as the destructor's, do nothing instead of signalling a pid that
    // may be reused.
    pid_ = -1;
  }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

}  // namespace quorell
