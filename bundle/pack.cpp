#include "bundle/pack.h"

#include <cstdio>

#include "bundle/zip.h"
#include "platform/files.h"

namespace vopa::bundle {

namespace {

// How many numbered siblings are tried before the name counts as unusable.
constexpr int kCopies = 100;

// The digits of "2026/12/14 09:07:02" as numbers, or all zero when the stamp is not in that form.
struct Stamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
Stamp parseStamp(const std::string& s) {
  Stamp t;
  if (std::sscanf(s.c_str(), "%4d/%2d/%2d %2d:%2d:%2d", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second) != 6) {
    return {};
  }
  return t;
}

}  // namespace

std::string archiveName(const std::string& stamp, int copy) {
  Stamp t = parseStamp(stamp);
  char buf[80];
  if (copy > 1) {
    std::snprintf(buf, sizeof buf, "QV_GAME_Test-%04d%02d%02d-%02d%02d%02d-%d.zip", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, copy);
  } else {
    std::snprintf(buf, sizeof buf, "QV_GAME_Test-%04d%02d%02d-%02d%02d%02d.zip", t.year, t.month,
                  t.day, t.hour, t.minute, t.second);
  }
  return buf;
}

Packed packFiles(const std::vector<std::string>& files, const std::string& destination,
                 const std::string& stamp) {
  Stamp t = parseStamp(stamp);
  uint16_t date = 0, time = 0;
  dosDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second, &date, &time);

  Error lastError;
  for (int copy = 1; copy <= kCopies; ++copy) {
    std::string path = platform::joinPath(destination, archiveName(stamp, copy));
    platform::Opened out = platform::openForWriting(path, platform::OpenMode::CreateNew, 0644);
    if (!out.error.empty()) {
      // Most likely the name is taken (by an earlier run, or by a planted link): the next
      // sibling then. Any other cause repeats and ends with its own error.
      lastError = out.error;
      continue;
    }
    // Each file streams from its place into the archive, so a capture of any size costs no
    // more memory than a chunk of it.
    ZipWriter zip([&out](std::string_view bytes) { return out.file.write(bytes); });
    Error err;
    std::vector<Error> leftOut;
    for (const auto& file : files) {
      auto [size, sizeError] = platform::fileSize(file);
      if (!sizeError.empty()) continue;  // never written: nothing to send
      platform::Opened in = platform::openOwnForReading(file);
      // One file that cannot be opened (another user's check.db) must not cost the player the
      // others: it is left out before any of it reaches the archive, and named.
      if (!in.error.empty()) {
        leftOut.push_back(in.error);
        continue;
      }
      err = zip.add(platform::baseName(file), time, date, static_cast<uint64_t>(size),
                      [&](char* buffer, size_t bytes, size_t* got) {
                        Error readError = in.file.read(buffer, bytes, got);
                        return readError.empty() ? readError : file + ": " + readError;
                      });
      if (!err.empty()) break;
    }
    if (err.empty()) err = zip.finish();
    out.file.close();
    if (!err.empty()) {
      platform::removePath(path);
      return {{}, err, leftOut};
    }
    return {path, {}, leftOut};
  }
  return {{}, lastError, {}};
}

Packed packForSupport(const std::vector<std::string>& files, const std::string& fallback,
                      const std::string& stamp) {
  if (std::string desktop = platform::desktopFolder(); !desktop.empty()) {
    Packed packed = packFiles(files, desktop, stamp);
    if (packed.error.empty()) return packed;
  }
  return packFiles(files, fallback, stamp);
}

}  // namespace vopa::bundle
