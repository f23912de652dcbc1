#include "capture/task.h"

#include <chrono>
#include <thread>

#include "app/runlog.h"
#include "capture/pcap_file.h"
#include "platform/files.h"
#include "platform/pcap.h"

namespace vopa::capture {

void StopSignal::deliver() {
  std::lock_guard lock(mutex_);
  delivered_ = true;
  if (wake_) wake_();
}

bool StopSignal::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

void StopSignal::onDeliver(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  if (delivered_ && wake_) wake_();
}

namespace {

// How long a read that failed waits before the next: an interface that has gone away fails every
// read at once.
constexpr auto kRetryPause = std::chrono::milliseconds(5);

// A write failure is logged when it first occurs; the same failure again (a full disk fails every
// batch) is only counted, and the count is logged when another failure comes or the task ends.
class WriteFailures {
 public:
  explicit WriteFailures(CaptureFacts& facts) : facts_(facts) {}
  void note(const Error& error, uint64_t frames) {
    facts_.framesNotWritten += frames;
    if (facts_.writeError.empty()) facts_.writeError = error;
    if (count_ > 0 && error == error_) {
      count_ += frames;
      return;
    }
    finish();
    error_ = error;
    count_ = frames;
    runlog::log("無法記錄數據: %v", error);
    runlog::log("Can not record network data: %v", error);
  }
  void finish() {
    if (count_ > 1) {
      runlog::log("無法記錄數據 (共 %d 次): %v", count_, error_);
      runlog::log("Can not record network data (%d times): %v", count_, error_);
    }
    count_ = 0;
  }

 private:
  CaptureFacts& facts_;
  Error error_;
  uint64_t count_ = 0;
};

struct Recording {
  PcapWriter& writer;
  WriteFailures& failures;
};

// Runs inside the library's dispatch for every frame: the record only joins the batch.
void onFrame(void* context, const platform::FrameView& frame) {
  auto* r = static_cast<Recording*>(context);
  FrameInfo info{frame.seconds, frame.microseconds, frame.capturedLength, frame.length};
  if (Error err = r->writer.add(info, frame.bytes); !err.empty()) r->failures.note(err, 1);
}

}  // namespace

CaptureFacts capturePackets(const std::string& interfaceName, StopSignal& stop) {
  CaptureFacts facts;
  facts.interfaceName = interfaceName;
  std::pair<platform::LiveCapture, Error> opened =
      platform::LiveCapture::open(interfaceName, kSnapLength, false, kReadTimeoutMs);
  platform::LiveCapture& handle = opened.first;
  if (!opened.second.empty()) {
    runlog::log("無法開啟網路卡 %s: %v", interfaceName, opened.second);
    runlog::log("Network interface %s can not open: %v", interfaceName, opened.second);
    facts.error = opened.second;
    return facts;
  }

  auto [netmask, lookupError] = platform::lookupNetmask(interfaceName);
  if (!lookupError.empty()) netmask = platform::kNetmaskUnknown;
  if (Error err = handle.setFilter(kCaptureFilter, netmask); !err.empty()) {
    // Without the filter the file gets all of the interface's traffic, which is still useful.
    runlog::log("無法設定過濾器 %s: %v", kCaptureFilter, err);
    runlog::log("Can not filter any data %s: %v", kCaptureFilter, err);
  }

  std::string fileName = captureFileName(interfaceName);
  platform::Opened created = platform::openForWriting(fileName, platform::OpenMode::Truncate, 0666);
  if (!created.error.empty()) {
    runlog::log("無法建立記錄文件 %s: %v", fileName, created.error);
    runlog::log("Can not create data file %s: %v", fileName, created.error);
    facts.error = created.error;
    return facts;  // the handle closes as it goes
  }
  platform::File& file = created.file;
  facts.fileName = fileName;
  PcapWriter writer(
      {[&file](std::string_view bytes, size_t* written) { return file.write(bytes, written); },
       [&file](int64_t size) { return file.cutTo(size); }});
  // A failure here is not reported.
  writer.writeHeader(kSnapLength, static_cast<uint32_t>(handle.dataLink()));

  WriteFailures failures(facts);
  Recording recording{writer, failures};
  // A read may wait for a frame without end (Linux's ring buffer wakes the reader only when
  // frames arrive), so the stop breaks it off rather than waiting it out.
  stop.onDeliver([&handle] { handle.breakLoop(); });
  bool failing = false;
  while (!stop.delivered()) {
    platform::ReadResult result = handle.dispatch(onFrame, &recording);
    // Frames already read belong to the window, also when the stop broke the read off; the
    // batch reaches the file before the next read.
    if (PcapWriter::Flushed flushed = writer.flush(); flushed.failed > 0)
      failures.note(flushed.error, flushed.failed);
    if (result == platform::ReadResult::End) break;
    if (result != platform::ReadResult::Error) {
      failing = false;
      continue;
    }
    // An interface that has gone away fails every read: the first failure of a run says so.
    if (!failing) {
      std::string error = handle.lastError();
      runlog::log("無法讀取網路卡 %s: %v", interfaceName, error);
      runlog::log("Network interface %s can not be read: %v", interfaceName, error);
      if (facts.readError.empty()) facts.readError = error;
      failing = true;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  // From here on nothing calls into the handle from another thread.
  stop.onDeliver(nullptr);
  failures.finish();
  facts.frames = writer.frames();
  facts.bytes = writer.bytes();
  file.close();
  platform::CaptureStats stats = handle.stats();
  facts.received = stats.received;
  facts.droppedByBuffer = stats.droppedByBuffer;
  facts.droppedByInterface = stats.droppedByInterface;
  handle.close();
  return facts;
}

}  // namespace vopa::capture
