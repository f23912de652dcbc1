/*
 * Carries out the file and folder operations with POSIX calls and turns errno into error texts.
 * Opening for writing, locking and reading the run's own files share one path: open without
 * following a link or blocking, then check the descriptor itself, so that a swap at the path
 * cannot change what was checked. The owner check is added only for reading the run's own files.
 * Descriptors pass into a File, which closes them, except in readWholeFile, which closes its own.
 * A relative TMPDIR has to be anchored before enterFolder changes the current folder, because
 * tempFolder reads the variable at each call.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace vopa::platform {

namespace {
// The error code is a parameter because building the strings here could change errno before it is
// read.
Error sysError(std::string_view op, std::string_view path, int err) {
  return std::string(op) + " " + std::string(path) + ": " + std::strerror(err);
}
// Only a regular file: a FIFO or device planted in the shared temporary folder must neither
// receive the run's output nor hold the run waiting. Closes fd when it is refused; otherwise
// puts it back into blocking mode.
Error requireRegularFile(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "open " + path + ": not a regular file";
  }
  // F_SETFL replaces the whole set of status flags, so the present ones are read first; otherwise
  // O_APPEND would be lost with O_NONBLOCK.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return {};
}

}  // namespace

// The system may take only part of the bytes, so the loop goes on from done: if 60 of 100 are
// taken, the next call offers the last 40. written is updated after each piece and so stays right
// when a later piece fails.
Error File::write(std::string_view bytes, size_t* written) {
  size_t done = 0;
  if (written) *written = 0;
  if (!isOpen()) return "write: file not open";
  while (done < bytes.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("write: ") + std::strerror(errno);
    if (n == 0) return "write: short write";
    done += static_cast<size_t>(n);
    if (written) *written = done;
  }
  return {};
}

// One successful read is enough, so fewer than size bytes does not mean the end of the file; only
// 0 does.
Error File::read(char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (!isOpen()) return "read: file not open";
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("read: ") + std::strerror(errno);
    *got = static_cast<size_t>(n);
    return {};
  }
}

Error File::cutTo(int64_t size) {
  if (!isOpen()) return "truncate: file not open";
  int fd = static_cast<int>(handle_);
  if (ftruncate(fd, static_cast<off_t>(size)) != 0)
    return std::string("truncate: ") + std::strerror(errno);
  // ftruncate leaves the position alone. With the position at 100 and a cut to 60, the next write
  // would otherwise leave 40 zero bytes in between.
  if (lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0)
    return std::string("seek: ") + std::strerror(errno);
  return {};
}

void File::close() {
  // The handle is reset as it is handed over, so a second close, or the destructor after it, does
  // nothing.
  if (isOpen()) ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

Opened openForWriting(const std::string& path, OpenMode mode, int permissions) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (mode == OpenMode::Append) flags |= O_APPEND;
  // The access mode is a value rather than a separate bit, so O_WRONLY is taken out before O_RDWR
  // goes in.
  if (mode == OpenMode::Truncate) flags = (flags & ~O_WRONLY) | O_RDWR | O_TRUNC;
  if (mode == OpenMode::CreateNew) flags |= O_EXCL;
  // O_NONBLOCK: opening a planted FIFO must not wait for a reader.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK, static_cast<mode_t>(permissions));
  if (fd < 0) return {File(), sysError("open", path, errno)};
  if (Error err = requireRegularFile(fd, path); !err.empty()) return {File(), err};
  return {File(fd), {}};
}

FileLock lockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return {File(), false, sysError("open", path, errno)};
  if (Error err = requireRegularFile(fd, path); !err.empty()) return {File(), false, err};
  File file(fd);
  // EWOULDBLOCK means that another open of the file has the lock: heldElsewhere is then true and
  // error is filled as well. On failure, file closes the descriptor as it goes out of scope.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    return {File(), err == EWOULDBLOCK, sysError("lock", path, err)};
  }
  return {std::move(file), false, {}};
}

// Unlike the other opens here, this one follows links and accepts a FIFO or device, and opening a
// FIFO waits for a writer.
Opened openForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {File(), sysError("open", path, errno)};
  return {File(fd), {}};
}

std::string desktopFolder() { return {}; }

// An empty TMPDIR counts as unset. "/var/tmp//" becomes "/var/tmp", while "/" stays.
std::string tempFolder() {
  const char* dir = getenv("TMPDIR");
  std::string path = dir && *dir ? dir : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void anchorTempFolder() {
  const char* dir = getenv("TMPDIR");
  if (!dir || !*dir || *dir == '/') return;
  // With a null buffer getcwd allocates the result, hence the free below.
  char* current = getcwd(nullptr, 0);
  if (!current) return;
  setenv("TMPDIR", joinPath(current, dir).c_str(), 1);
  free(current);
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  return out + std::string(name);
}

Error createFolders(const std::string& path, int permissions) {
  // Each prefix that ends before a slash is created in turn: "/a/b" gives "/a" at i = 2 and "/a/b"
  // at i = 4. Starting at 1 avoids an empty prefix for an absolute path.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), static_cast<mode_t>(permissions)) != 0 && errno != EEXIST)
      return sysError("mkdir", part, errno);
  }
  // EEXIST also comes back for a plain file, so the final path is checked; stat follows links, so
  // a link to a folder is accepted.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return sysError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return "mkdir " + path + ": not a directory";
  return {};
}

Error enterFolder(const std::string& path) {
  // Such a folder is usually left by an earlier run as root, or planted: either way it stays
  // refused, and the user learns how to go on.
  static constexpr const char* kWayOut = " (remove it, or set TMPDIR to a folder of your own)";
  // lstat looks at the link itself, where stat would report its target.
  struct stat before {};
  if (lstat(path.c_str(), &before) != 0) return sysError("chdir", path, errno);
  if (S_ISLNK(before.st_mode)) return "chdir " + path + ": refusing a symbolic link" + kWayOut;
  if (!S_ISDIR(before.st_mode)) return sysError("chdir", path, ENOTDIR);
  if (before.st_uid != geteuid())
    return "chdir " + path + ": the folder belongs to another user" + kWayOut;
  if (chdir(path.c_str()) != 0) return sysError("chdir", path, errno);
  // The folder may have been swapped between the check and the change: make sure we are where
  // the check looked.
  struct stat now {};
  if (stat(".", &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino)
    return "chdir " + path + ": the folder changed while it was entered";
  return {};
}

Error removePath(const std::string& path) {
  if (unlink(path.c_str()) == 0) return {};
  int err = errno;
  // Systems differ in which of these two codes unlink gives for a folder. EPERM can also concern a
  // file; rmdir then fails too, and the error from unlink is the one reported.
  if (err == EISDIR || err == EPERM) {
    if (rmdir(path.c_str()) == 0) return {};
  }
  return sysError("remove", path, err);
}

namespace {
// A descriptor for reading, or -1 and why not.
std::pair<int, Error> openRegularForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {-1, sysError("open", path, errno)};
  if (Error err = requireRegularFile(fd, path); !err.empty()) return {-1, err};
  // What another user left in the shared temporary folder is not ours to show.
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    ::close(fd);
    return {-1, "open " + path + ": the file belongs to another user"};
  }
  return {fd, {}};
}
}  // namespace

Opened openOwnForReading(const std::string& path) {
  auto [fd, err] = openRegularForReading(path);
  if (fd < 0) return {File(), err};
  return {File(fd), {}};
}

std::pair<std::string, Error> readWholeFile(const std::string& path) {
  auto [fd, openError] = openRegularForReading(path);
  if (fd < 0) return {{}, openError};
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      // The content read before the failure is returned along with the error.
      return {content, sysError("read", path, err)};
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {content, {}};
}

std::pair<std::vector<FolderEntry>, Error> listFolder(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return {{}, sysError("open", path, errno)};
  std::vector<FolderEntry> entries;
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // A link to a folder is not marked as a folder, and neither is an entry that lstat cannot
    // examine.
    bool isFolder = lstat(joinPath(path, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({name, isFolder});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return {entries, {}};
}

std::pair<int64_t, Error> fileSize(const std::string& path) {
  struct stat st {};
  // For a symbolic link this gives the size of the link itself.
  if (lstat(path.c_str(), &st) != 0) return {0, sysError("lstat", path, errno)};
  return {static_cast<int64_t>(st.st_size), {}};
}

Error renameReplacing(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0)
    return "rename " + from + " " + to + ": " + std::strerror(errno);
  return {};
}

}  // namespace vopa::platform
