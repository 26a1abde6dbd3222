/*
 * Runs a Python script as a child process for as long as one object lives, and tells a test how to
 * reach it. The constructor writes the routes to a fresh temporary directory, spawns the script
 * with a pipe as its standard input, and returns once the child has written its port to a file
 * there. The destructor ends the child, then deletes the directory.
 */
#pragma once
// Starts tests/standin.py as a subprocess for the duration of a test.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessary_test {

class StandInProcess {
 public:
  // `routes` is the JSON list of routes the stand-in starts with.
  StandInProcess(bool https, const std::string& routes) : https_(https) {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/standin-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::ofstream(dir_ + "/routes.json") << routes;

    std::vector<std::string> args{TESSARY_PYTHON, TESSARY_STANDIN_SCRIPT,
                                  "--port-file", dir_ + "/port",
                                  "--script", dir_ + "/routes.json",
                                  "--watch-stdin", "--max-lifetime", "120"};
    if (https) {
      args.insert(args.end(), {"--https", "--cert-dir", dir_ + "/certs"});
    }
    // These pointers refer into the strings of `args`, which must not change until the spawn; the
    // null ends the list.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
    // A write end left open in the child would keep it from ever seeing end of file on its own
    // standard input.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    const int failed =
        posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[0]);
    stdin_ = pipe_fds[1];
    if (failed) throw std::runtime_error("cannot start " + args[0]);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      // Opened anew each round; reading fails while the file is missing or empty.
      std::ifstream file(dir_ + "/port");
      if (file >> port_) return;
      int status;
      // With WNOHANG this returns 0 while the child runs; its pid means it has been reaped, so the
      // number must not be used again.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the stand-in exited at start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the stand-in did not start");
  }

  ~StandInProcess() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waits for the exit, so the child is gone before its directory is removed.
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  int port() const { return port_; }
  std::string url() const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(port_);
  }
  // Without https the script gets no --cert-dir.
  std::string ca_file() const { return dir_ + "/certs/ca.pem"; }

 private:
  bool https_;
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace tessary_test
