/*
 * Names the kind of an IPv4 address and tells whether a trace ended at the server. readAddresses
 * passes the reported public address to addressKind, then compares the trace's last address with
 * the server's as plain text.
 */
#include "netenv/address_kind.h"

#include <algorithm>

#include "platform/text.h"

namespace vopa::netenv {


const char* addressKind(const std::string& address, const std::vector<std::string>& own) {
  if (address.empty()) return "none";
  auto bytes = parseIpv4(address);
  if (!bytes) return "not an address";
  const auto& b = *bytes;
  if (std::find(own.begin(), own.end(), address) != own.end()) return "own interface";
  if (b[0] == 127) return "loopback";
  if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168)) {
    return "private";
  }
  // The mask keeps the second byte's top two bits: 127 gives 64 and matches, 128 does not.
  if (b[0] == 100 && (b[1] & 0xc0) == 64) return "shared";
  if (b[0] == 169 && b[1] == 254) return "link-local";
  return "public";
}

void readAddresses(ReportFacts& facts, const std::string& serverHost,
                   const std::vector<std::string>& serverAddresses,
                   const std::vector<std::string>& own) {
  facts.publicAddressKind = addressKind(facts.publicAddress, own);
  const std::string& last = facts.traceLastAddress;
  facts.traceReachedServer =
      !last.empty() && (last == serverHost || std::find(serverAddresses.begin(),
                                                         serverAddresses.end(),
                                                         last) != serverAddresses.end());
}

}  // namespace vopa::netenv
