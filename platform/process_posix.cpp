#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

extern char** environ;

namespace vopa::platform {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         access(path.c_str(), X_OK) == 0;
}

std::string sysText(std::string_view call, int err) {
  return std::string(call) + ": " + std::strerror(err);
}

}  // namespace

std::pair<std::string, Error> findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return {name, {}};
    return {{}, "exec: \"" + name + "\": " + std::strerror(errno ? errno : ENOENT)};
  }
  // Without PATH there is nowhere to look; an empty PATH is one empty entry, as in the shell.
  const char* pathVar = std::getenv("PATH");
  std::string_view path = pathVar ? pathVar : "";
  size_t from = pathVar ? 0 : 1;
  while (from <= path.size()) {
    size_t colon = path.find(':', from);
    if (colon == std::string_view::npos) colon = path.size();
    std::string folder(path.substr(from, colon - from));
    from = colon + 1;
    // An empty entry is the current folder, as in the shell; like every relative entry it would
    // let whoever controls the current folder choose the program, so a hit there is refused.
    bool relative = folder.empty() || folder[0] != '/';
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (!isExecutableFile(candidate)) continue;
    if (relative) return {{}, detail::relativeProgramError(name)};
    return {candidate, {}};
  }
  return {{}, detail::programNotFoundError(name, "$PATH")};
}

namespace {

// Frees what posix_spawn needs, on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int waitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

ProgramResult runProgram(const Command& command, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto [path, lookupError] = findProgram(command.program);
  if (!lookupError.empty())
    return ProgramResult::notRun(lookupError, detail::lookupEnd(command.program, lookupError));

  // Close-on-exec from the start: three children are started at once from different threads,
  // and a pipe end that leaked into a sibling would keep that sibling's reader from ever seeing
  // the end of its output. dup2 in the child clears the flag on the copies it keeps.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return ProgramResult::notRun(sysText("pipe", errno));
  int readEnd = fds[0], writeEnd = fds[1];

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, writeEnd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, writeEnd, STDERR_FILENO);
  // Libraries open descriptors without close-on-exec (libpcap's capture sockets among them):
  // none of them may reach the tool.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // The program ignores SIGPIPE for itself and may have blocked signals in this thread; the tool
  // must get the ordinary defaults, so that Ctrl+C at the terminal ends it too.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvText;
  argvText.push_back(command.program);
  argvText.insert(argvText.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawnError =
      posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  close(writeEnd);
  if (spawnError != 0) {
    close(readEnd);
    return ProgramResult::notRun("fork/exec " + path + ": " + std::strerror(spawnError));
  }

  ProgramResult result;
  bool killed = false;
  char buffer[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The child (or something it started and that kept the pipe) has outlived the bound.
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{readEnd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      result.error = sysText("poll", errno);
      kill(pid, SIGKILL);
      break;
    }
    if (ready == 0) continue;
    ssize_t n = read(readEnd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of output (or a read error, which ends it as well)
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(readEnd);

  // The output has ended; a child that closed its output but keeps running is still held to the
  // bound.
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      status = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
      status = waitForChild(pid);
      break;
    }
    usleep(10000);
  }

  if (killed) {
    result.error = detail::killedAfterError(limit);
    result.end = ProgramEnd::kKilled;
  } else if (!result.error.empty()) {
    // the poll failure above says what went wrong
    result.end = ProgramEnd::kFailed;
  } else if (status == -1) {
    result.error = sysText("wait", errno);
    result.end = ProgramEnd::kFailed;
  } else if (WIFEXITED(status)) {
    result.end = ProgramEnd::kExited;
    result.exitStatus = WEXITSTATUS(status);
    if (WEXITSTATUS(status) != 0)
      result.error = exitStatusText(static_cast<uint64_t>(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    result.end = ProgramEnd::kSignaled;
    const char* abbrev = sigabbrev_np(WTERMSIG(status));
    result.error = abbrev ? std::string("signal: SIG") + abbrev
                          : "signal: " + std::to_string(WTERMSIG(status));
  }
  return result;
}

}  // namespace vopa::platform
