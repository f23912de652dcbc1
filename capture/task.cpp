#include "capture/task.h"

#include <vector>

#include "app/runlog.h"
#include "capture/pcap_file.h"
#include "capture/stream.h"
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

void record(PcapWriter& writer, const Frame& frame) {
  FrameInfo info{frame.seconds, frame.microseconds, frame.capturedLength, frame.length};
  if (Error err = writer.writeFrame(info, frame.bytes); !err.empty()) {
    runlog::log("無法記錄數據: %v", err);
    runlog::log("Can not record network data: %v", err);
  }
}

}  // namespace

void capturePackets(const std::string& interfaceName, StopSignal& stop) {
  auto [handle, openError] =
      platform::LiveCapture::open(interfaceName, kSnapLength, false, kReadTimeoutMs);
  if (!openError.empty()) {
    runlog::log("無法開啟網路卡 %s: %v", interfaceName, openError);
    runlog::log("Network interface %s can not open: %v", interfaceName, openError);
    return;
  }

  auto [netmask, lookupError] = platform::lookupNetmask(interfaceName);
  if (!lookupError.empty()) netmask = platform::kNetmaskUnknown;
  if (Error err = handle.setFilter(kCaptureFilter, netmask); !err.empty()) {
    // Without the filter the file gets all of the interface's traffic, which is still useful.
    runlog::log("無法設定過濾器 %s: %v", kCaptureFilter, err);
    runlog::log("Can not filter any data %s: %v", kCaptureFilter, err);
  }

  std::string fileName = captureFileName(interfaceName);
  auto [file, createError] = platform::openForWriting(fileName, platform::OpenMode::Truncate, 0666);
  if (!createError.empty()) {
    runlog::log("無法建立記錄文件 %s: %v", fileName, createError);
    runlog::log("Can not create data file %s: %v", fileName, createError);
    return;  // the handle closes as it goes
  }
  PcapWriter writer(
      [&file](std::string_view bytes, size_t* written) { return file.write(bytes, written); });
  writer.writeHeader(kSnapLength, handle.dataLink());  // a failure here is not reported

  {
    CaptureStream stream(handle);
    stop.onDeliver([&stream] { stream.wake(); });
    std::vector<Frame> frames;
    for (;;) {
      CaptureStream::Taken taken = stream.take(frames);
      for (const Frame& frame : frames) record(writer, frame);
      frames.clear();
      if (taken.woken || taken.ended) break;
    }
    stop.onDeliver(nullptr);
    // Frames the stream had already read when the stop came belong to the window: they are
    // written before the file closes.
    stream.stop();
    for (const Frame& frame : stream.drain()) record(writer, frame);
  }
  file.close();
  handle.close();
}

}  // namespace vopa::capture
