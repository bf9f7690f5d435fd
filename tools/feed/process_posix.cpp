// Another program run by the tool (rclone), its output read through pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/feed/feed_tool.h"

// Runs a child program with empty input and both of its outputs on pipes, and reads the two
// together so that neither can fill up and stall the child. Standard output is collected whole in
// the result, while standard error goes to the caller line by line as it arrives. Between reads
// the loop looks for an interrupt, which is passed on as SIGINT, and asks the caller's tick
// whether to go on; a false answer kills the child.
extern char** environ;

namespace orvane::feedtool {

namespace {
struct fdPair {
  int fd[2] = {-1, -1};
  ~fdPair() {
    for (const int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
};
}  // namespace

Outcome<programRun> runProgram(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& errLine,
                               const std::function<bool()>& tick) {
  fdPair out, err;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    return refuse(std::string("cannot make a pipe: ") + said(errnoError(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 lose close-on-exec, so the child keeps them while the pipes' own
  // descriptors vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return refuse("cannot run " + argv[0] + ": " + said(errnoError(spawned)));
  ::close(out.fd[1]);
  // Holding a write end here would keep the reads below from ever seeing end of file; -1 stops the
  // destructor from closing the number again.
  out.fd[1] = -1;
  ::close(err.fd[1]);
  err.fd[1] = -1;

  programRun result;
  std::string pending;
  bool signalled = false, stopped = false;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (interrupted() && !signalled) {
      ::kill(pid, SIGINT);
      signalled = true;
    }
    if (tick && !stopped && !tick()) {
      ::kill(pid, SIGKILL);
      stopped = true;
    }
    // The 200 ms timeout lets the interrupt and the tick be looked at even while the child is
    // silent.
    if (::poll(fds, 2, 200) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll skips negative descriptors; the pipe itself is closed later by its fdPair.
        fds[k].fd = -1;
        --open;
        continue;
      }
      if (k == 0) {
        result.out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        errLine(std::string_view(pending).substr(0, end));
    }
  }
  if (!pending.empty()) errLine(pending);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return refuse(std::string("cannot wait for ") + argv[0] + ": " + said(errnoError(errno)));
  }
  // A child ended by a signal has no exit code and gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace orvane::feedtool
