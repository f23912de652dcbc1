#include <algorithm>
#include <memory>

#include "platform/icmp.h"
#include "platform/icmp_detail.h"
#include "platform/win32.h"

namespace vopa::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Enough room for the reply structure, an echoed payload and a quoted ICMP error.
constexpr DWORD kReplySlack = 1024;

// At most this many echoes of one prober wait for their answer at once. Wine's helper serves 256
// echoes at a time for every program of its prefix; past that it ends each new echo at once with
// an empty reply, which reads like a lost probe, so a path with many quiet hops lost whole rounds
// at every hop together. An echo over the bound is not sent, and the watch does not count it.
constexpr size_t kMaxInFlight = 192;

// Each echo is sent with this routine as well as its event, and every wait of the prober is
// alertable so that it runs. It does nothing itself: the event says that an answer came. It is
// there because Wine's IcmpSendEcho2, given an event alone, frees the status block of a request
// that is still in flight, and the answer then lands in freed memory; that corrupted the heap and
// crashed the program under Wine when the path was watched beside the captures. Given a routine,
// Wine keeps the block until the routine has run.
// (The headers declare the routine as FARPROC; it is called with the context, the request's
// IO_STATUS_BLOCK and a reserved word.)
void NTAPI echoAnswered(void*, void*, ULONG) {}
const FARPROC kEchoAnswered = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(echoAnswered));

// Waits for one event, letting the echo routines run meanwhile; true when the event was set.
bool waitAlertable(HANDLE event, Clock::time_point until) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    DWORD r = WaitForSingleObjectEx(event, wait, TRUE);
    if (r == WAIT_OBJECT_0) return true;
    if (r != WAIT_IO_COMPLETION || wait == 0) return false;
  }
}

std::string addressText(IPAddr a) {
  in_addr in{};
  in.s_addr = a;
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, buf, sizeof buf);
  return buf;
}

// Each probe has its own ICMP handle, event and reply buffer: the helper API writes the answer
// into the buffer whenever it comes, so the buffer lives until its event is set.
struct Probe {
  uint64_t tag = 0;
  HANDLE icmp = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  std::vector<unsigned char> data;
  std::unique_ptr<unsigned char[]> reply;
  DWORD replySize = 0;
  Clock::time_point sent, deadline;
};

// The outcome of an echo whose event is set, read at `now`.
EchoResult parseReply(Probe& p, Clock::time_point now) {
  EchoResult r;
  r.tag = p.tag;
  DWORD count = IcmpParseReplies(p.reply.get(), p.replySize);
  ULONG status = IP_REQ_TIMED_OUT;
  if (count > 0) {
    const auto* reply = reinterpret_cast<const ICMP_ECHO_REPLY*>(p.reply.get());
    status = reply->Status;
    r.from = addressText(reply->Address);
    // No router is named when this computer itself could not send (no route): that is no
    // answer from the network.
    if (reply->Address == 0) r.from.clear();
  } else {
    DWORD code = GetLastError();
    if (code == 0) {
      // Ended without an answer and without a status: the helper could not take the echo.
      r.error = "the ICMP helper ended the echo without an answer or a status";
      return r;
    }
    status = code;
  }
  // A time-out well before the echo's own limit means the helper did not wait for the answer,
  // so nothing is known of the network.
  if (status == IP_REQ_TIMED_OUT && now < p.sent + (p.deadline - p.sent) / 2) {
    r.error = "the ICMP helper gave up on the echo before its time limit";
    return r;
  }
  switch (status) {
    case IP_SUCCESS:
      r.outcome = EchoOutcome::Reply;
      break;
    case IP_TTL_EXPIRED_TRANSIT:
    case IP_TTL_EXPIRED_REASSEM:
      r.outcome = EchoOutcome::TimeExceeded;
      break;
    case IP_PACKET_TOO_BIG:
      r.outcome = EchoOutcome::TooBig;  // the helper API does not pass the MTU named on
      break;
    case IP_DEST_NET_UNREACHABLE:
    case IP_DEST_HOST_UNREACHABLE:
    case IP_DEST_PROT_UNREACHABLE:
    case IP_DEST_PORT_UNREACHABLE:
    case IP_BAD_DESTINATION:
      r.outcome = r.from.empty() ? EchoOutcome::NoRoute : EchoOutcome::Unreachable;
      if (r.from.empty()) r.error = "this computer has no route to the address";
      break;
    case IP_REQ_TIMED_OUT:
      r.outcome = EchoOutcome::TimedOut;
      r.from.clear();
      break;
    default:
      r.error = format("the ICMP echo failed (IcmpSendEcho2 status %d)", static_cast<int64_t>(status));
      break;
  }
  return r;
}

void release(Probe& p) {
  if (p.icmp != INVALID_HANDLE_VALUE) IcmpCloseHandle(p.icmp);
  p.icmp = INVALID_HANDLE_VALUE;
  if (p.event) CloseHandle(p.event);
  p.event = nullptr;
}

// The longest the prober waits, when it is closed, for echoes still out to end by themselves.
constexpr std::chrono::seconds kSettleLimit{12};

class WindowsProber final : public EchoProber {
 public:
  ~WindowsProber() override {
    for (Probe& p : pending_) abandoned_.push_back(std::move(p));
    // Each echo still out first ends by its own time-out, which the system keeps: closing the
    // handle of one in flight deadlocked Wine's network driver, and every later call into it (the
    // capture's interface lookup) then waited for ever. The wait is bounded by the echoes' own
    // limit, which the watch keeps within seconds of the window's end.
    Clock::time_point settle = Clock::now();
    for (const Probe& p : abandoned_) settle = std::max(settle, p.deadline);
    settle = std::min(settle + std::chrono::seconds(1), Clock::now() + kSettleLimit);
    for (Probe& p : abandoned_) (void)waitAlertable(p.event, settle);
    // Closing the handles ends what they still wait for; a buffer whose answer did not show
    // within a moment is left to the process rather than freed under the system's feet.
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(200);
    for (Probe& p : abandoned_) {
      if (p.icmp != INVALID_HANDLE_VALUE) IcmpCloseHandle(p.icmp);
      p.icmp = INVALID_HANDLE_VALUE;
    }
    for (Probe& p : abandoned_) {
      if (!waitAlertable(p.event, until)) (void)p.reply.release();
      release(p);
    }
  }

  void send(uint64_t tag, const EchoRequest& request) override {
    Probe p;
    p.tag = tag;
    EchoResult failed;
    failed.tag = tag;
    in_addr target{};
    if (inet_pton(AF_INET, request.target.c_str(), &target) != 1) {
      failed.error = format("%s is not an IPv4 address", visibleText(request.target));
      ready_.push_back(failed);
      return;
    }
    if (pending_.size() + abandoned_.size() >= kMaxInFlight) {
      failed.error = format("not sent: %d ICMP echoes are still waiting for their answer",
                            static_cast<int64_t>(pending_.size() + abandoned_.size()));
      ready_.push_back(failed);
      return;
    }
    p.icmp = IcmpCreateFile();
    p.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (p.icmp == INVALID_HANDLE_VALUE || !p.event) {
      failed.error = "cannot open the ICMP helper: " + windowsErrorText(GetLastError());
      release(p);
      ready_.push_back(failed);
      return;
    }
    size_t payload = std::min<size_t>(request.payload, 65500);
    p.data.resize(payload);
    for (size_t i = 0; i < payload; ++i) p.data[i] = static_cast<unsigned char>('a' + i % 26);
    p.replySize = static_cast<DWORD>(sizeof(ICMP_ECHO_REPLY) + payload + kReplySlack);
    p.reply = std::make_unique<unsigned char[]>(p.replySize);
    IP_OPTION_INFORMATION options{};
    options.Ttl = static_cast<UCHAR>(std::clamp(request.ttl, 1, 255));
    options.Flags = request.dontFragment ? IP_FLAG_DF : 0;
    auto limit = std::max<long long>(1, request.limit.count());
    p.sent = Clock::now();
    p.deadline = p.sent + request.limit;
    DWORD done = IcmpSendEcho2(p.icmp, p.event, kEchoAnswered, nullptr, target.s_addr,
                               p.data.data(), static_cast<WORD>(payload), &options,
                               p.reply.get(), p.replySize, static_cast<DWORD>(limit));
    if (done == 0 && GetLastError() == ERROR_IO_PENDING) {
      pending_.push_back(std::move(p));
      return;
    }
    // Answered (or failed) at once.
    Clock::time_point now = Clock::now();
    EchoResult r = parseReply(p, now);
    r.rtt = now - p.sent;
    release(p);
    ready_.push_back(r);
  }

  std::vector<EchoResult> collect(std::chrono::milliseconds wait) override {
    SleepEx(0, TRUE);  // the echo routines of answers that came meanwhile
    reapAbandoned();
    if (ready_.empty() && !pending_.empty()) {
      auto ms = detail::firstWait(pending_, wait);
      std::vector<HANDLE> events;
      for (const Probe& p : pending_) {
        if (events.size() == MAXIMUM_WAIT_OBJECTS) break;
        events.push_back(p.event);
      }
      // Woken early by an echo routine, the loop below takes what is there and the caller asks
      // again.
      WaitForMultipleObjectsEx(static_cast<DWORD>(events.size()), events.data(), FALSE,
                               static_cast<DWORD>(ms.count()), TRUE);
    }
    Clock::time_point now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (WaitForSingleObject(it->event, 0) == WAIT_OBJECT_0) {
        EchoResult r = parseReply(*it, now);
        r.rtt = now - it->sent;
        release(*it);
        ready_.push_back(r);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    return detail::takeOutcomes(pending_, ready_,
                                [this](Probe& p) { abandoned_.push_back(std::move(p)); });
  }

  size_t pending() const override { return pending_.size() + ready_.size(); }

 private:
  // Probes given up at their limit whose answer (or the system's own time-out) has come since.
  void reapAbandoned() {
    for (auto it = abandoned_.begin(); it != abandoned_.end();) {
      if (WaitForSingleObject(it->event, 0) == WAIT_OBJECT_0) {
        release(*it);
        it = abandoned_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::vector<Probe> pending_, abandoned_;
  std::vector<EchoResult> ready_;
};

}  // namespace

OpenedProber openEchoProber() {
  OpenedProber opened;
  HANDLE h = IcmpCreateFile();
  if (h == INVALID_HANDLE_VALUE) {
    opened.error = "the path to the server could not be watched: the ICMP helper cannot be opened (" +
                   windowsErrorText(GetLastError()) + ")";
    return opened;
  }
  IcmpCloseHandle(h);
  opened.prober = std::make_unique<WindowsProber>();
  return opened;
}

}  // namespace vopa::platform
