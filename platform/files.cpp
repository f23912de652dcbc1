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

}  // namespace vopa::platform
