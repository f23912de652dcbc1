// Paths and files: the temporary folder, the work folder, and the few file operations the run
// needs. On POSIX nothing here follows a symbolic link when it opens a file for writing: the
// temporary folder is shared by every user and the program may run as root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace vopa::platform {

// An open file, closed when the object goes (or by close()).
class File {
 public:
  File() = default;
  explicit File(intptr_t handle) : handle_(handle) {}
  ~File() { close(); }
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool isOpen() const { return handle_ != kNone; }
  // Writes every byte; the error names the failure, also a short write. written, when given,
  // receives how many bytes reached the file, also on failure.
  Error write(std::string_view bytes, size_t* written = nullptr);
  // Reads at most size bytes into buffer; *got is how many, 0 at the end of the file. The error
  // names the failure ("read: ...").
  Error read(char* buffer, size_t size, size_t* got);
  // Cuts the file to its first size bytes and puts the write position at that end, so that the
  // next write follows them (after a write that failed part-way, for example).
  Error cutTo(int64_t size);
  void close();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};

enum class OpenMode {
  Append,     // created if missing, every write at the end
  Truncate,   // created if missing, emptied if present
  CreateNew,  // must not exist yet
};

// How a file that has just been removed is opened again. POSIX: it is created anew exclusively,
// so a link or file that someone planted in the shared temporary folder in between is refused
// rather than written through. Windows: it is opened for appending, so an earlier file that could
// not be removed keeps its content and the new content follows it.
#ifdef _WIN32
inline constexpr OpenMode kReopenAfterRemoval = OpenMode::Append;
#else
inline constexpr OpenMode kReopenAfterRemoval = OpenMode::CreateNew;
#endif

struct Opened {
  File file;
  Error error;
};

// Opens a file for writing (on Windows shared for reading and writing while open). permissions
// apply when the file is created, as far as the system honours them.
Opened openForWriting(const std::string& path, OpenMode mode, int permissions);

// An exclusive lock on a file, held while `file` stays open: the system releases it when the
// process ends, however it ends, so a run that crashed never leaves a stale lock behind.
struct FileLock {
  File file;
  bool heldElsewhere = false;  // another open of the file holds the lock (another run)
  Error error;                 // why the lock could not be taken; heldElsewhere says who has it
};
// Opens the file, creating it when missing (POSIX: never through a link, only a regular file), and
// takes its lock without waiting (POSIX: flock; Windows: LockFileEx on its first byte).
FileLock lockFile(const std::string& path);

// Opens a file for reading (on Windows by its UTF-16 name, shared with programs that still write
// it); the error names the path: `open PATH: REASON`. For files a person names, such as the
// capture files given to vopa-pcap-health.
Opened openForReading(const std::string& path);
// The content of a file a person names, opened as openForReading opens it, of at most maxBytes:
// a larger one is an error (`read PATH: larger than N bytes`), so a wrong name cannot fill memory.
struct FileContent {
  std::string text;
  Error error;
};
FileContent readNamedFile(const std::string& path, size_t maxBytes);
// The same with readWholeFile's refusals (POSIX: a link, anything but a regular file, a file of
// another user), for the run's own files in a shared temporary folder.
Opened openOwnForReading(const std::string& path);

// The user's temporary folder, without a trailing separator unless it is a drive root.
std::string tempFolder();
// The user's desktop (Windows: SHGetKnownFolderPath(FOLDERID_Desktop)); empty on POSIX, where a
// desktop folder is not something every system has, and when the system cannot say.
std::string desktopFolder();
// Makes a temporary folder that the environment gives as a relative path (TMPDIR on POSIX, TMP
// and TEMP on Windows) absolute against the current folder, for this process and the programs it
// starts. Call at start, before the current folder changes: the run leaves it for the work folder,
// and the temporary folder must still be the one the user meant. Nothing changes when the current
// folder cannot be found.
void anchorTempFolder();
std::string joinPath(std::string_view folder, std::string_view name);
std::string baseName(std::string_view path);

// Creates the folder and its missing parents.
Error createFolders(const std::string& path, int permissions);
// Makes the folder the process's current folder. On POSIX a folder that is a symbolic link or
// belongs to another user is refused, with an error that says how to get past it.
Error enterFolder(const std::string& path);
// Removes a file (also a read-only one) or an empty folder.
Error removePath(const std::string& path);
// The whole content of a regular file of this user (on POSIX a file of another user is refused).
std::pair<std::string, Error> readWholeFile(const std::string& path);

struct FolderEntry {
  std::string name;
  bool isFolder = false;
};
// The entries of a folder, sorted by name, without "." and "..".
std::pair<std::vector<FolderEntry>, Error> listFolder(const std::string& path);
// Size of a file; an error when it is missing or cannot be examined.
std::pair<int64_t, Error> fileSize(const std::string& path);
// Renames within a volume, replacing a file of the target name.
Error renameReplacing(const std::string& from, const std::string& to);

// Writes the bytes to the path whole or not at all: into a new file beside it (PATH.partial,
// created exclusively, so a planted link is never followed), which then replaces what stood at
// the path (a link there is replaced, never written through). On failure the new file is removed
// and the error is the failed step's own.
Error writeWholeFile(const std::string& path, std::string_view bytes);

}  // namespace vopa::platform
