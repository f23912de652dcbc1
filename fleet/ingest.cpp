/*
 * Turns files into stored runs and a report of what was left out. runFiles expands paths into a
 * file list, readRunFile turns one file into a parsed run or a skip reason, and ingest spreads
 * that reading over several threads while the calling thread alone touches the store. The threads
 * share a queue, the next file index and a stop flag, all under one mutex. A file that cannot be
 * used is recorded and passed over, but a store error ends the whole ingest; closingLines puts
 * both into words.
 */
#include "fleet/ingest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>

#include "fleet/zip_read.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace vopa::fleet {

namespace {

// `detail` must not be empty: ingest tells a skipped run from a good one by its error text alone.
ParsedRun skipped(SkipReason reason, Error detail) {
  ParsedRun out;
  out.reason = reason;
  out.error = std::move(detail);
  return out;
}

SkipReason reasonOf(ZipFailure f) {
  switch (f) {
    case ZipFailure::None: return SkipReason::None;
    case ZipFailure::NotZip: return SkipReason::NotZip;
    case ZipFailure::Missing: return SkipReason::NoSummary;
    case ZipFailure::TooLarge: return SkipReason::TooLarge;
    case ZipFailure::Unsafe:
    case ZipFailure::Corrupt: return SkipReason::Corrupt;
  }
  return SkipReason::Corrupt;
}

bool isArchiveName(std::string_view name) { return endsWith(name, ".zip") || endsWith(name, ".ZIP"); }
// Accepts any .json name, not just summary.json; the content is judged later by parseSummary.
bool isSummaryName(std::string_view name) { return endsWith(name, ".json"); }

// Closes the descriptor on every return path of readRunFile. Do not copy it, as both copies would
// close the same number.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ParsedRun readRunFile(const std::string& path, int64_t now) {
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer. The type and size
  // are then taken from the open descriptor, so they belong to the file that is read even if the
  // path is replaced meanwhile.
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
    return skipped(SkipReason::Unreadable, format("無法開啟 - cannot open: %s", std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode)) return skipped(SkipReason::NotZip, "不是一般檔案 - not a regular file");
  auto size = static_cast<uint64_t>(st.st_size);
  // pread may return fewer bytes than asked, hence the loop. Reaching the end of the file is no
  // error: `out` is cut to what was read, so asking for 4 bytes of a 2-byte file gives 2.
  ZipReadAt readAt = [&fd](uint64_t offset, size_t length, std::string* out) -> Error {
    out->resize(length);
    size_t got = 0;
    while (got < length) {
      ssize_t n = pread(fd.get(), out->data() + got, length - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return format("讀取失敗 - read failed: %s", std::strerror(errno));
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    out->resize(got);
    return {};
  };
  std::string head;
  if (Error e = readAt(0, 4, &head); !e.empty()) return skipped(SkipReason::Unreadable, e);
  // Content or name is enough: an archive under another name is still opened as one, and a .zip
  // without the "PK" start is reported as an archive failure rather than as bad JSON.
  bool zip = startsWith(head, "PK") || isArchiveName(path);
  std::string text;
  if (zip) {
    ZipMemberResult member = readZipMember(readAt, size, "summary.json", kMemberLimit);
    if (!member.error.empty()) return skipped(reasonOf(member.failure), member.error);
    text = std::move(member.bytes);
  } else {
    // Must come before the read, because readAt allocates the full length at once. For archives
    // the limit applies to the member instead.
    if (size > kSummaryLimit) {
      return skipped(SkipReason::TooLarge,
                     format("檔案有 %d 位元組，超過上限 %d - the file holds %d bytes, more than the "
                            "limit of %d",
                            size, kSummaryLimit, size, kSummaryLimit));
    }
    if (Error e = readAt(0, static_cast<size_t>(size), &text); !e.empty()) {
      return skipped(SkipReason::Unreadable, e);
    }
  }
  return parseSummary(text, path, now);
}

// A path given directly is taken whatever its name, while files found in folders must end like an
// archive or a summary. `missing` must not be null; failures go there and not into ingest's
// outcome, so the caller has to report them.
std::vector<std::string> runFiles(const std::vector<std::string>& paths, std::vector<Skipped>* missing) {
  std::vector<std::string> out;
  std::function<void(const std::string&, bool)> visit = [&](const std::string& path, bool named) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      missing->push_back({path, SkipReason::Unreadable,
                          format("無法開啟 - cannot open: %s", std::strerror(errno))});
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      auto [entries, err] = platform::listFolder(path);
      if (!err.empty()) {
        missing->push_back({path, SkipReason::Unreadable, err});
        return;
      }
      for (const auto& e : entries) visit(platform::joinPath(path, e.name), false);
    } else if (named || isArchiveName(path) || isSummaryName(path)) {
      out.push_back(path);
    }
  };
  for (const auto& p : paths) visit(p, true);
  return out;
}

IngestOutcome ingest(Store& store, const std::vector<std::string>& files, int64_t now,
                     const std::function<void(size_t, size_t)>& progress) {
  IngestOutcome out;
  // Files are read and parsed on a few threads and stored on this one, in the order they finish:
  // at most kQueued runs wait at a time, so memory stays bounded whatever the number of files.
  const size_t workers = std::min<size_t>(kReaders, files.size());
  // With 4 readers, 8 runs can be queued, 4 more held by readers waiting for room, and one be on
  // its way into the store.
  constexpr size_t kQueued = 2 * kReaders;
  std::mutex mutex;
  // `ready` wakes the storing thread when a run is queued; `room` wakes readers when a place frees
  // up or when they must stop.
  std::condition_variable ready, room;
  std::deque<std::pair<size_t, ParsedRun>> queue;
  size_t next = 0;
  bool stop = false;
  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stop || next >= files.size()) return;
        i = next++;
      }
      // Read without the lock, so the readers really work in parallel; the index claimed above
      // belongs to this thread alone.
      ParsedRun parsed = readRunFile(files[i], now);
      std::unique_lock<std::mutex> lock(mutex);
      // `stop` is part of the condition because after a store error nobody empties the queue; a
      // reader waiting only for room would never end, and the join would hang.
      room.wait(lock, [&] { return stop || queue.size() < kQueued; });
      if (stop) return;
      queue.emplace_back(i, std::move(parsed));
      ready.notify_one();
    }
  };
  std::vector<std::thread> threads(workers);
  size_t started = 0;
  for (auto& t : threads) {
    if (!platform::startThread(t, work).empty()) break;  // fewer readers, or this thread alone
    ++started;
  }
  std::vector<std::pair<size_t, Skipped>> skipped;
  // Readers queue exactly one item per file, failed ones included, so waiting once per file
  // neither hangs nor leaves any over. `done` is only a count here; the file's own index is
  // item.first.
  for (size_t done = 0; done < files.size(); ++done) {
    std::pair<size_t, ParsedRun> item;
    if (started == 0) {
      item = {done, readRunFile(files[done], now)};
    } else {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [&] { return !queue.empty(); });
      item = std::move(queue.front());
      queue.pop_front();
      room.notify_one();
    }
    ++out.files;
    ParsedRun& parsed = item.second;
    if (!parsed.error.empty()) {
      // The index is kept because readers finish in varying order; it restores the order of
      // `files` after the loop.
      skipped.push_back({item.first, {files[item.first], parsed.reason, parsed.error}});
    } else if (Error e = store.add(parsed.run); !e.empty()) {
      // Leaves the loop before `progress` is called, though out.files already includes this file.
      out.error = e;
      break;
    }
    if (progress) progress(done + 1, files.size());
  }
  {
    // Set under the mutex so that a reader cannot test the flag, miss the notification and then
    // sleep for good.
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  room.notify_all();
  // Only the first `started` entries hold running threads; joining one of the others would throw.
  for (size_t t = 0; t < started; ++t) threads[t].join();
  std::sort(skipped.begin(), skipped.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [i, s] : skipped) out.skipped.push_back(std::move(s));
  // Flushed only if every add succeeded, so the first error is the one reported. An empty file
  // list still gets here.
  if (out.error.empty()) out.error = store.flush();
  out.counts = store.counts();
  return out;
}

// The counts line is added last in every case, so the result is never empty, even after a store
// error.
std::vector<std::string> closingLines(const IngestOutcome& o) {
  std::vector<std::string> lines;
  for (const auto& s : o.skipped) {
    std::string shown = visibleText(s.path, 200);
    lines.push_back(format("已略過 %s（%s） - skipped %s (%s): %s", shown, reasonZh(s.reason), shown,
                           reasonEn(s.reason), s.detail));
  }
  if (!o.error.empty()) lines.push_back("儲存失敗 - storing failed: " + o.error);
  // Only 1 takes the singular: "1 run", but "0 runs".
  auto count = [](int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  lines.push_back(format("已匯入 %d 筆執行，%d 筆先前已儲存，略過 %d 個檔案 - %s ingested, %d already "
                         "stored, %s skipped",
                         o.counts.stored, o.counts.alreadyStored, o.skipped.size(),
                         count(o.counts.stored, "run", "runs"), o.counts.alreadyStored,
                         count(static_cast<int64_t>(o.skipped.size()), "file", "files")));
  return lines;
}

}  // namespace vopa::fleet
