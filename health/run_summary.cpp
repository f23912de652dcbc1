#include "health/run_summary.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace vopa::health {

namespace {

using Json = nlohmann::json;

constexpr size_t kMaxSummaryBytes = 64u << 20;

// A port as the summary writes it; a number outside 1..65535 or of another kind is none.
bool portOf(const Json& value, uint16_t& port) {
  if (!value.is_number_unsigned()) return false;
  uint64_t n = value.get<uint64_t>();
  if (n < 1 || n > 65535) return false;
  port = static_cast<uint16_t>(n);
  return true;
}

// The member of an object, or null when the object is not one or lacks it: the checks below then
// say which field is missing.
const Json& member(const Json& object, const char* name) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto found = object.find(name);
  return found == object.end() ? kNull : *found;
}

std::string notA(const std::string& field, const char* kind) {
  return "summary.json's " + field + " is not " + kind;
}

}  // namespace

RunSummary runSummaryOf(std::string_view text) {
  RunSummary out;
  analysis::RunTraffic& run = out.traffic;
  // Parsed without exceptions: a text that is not JSON comes back discarded.
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return {{}, "not JSON"};
  const Json& name = member(member(doc, "program"), "name");
  if (!name.is_string() || name.get<std::string>() != "vopa-network-test")
    return {{},
            "not the summary.json of a vopa-network-test run (its program.name is not "
            "\"vopa-network-test\")"};
  const Json& latency = member(doc, "latency");
  const Json& probes = member(doc, "probes");
  if (!latency.is_array()) return {{}, notA("latency", "a list")};
  if (!probes.is_array()) return {{}, notA("probes", "a list")};
  for (size_t i = 0; i < latency.size(); ++i) {
    const std::string field = "latency[" + std::to_string(i) + "].local_ports";
    const Json& ports = member(latency[i], "local_ports");
    if (!ports.is_array()) return {{}, notA(field, "a list")};
    for (size_t k = 0; k < ports.size(); ++k) {
      uint16_t port = 0;
      if (!portOf(ports[k], port))
        return {{}, notA(field + "[" + std::to_string(k) + "]", "a port (1 to 65535)")};
      run.localPorts.push_back(port);
    }
  }
  std::vector<std::string> probed;
  for (size_t i = 0; i < probes.size(); ++i) {
    const std::string field = "probes[" + std::to_string(i) + "]";
    const Json& port = member(probes[i], "local_port");
    const Json& address = member(probes[i], "address");
    // A probe that never had a socket has no port.
    uint16_t local = 0;
    if (!port.is_null() && !portOf(port, local))
      return {{}, notA(field + ".local_port", "a port (1 to 65535) or null")};
    run.localPorts.push_back(local);
    if (!address.is_string()) return {{}, notA(field + ".address", "a text")};
    probed.push_back(address.get<std::string>());
  }
  const Json& resolved = member(member(doc, "resolution"), "addresses");
  if (!resolved.is_null() && !resolved.is_array())
    return {{}, notA("resolution.addresses", "a list")};
  if (resolved.is_array()) {
    for (size_t i = 0; i < resolved.size(); ++i) {
      if (!resolved[i].is_string())
        return {{}, notA("resolution.addresses[" + std::to_string(i) + "]", "a text")};
      run.serverAddresses.push_back(resolved[i].get<std::string>());
    }
  }
  run.serverAddresses.insert(run.serverAddresses.end(), probed.begin(), probed.end());
  // Without the descriptor's port (it could not be fetched) nothing was probed or resolved.
  uint16_t gamePort = 0;
  if (portOf(member(member(doc, "descriptor"), "port"), gamePort)) run.gamePort = gamePort;
  return out;
}

RunSummary readRunSummary(const std::string& path) {
  platform::FileContent content = platform::readNamedFile(path, kMaxSummaryBytes);
  if (!content.error.empty()) return {{}, content.error};
  RunSummary out = runSummaryOf(content.text);
  if (!out.error.empty()) out.error = path + ": " + out.error;
  return out;
}

PortList parsePortList(std::string_view text) {
  PortList out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view entry = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    uint32_t port = 0;
    bool digits = !entry.empty() && entry.size() <= 5;
    for (char ch : entry) {
      if (ch < '0' || ch > '9')
        digits = false;
      else
        port = port * 10 + static_cast<uint32_t>(ch - '0');
    }
    if (!digits || port < 1 || port > 65535) {
      // Built by appending: GCC 12's -Wrestrict misreads a chain of + that starts with a literal.
      std::string error = "\"";
      error += visibleText(entry, 40);
      error += "\" is not a port (1 to 65535)";
      return {{}, error};
    }
    out.ports.insert(static_cast<uint16_t>(port));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

}  // namespace vopa::health
