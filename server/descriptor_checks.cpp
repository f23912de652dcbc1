#include "server/descriptor_checks.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/icmp.h"
#include "platform/net.h"
#include "platform/thread.h"

namespace vopa::server {

namespace {

// What the checks found so far, shared with their threads: a thread the collection no longer
// waits for may still write here after the run has moved on. Each check marks itself as not
// answered when it starts, so one still running at the collection counts as not answered, and one
// the system gave no thread to stays unmade.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  DescriptorChecks checks;
  int running = 0;
};

bool onThisComputer(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1";
}

// Runs `work` on a thread of its own that outlives the collection if it must (a resolver can take
// longer than any bound); a thread the system refuses leaves its check unmade.
template <typename Work>
void startCheck(const std::shared_ptr<Shared>& shared, Work work) {
  {
    std::lock_guard lock(shared->mutex);
    ++shared->running;
  }
  std::thread thread;
  Error err = platform::startThread(thread, [shared, work]() mutable {
    work(*shared);
    std::lock_guard lock(shared->mutex);
    --shared->running;
    shared->changed.notify_all();
  });
  if (!err.empty()) {
    std::lock_guard lock(shared->mutex);
    --shared->running;
    return;
  }
  thread.detach();
}

void setResult(Shared& shared, std::optional<bool> DescriptorChecks::*field, bool value) {
  std::lock_guard lock(shared.mutex);
  shared.checks.*field = value;
}

}  // namespace

CheckWorld systemWorld() {
  CheckWorld world;
  world.gateway = platform::defaultGateway;
  world.echoAnswered = [](const std::string& address,
                          std::chrono::milliseconds limit) -> std::optional<bool> {
    platform::OpenedProber opened = platform::openEchoProber();
    if (!opened.prober) return std::nullopt;
    platform::EchoRequest request;
    request.target = address;
    request.limit = limit;
    return platform::sendEcho(*opened.prober, request).outcome == platform::EchoOutcome::Reply;
  };
  world.resolves = [](const std::string& name) {
    platform::Resolved r = platform::resolveHost(name);
    return r.error.empty() && !r.addresses.empty();
  };
  world.accepts = [](const std::string& host, uint16_t port, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    platform::Resolved r = platform::resolveHost(host);
    if (!r.error.empty() || r.addresses.empty()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        limit - (std::chrono::steady_clock::now() - start));
    if (left.count() <= 0) return false;
    return platform::connectTcpTimed(platform::addressText(r.addresses.front()), port, left)
               .outcome == platform::ConnectOutcome::Connected;
  };
  return world;
}

DescriptorChecks checkDescriptorFailure(const std::string& url, const std::string& proxy,
                                        const ServerRecord& failed,
                                        const std::function<void()>& wait,
                                        const CheckWorld& world) {
  const auto start = std::chrono::steady_clock::now();
  auto shared = std::make_shared<Shared>();
  DescriptorChecks& c = shared->checks;
  c.fetchErrorKind = failed.kind;
  c.httpStatus = failed.status;
  c.host = platform::endpointOf(url).host;
  c.proxy = withoutCredentials(proxy);
  c.proxyCredentials = c.proxy != proxy;
  // An answer from the other end shows the way there works: nothing more to ask.
  if (failed.status != 0) {
    wait();
    return c;
  }
  const platform::Endpoint proxyAt = platform::endpointOf(proxy);
  const bool direct = proxy.empty();
  if (direct) c.otherName = kOtherName;

  // The proxy first, as whether it answers decides whether the gateway matters, then the gateway.
  startCheck(shared, [world, proxyAt, direct](Shared& s) {
    bool proxyAnswered = false;
    if (!direct) {
      setResult(s, &DescriptorChecks::proxyAnswered, false);
      proxyAnswered = world.accepts(proxyAt.host, proxyAt.port, kProxyConnectLimit);
      setResult(s, &DescriptorChecks::proxyAnswered, proxyAnswered);
      if (!proxyAnswered && onThisComputer(proxyAt.host)) return;
    }
    platform::Gateway gateway = world.gateway();
    {
      std::lock_guard lock(s.mutex);
      s.checks.gateway = gateway.address;
      s.checks.gatewayError = gateway.error;
      s.checks.defaultRouteOnLink = gateway.onLink;
      if (gateway.address.empty()) {
        // Without a default route nothing beyond the computer can answer; an unreadable table
        // leaves the question open, and so does a route straight out of an interface, which has
        // no router to ask.
        if (gateway.error.empty() && !gateway.onLink) s.checks.gatewayAnswered = false;
        return;
      }
      s.checks.gatewayAnswered = false;
    }
    std::optional<bool> answered = world.echoAnswered(gateway.address, kGatewayEchoLimit);
    std::lock_guard lock(s.mutex);
    s.checks.gatewayAnswered = answered;
  });
  if (direct) {
    startCheck(shared, [world, host = c.host](Shared& s) {
      setResult(s, &DescriptorChecks::hostResolved, false);
      if (world.resolves(host)) setResult(s, &DescriptorChecks::hostResolved, true);
    });
    startCheck(shared, [world](Shared& s) {
      setResult(s, &DescriptorChecks::otherNameResolved, false);
      if (world.resolves(kOtherName)) setResult(s, &DescriptorChecks::otherNameResolved, true);
    });
  }

  wait();
  std::unique_lock lock(shared->mutex);
  shared->changed.wait_until(lock, start + kChecksLimit, [&] { return shared->running == 0; });
  return shared->checks;
}

}  // namespace vopa::server
