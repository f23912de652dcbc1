#include "server/probe.h"

#include <chrono>

#include "app/runlog.h"

namespace vopa::server {

namespace {
constexpr std::chrono::seconds kProbeLimit{5};
constexpr int64_t kHighestPort = 65535;
}  // namespace

std::vector<std::string> ipv4Addresses(const std::vector<platform::RawAddress>& raw) {
  std::vector<std::string> out;
  for (const auto& a : raw) {
    const uint8_t* v4 = nullptr;
    if (a.size() == 4) {
      v4 = a.data();
    } else if (a.size() == 16) {
      bool zeros = true;
      for (size_t i = 0; i < 10; ++i) zeros = zeros && a[i] == 0;
      if (zeros && a[10] == 0xff && a[11] == 0xff) v4 = a.data() + 12;
    }
    if (!v4) continue;
    out.push_back(format("%d.%d.%d.%d", v4[0], v4[1], v4[2], v4[3]));
  }
  return out;
}

std::pair<std::vector<std::string>, Error> getIPsFromDomain(const std::string& host) {
  // The resolver would take an empty name for this machine itself, which is never the server.
  if (host.empty()) return {{}, "lookup: no such host (the host name is empty)"};
  platform::Resolved resolved = platform::resolveHost(host);
  if (!resolved.error.empty()) return {{}, resolved.error};
  return {ipv4Addresses(resolved.addresses), {}};
}

bool checkPort(const std::string& address, int64_t port) {
  // Checked here, before the narrowing below could turn 65536 into 0 or -1 into 65535.
  if (port <= 0 || port > kHighestPort) return false;
  return platform::connectTcp(address, static_cast<uint16_t>(port), kProbeLimit).empty();
}

ProbeResult probeServer(const std::string& host, int64_t port) {
  ProbeResult result;
  auto [addresses, err] = getIPsFromDomain(host);
  if (!err.empty()) {
    runlog::log("無法獲取IP: %v\n", err);
    runlog::log("DNS resolve fail: %v\n", err);
    return result;
  }
  result.anyAddress = !addresses.empty();
  for (const auto& address : addresses) {
    if (!checkPort(address, port)) result.unreachable.push_back(format("%s:%d", address, port));
  }
  return result;
}

void logVerdict(int64_t port, const ProbeResult& result) {
  if (!result.unreachable.empty()) {
    runlog::log("連接埠 %d 在以下IP位址未開放或無法訪問: %s\n", port, result.unreachable);
    runlog::log("Port %d seems closed: %s\n", port, result.unreachable);
  } else if (!result.anyAddress) {
    // Nothing was probed, so claiming success would mislead.
    runlog::log("連接埠 %d 未能測試: 伺服器主機沒有IPv4位址\n", port);
    runlog::log("Port %d not tested: the server host has no IPv4 address\n", port);
  } else {
    runlog::log("連接埠工作正常\n");
    runlog::log("Port connect success\n");
  }
}

}  // namespace vopa::server
