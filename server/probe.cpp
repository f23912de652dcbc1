/*
 * Turns a host name and port into one TCP probe per IPv4 address, then a verdict for the log.
 * probeServer drives it: getIPsFromDomain resolves the name, probeAddresses fills one ProbeFact
 * per address from several threads, and the resulting ProbeResult feeds acceptedAddresses,
 * pathTarget and decideVerdict, whose Verdict goes to logVerdict. Those later steps read only the
 * finished result and open no connection. The threads share an atomic index and a vector sized
 * before they start, so no lock is needed.
 */
#include "server/probe.h"
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "runlog/runlog.h"

namespace vopa::server {

std::vector<std::string> ipv4Addresses(const std::vector<platform::RawAddress>& raw) {
  std::vector<std::string> out;
  for (const auto& a : raw) {
    const uint8_t* v4 = nullptr;
    if (a.size() == 4) {
      v4 = a.data();
    } else if (a.size() == 16) {
      bool zeros = true;
      for (size_t i = 0; i < 10; ++i) zeros = zeros && a[i] == 0;
      // After ten zero bytes and two 0xff bytes the IPv4 part starts at offset 12, so the
      // formatting below can read v4[0] to v4[3] for either form.
      if (zeros && a[10] == 0xff && a[11] == 0xff) v4 = a.data() + 12;
    }
    if (!v4) continue;
    out.push_back(format("%d.%d.%d.%d", v4[0], v4[1], v4[2], v4[3]));
  }
  return out;
}

platform::Resolved resolveServerHost(const std::string& host) {
  // The resolver would take an empty name for this machine itself, which is never the server.
  if (host.empty()) return {{}, "lookup: no such host (the host name is empty)"};
  return platform::resolveHost(host);
}

HostAddresses getIPsFromDomain(const std::string& host) {
  platform::Resolved resolved = resolveServerHost(host);
  HostAddresses out;
  out.error = resolved.error;
  for (const auto& raw : resolved.addresses) out.resolved.push_back(platform::addressText(raw));
  // This list can be shorter than resolved, so an index into one does not fit the other.
  out.addresses = ipv4Addresses(resolved.addresses);
  return out;
}

ConnectClass connectClass(platform::ConnectOutcome outcome) {
  switch (outcome) {
    case platform::ConnectOutcome::Connected:
      return ConnectClass::Connected;
    case platform::ConnectOutcome::Refused:
      return ConnectClass::Refused;
    case platform::ConnectOutcome::TimedOut:
      return ConnectClass::TimedOut;
    case platform::ConnectOutcome::Unreachable:
      return ConnectClass::Unreachable;
    case platform::ConnectOutcome::Other:
    case platform::ConnectOutcome::Cancelled:
      break;
  }
  return ConnectClass::Other;
}

namespace {

using Clock = std::chrono::steady_clock;

// Checked before any attempt, so the narrowing to 16 bits cannot turn 65536 into 0 or -1 into
// 65535.
bool validPort(int64_t port) { return usablePort(port); }

// The outcome is not set here, so the Other that checkPort promises rests on ProbeFact's default.
ProbeFact invalidPortFact(const std::string& address, int64_t port) {
  ProbeFact fact;
  fact.address = address;
  fact.error =
      format("connect %s:%d: the port is not between 1 and 65535", visibleText(address), port);
  return fact;
}

ProbeFact attemptFact(const std::string& address, const platform::ConnectAttempt& attempt) {
  ProbeFact fact;
  fact.address = address;
  fact.outcome = connectClass(attempt.outcome);
  // Converting to a floating-point duration keeps the fraction: 1500 microseconds become 1.5, not
  // 1.
  fact.connectMs = std::chrono::duration<double, std::milli>(attempt.elapsed).count();
  fact.error = attempt.error;
  fact.localPort = attempt.localPort;
  fact.localAddress = attempt.localAddress;
  return fact;
}

}  // namespace

ProbeFact checkPort(const std::string& address, int64_t port, std::chrono::milliseconds limit,
                    const Connector& connect) {
  if (!validPort(port)) return invalidPortFact(address, port);
  // The null cancel flag means nothing here can interrupt a probe, so the limit alone bounds how
  // long the caller waits.
  return attemptFact(address, connect(address, static_cast<uint16_t>(port), limit, nullptr));
}

std::vector<ProbeFact> probeAddresses(const std::vector<std::string>& addresses, int64_t port,
                                      const ProbeSchedule& schedule) {
  std::vector<ProbeFact> facts;
  if (!validPort(port)) {
    for (const auto& address : addresses) facts.push_back(invalidPortFact(address, port));
    return facts;
  }
  // One deadline, taken before any thread starts, is shared by all probes; the steady clock keeps
  // it unmoved when the system time is changed.
  const Clock::time_point end = Clock::now() + schedule.phase;
  const std::string notProbed =
      format("not probed within the probe phase's limit of %s",
             std::chrono::duration_cast<std::chrono::seconds>(schedule.phase));
  // Every slot is filled before the workers start. The vector therefore never reallocates under
  // them, and a slot no worker overwrites already holds the right NotProbed answer.
  for (const auto& address : addresses) {
    ProbeFact fact;
    fact.address = address;
    fact.outcome = ConnectClass::NotProbed;
    fact.error = format("connect %s:%d: %s", visibleText(address), port, notProbed);
    facts.push_back(std::move(fact));
  }
  // Each worker takes the next address until none is left or the phase is over; every slot of
  // facts is written by the one worker that took it, and read only after all have been joined.
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic increment hands each index to one worker only. A worker that draws an index past
    // the end stops, so next may finish larger than the number of addresses.
    for (size_t i = next++; i < addresses.size(); i = next++) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      // Less than a whole millisecond left truncates to 0 and ends the worker too; the address it
      // had just taken stays NotProbed.
      if (left.count() <= 0) return;
      // A probe never runs past the phase's end: its limit is cut there, and a probe that ran
      // out of that shortened time has found nothing about the address.
      const bool shortened = left < schedule.limit;
      // With the default 5 s limit and 30 s phase, a probe taken at 27 s gets the 3 s that remain.
      ProbeFact fact =
          checkPort(addresses[i], port, shortened ? left : schedule.limit, schedule.connect);
      // Only a time-out is dropped: a connection or refusal seen within the shortened time is a
      // real finding and is kept.
      if (shortened && fact.outcome == ConnectClass::TimedOut) continue;
      facts[i] = std::move(fact);
    }
  };
  std::vector<std::thread> workers;
  // A parallel of 0 is raised to 1, then capped by the addresses: 3 addresses with 16 allowed
  // start 3 threads, and an empty list starts none.
  const size_t wanted = std::min(std::max<size_t>(schedule.parallel, 1), addresses.size());
  for (size_t w = 0; w < wanted; ++w) {
    std::thread worker;
    // Without one, fewer run side by side; with none, the calling thread probes.
    if (!platform::startThread(worker, work).empty()) break;
    workers.push_back(std::move(worker));
  }
  if (workers.empty()) work();
  // The workers use this function's locals by reference, so all must end before it returns;
  // destroying a joinable thread would also terminate the program.
  for (auto& t : workers) t.join();
  return facts;
}

std::vector<std::string> acceptedAddresses(const ProbeResult& result, size_t limit) {
  std::vector<std::string> out;
  for (const ProbeFact& p : result.probes) {
    if (out.size() >= limit) break;
    if (p.outcome == ConnectClass::Connected &&
        std::find(out.begin(), out.end(), p.address) == out.end())
      out.push_back(p.address);
  }
  return out;
}

ProbeResult probeServer(const std::string& host, int64_t port) {
  ProbeResult result;
  HostAddresses found = getIPsFromDomain(host);
  // Returning here leaves anyAddress false and the error set, the pair decideVerdict reads as
  // NameNotResolved.
  if (!found.error.empty()) {
    result.resolution.error = found.error;
    runlog::log("無法獲取IP: %v\n", found.error);
    runlog::log("DNS resolve fail: %v\n", found.error);
    return result;
  }
  result.resolution.addresses = found.resolved;
  result.anyAddress = !found.addresses.empty();
  result.probes = probeAddresses(found.addresses, port);
  for (const ProbeFact& probe : result.probes) {
    if (probe.outcome != ConnectClass::Connected)
      result.unreachable.push_back(format("%s:%d", probe.address, port));
  }
  return result;
}

PathTarget pathTarget(const ProbeResult& result) {
  if (auto accepted = acceptedAddresses(result, 1); !accepted.empty()) return {accepted[0], {}};
  // A failed or unstarted probe still leaves an address whose path can be watched.
  if (!result.probes.empty()) return {result.probes[0].address, {}};
  if (!result.resolution.error.empty()) return {{}, toText(NotTestedReason::NameNotResolved)};
  return {{}, toText(NotTestedReason::NoIPv4Address)};
}

Verdict decideVerdict(const ProbeResult& result) {
  // One failed address is enough: if three of four connect, the verdict is Closed and lists the
  // fourth.
  if (!result.unreachable.empty()) {
    return {VerdictOutcome::Closed, result.unreachable, NotTestedReason::None};
  }
  // Nothing was probed, so claiming success would mislead; nor is the host known to lack an IPv4
  // address when the name never resolved.
  if (!result.anyAddress && !result.resolution.error.empty()) {
    return {VerdictOutcome::NotTested, {}, NotTestedReason::NameNotResolved};
  }
  if (!result.anyAddress) return {VerdictOutcome::NotTested, {}, NotTestedReason::NoIPv4Address};
  return {VerdictOutcome::Open, {}, NotTestedReason::None};
}

void logVerdict(int64_t port, const Verdict& verdict) {
  switch (verdict.outcome) {
    case VerdictOutcome::Closed:
      runlog::log("連接埠 %d 在以下IP位址未開放或無法訪問: %s\n", port, verdict.unreachable);
      runlog::log("Port %d seems closed: %s\n", port, verdict.unreachable);
      return;
    case VerdictOutcome::NotTested: {
      // Any reason but NameNotResolved gets the second text, which fits because decideVerdict
      // pairs NotTested with just two reasons.
      const char* zh = verdict.reason == NotTestedReason::NameNotResolved
                           ? "無法解析伺服器主機名稱"
                           : "伺服器主機沒有IPv4位址";
      runlog::log("連接埠 %d 未能測試: %s\n", port, zh);
      runlog::log("Port %d not tested: %s\n", port, toText(verdict.reason));
      return;
    }
    case VerdictOutcome::Open:
      runlog::log("連接埠工作正常\n");
      runlog::log("Port connect success\n");
      return;
  }
}

}  // namespace vopa::server
