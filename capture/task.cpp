#include "capture/task.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "capture/pacing.h"
#include "capture/pcap_file.h"
#include "platform/files.h"
#include "platform/pcap.h"
#include "platform/sysinfo.h"
#include "runlog/runlog.h"

namespace vopa::capture {

void StopSignal::deliver() {
  std::lock_guard lock(mutex_);
  delivered_ = true;
  delivery_.notify_all();
  if (wake_) wake_();
}

bool StopSignal::waitFor(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  return delivery_.wait_for(lock, time, [this] { return delivered_.load(); });
}

bool StopSignal::delivered() const { return delivered_.load(); }

void StopSignal::onDeliver(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  if (delivered_ && wake_) wake_();
}

namespace {

// How long a read that failed waits before the next: an interface that has gone away fails every
// read at once.
constexpr auto kRetryPause = std::chrono::milliseconds(5);
// The most frames one read hands over: more than a read time-out gathers at the rates an
// interface carries, so a batch is normally all that is ready; it bounds the batch's buffer.
constexpr int kBatchFrames = 4096;
// The most reads after the stop: a rest's frames at the rates that rest take one or two.
constexpr int kDrainReads = 8;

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

// How often the task asks whether its interface is still up: a second is the finest the run
// reports its events by.
constexpr auto kStateInterval = std::chrono::seconds(1);

// What the task has seen of its interface's state, the first time each change was seen.
class InterfaceWatch {
 public:
  InterfaceWatch(const std::string& name, CaptureFacts& facts,
                 std::chrono::steady_clock::time_point origin)
      : name_(name), facts_(facts), origin_(origin) {}
  // Looks at the interface when a second has passed since the last look, or at once when asked;
  // says whether it is gone. A read's error text says so too where the system cannot be asked
  // (the library's "The interface disappeared").
  bool gone(bool now, const std::string& readError = {}) {
    auto at = std::chrono::steady_clock::now();
    if (!now && at - lastLook_ < kStateInterval) return false;
    lastLook_ = at;
    platform::InterfaceState state = platform::captureInterfaceState(name_);
    if (readError.find("disappeared") != std::string::npos) state = platform::InterfaceState::Gone;
    if (readError.find("went down") != std::string::npos &&
        state == platform::InterfaceState::Unknown)
      state = platform::InterfaceState::Down;
    if (state == platform::InterfaceState::Down && !facts_.wentDown) facts_.wentDown = event(at);
    if (state != platform::InterfaceState::Gone) return false;
    if (!facts_.wentAway) facts_.wentAway = event(at);
    return true;
  }

 private:
  InterfaceEvent event(std::chrono::steady_clock::time_point at) const {
    auto second = std::chrono::duration_cast<std::chrono::seconds>(at - origin_).count();
    return {second < 0 ? 0 : second, platform::localTimeWithOffset()};
  }
  std::string name_;
  CaptureFacts& facts_;
  std::chrono::steady_clock::time_point origin_, lastLook_{};
};

struct Recording {
  PcapWriter& writer;
  WriteFailures& failures;
  int read = 0;  // frames of the current read
};

// Runs inside the library's dispatch for every frame: the record only joins the batch.
void onFrame(void* context, const platform::FrameView& frame) {
  auto* r = static_cast<Recording*>(context);
  ++r->read;
  FrameInfo info{frame.seconds, frame.microseconds, frame.capturedLength, frame.length};
  if (Error err = r->writer.add(info, frame.bytes); !err.empty()) r->failures.note(err, 1);
}

}  // namespace

void tellBufferLoss(const CaptureFacts& facts) {
  // The console only: the run log records what the run did, and this is how well the capture
  // kept up (the summary holds the count too).
  if (facts.droppedByBuffer.value_or(0) == 0) return;
  runlog::console("擷取 %s 時緩衝區滿，遺失 %d 個封包\n", facts.interfaceName,
                  *facts.droppedByBuffer);
  runlog::console("Capture on %s: %d frames lost, the buffer was full\n", facts.interfaceName,
                  *facts.droppedByBuffer);
}

CaptureFailureCause causeOf(platform::CaptureFailure failure) {
  switch (failure) {
    case platform::CaptureFailure::LibraryMissing:
      return CaptureFailureCause::LibraryMissing;
    case platform::CaptureFailure::NoPermission:
      return CaptureFailureCause::NoPermission;
    case platform::CaptureFailure::Other:
      break;
  }
  return CaptureFailureCause::Other;
}

CaptureFacts capturePackets(const std::string& interfaceName, StopSignal& stop, int copy,
                            std::chrono::steady_clock::time_point origin, int bufferBytes) {
  CaptureFacts facts;
  facts.interfaceName = interfaceName;
  facts.bufferBytes = bufferBytes > 0 ? bufferBytes : Pacing::kBufferBytes;
  std::pair<platform::LiveCapture, Error> opened = platform::LiveCapture::open(
      interfaceName, kSnapLength, false, kReadTimeoutMs, facts.bufferBytes);
  platform::LiveCapture& handle = opened.first;
  if (!opened.second.empty()) {
    runlog::log("無法開啟網路卡 %s: %v", interfaceName, opened.second);
    runlog::log("Network interface %s can not open: %v", interfaceName, opened.second);
    facts.error = opened.second;
    facts.errorCause = causeOf(platform::captureFailureOf(opened.second));
    return facts;
  }

  auto [netmask, lookupError] = platform::lookupNetmask(interfaceName);
  if (!lookupError.empty()) netmask = platform::kNetmaskUnknown;
  if (Error err = handle.setFilter(kCaptureFilter, netmask); !err.empty()) {
    // Without the filter the file gets all of the interface's traffic, which is still useful.
    runlog::log("無法設定過濾器 %s: %v", kCaptureFilter, err);
    runlog::log("Can not filter any data %s: %v", kCaptureFilter, err);
  }

  std::string fileName = captureFileName(interfaceName, copy);
  platform::Opened created = platform::openForWriting(fileName, platform::OpenMode::Truncate, 0666);
  if (!created.error.empty()) {
    runlog::log("無法建立記錄文件 %s: %v", fileName, created.error);
    runlog::log("Can not create data file %s: %v", fileName, created.error);
    facts.error = created.error;
    facts.errorCause = CaptureFailureCause::Other;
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
  // Where a read takes a frame at a time, a rest would hold back every frame.
  Pacing pacing(handle.framesPerRead(kBatchFrames) == kBatchFrames,
                std::chrono::steady_clock::now());
  // Frames already read belong to the window, also when the stop broke the read off; the batch
  // reaches the file before the next read.
  auto readBatch = [&] {
    recording.read = 0;
    platform::ReadResult result = handle.dispatch(kBatchFrames, onFrame, &recording);
    if (PcapWriter::Flushed flushed = writer.flush(); flushed.failed > 0)
      failures.note(flushed.error, flushed.failed);
    return result;
  };
  InterfaceWatch watch(interfaceName, facts, origin);
  while (!stop.delivered()) {
    auto began = std::chrono::steady_clock::now();
    platform::ReadResult result = readBatch();
    if (result == platform::ReadResult::End) break;
    if (result != platform::ReadResult::Error) {
      failing = false;
      if (watch.gone(false)) break;
      // The stop ends a rest at once: its breakLoop ends the library's wait, and it wakes the
      // stop signal's own.
      auto rest = pacing.afterRead(began, std::chrono::steady_clock::now(), recording.read);
      if (rest.count() > 0 && !handle.waitForFrames(rest)) stop.waitFor(rest);
      continue;
    }
    // An interface that has gone away fails every read: the first failure of a run says so.
    if (!failing) {
      std::string error = handle.lastError();
      runlog::log("無法讀取網路卡 %s: %v", interfaceName, error);
      runlog::log("Network interface %s can not be read: %v", interfaceName, error);
      if (facts.readError.empty()) facts.readError = error;
      failing = true;
      // Nothing more comes from an interface that is gone: the task ends with it.
      if (watch.gone(true, error)) break;
    } else if (watch.gone(false)) {
      break;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  // From here on nothing calls into the handle from another thread.
  stop.onDeliver(nullptr);
  // Frames that arrived before the stop may still wait in the kernel's buffer (the task may have
  // been resting): they belong to the window. The buffer hands them over once the read time-out
  // has passed, so after that the task takes what is ready, without waiting; a read that finds
  // nothing ends it. A stop not yet taken by a read makes the first read return at once.
  if (stop.delivered() && handle.setNonblocking().empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kReadTimeoutMs));
    for (int reads = 0; reads < kDrainReads; ++reads) {
      platform::ReadResult result = readBatch();
      if (result == platform::ReadResult::Timeout || result == platform::ReadResult::Error) break;
    }
  }
  // The last look: an interface that went down in the last second of the window is known too.
  if (!facts.wentAway) watch.gone(true);
  failures.finish();
  facts.frames = writer.frames();
  facts.bytes = writer.bytes();
  file.close();
  platform::CaptureStats stats = handle.stats();
  facts.received = stats.received;
  facts.droppedByBuffer = stats.droppedByBuffer;
  facts.droppedByInterface = stats.droppedByInterface;
  handle.close();
  tellBufferLoss(facts);
  return facts;
}

}  // namespace vopa::capture
