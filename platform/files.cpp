#include "platform/files.h"

namespace vopa::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

std::string baseName(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

Error writeWholeFile(const std::string& path, std::string_view bytes) {
  // A full disk must not leave half a document where a whole one is expected.
  std::string partial = path + ".partial";
  removePath(partial);  // left by a run that was killed; a failure shows below
  Opened out = openForWriting(partial, OpenMode::CreateNew, 0644);
  if (!out.error.empty()) return out.error;
  Error err = out.file.write(bytes);
  out.file.close();
  // The rename replaces a link at the path itself, never what it points to.
  if (err.empty()) err = renameReplacing(partial, path);
  if (!err.empty()) removePath(partial);
  return err;
}

FileContent readNamedFile(const std::string& path, size_t maxBytes) {
  auto [file, error] = openForReading(path);
  if (!error.empty()) return {{}, error};
  FileContent out;
  char buffer[65536];
  for (;;) {
    size_t got = 0;
    // The file's own error is "read: REASON"; the path goes after the call's name.
    if (Error err = file.read(buffer, sizeof buffer, &got); !err.empty())
      return {{}, "read " + path + err.substr(err.find(':'))};
    if (got == 0) return out;
    if (out.text.size() + got > maxBytes)
      return {{}, "read " + path + ": larger than " + std::to_string(maxBytes) + " bytes"};
    out.text.append(buffer, got);
  }
}

}  // namespace vopa::platform
