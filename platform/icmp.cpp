#include "platform/icmp.h"

namespace vopa::platform {

const char* outcomeName(EchoOutcome outcome) {
  switch (outcome) {
    case EchoOutcome::Reply:
      return "reply";
    case EchoOutcome::TimeExceeded:
      return "time exceeded";
    case EchoOutcome::TooBig:
      return "too big";
    case EchoOutcome::Unreachable:
      return "unreachable";
    case EchoOutcome::TimedOut:
      return "timed out";
    case EchoOutcome::NoRoute:
      return "no route";
    case EchoOutcome::Error:
      break;
  }
  return "error";
}

EchoResult sendEcho(EchoProber& prober, const EchoRequest& request,
                    const std::atomic<bool>* cancel) {
  // The tag only has to differ from the tags of probes the caller still has in flight, and a
  // caller of this function waits for its probe, so any fixed tag nobody else uses will do.
  constexpr uint64_t kTag = ~uint64_t{0};
  prober.send(kTag, request);
  for (;;) {
    if (cancel && cancel->load()) {
      EchoResult r;
      r.tag = kTag;
      r.error = "the probe was cancelled";
      return r;
    }
    for (EchoResult& r : prober.collect(std::chrono::milliseconds(50)))
      if (r.tag == kTag) return r;
  }
}

}  // namespace vopa::platform
