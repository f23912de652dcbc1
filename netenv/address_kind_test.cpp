#include "netenv/address_kind.h"

#include <gtest/gtest.h>

namespace vopa::netenv {
namespace {

TEST(AddressKind, TellsAPublicAddressFromWhatAProxyOrANatGives) {
  const std::vector<std::string> own = {"198.51.100.7", "fe80::1"};
  struct Case {
    const char* address;
    const char* kind;
  } cases[] = {
      {"203.0.113.9", "public"},     {"198.51.100.7", "own interface"},
      {"10.1.2.3", "private"},       {"172.16.0.1", "private"},
      {"172.31.255.255", "private"}, {"172.32.0.1", "public"},
      {"192.168.1.1", "private"},    {"100.64.0.1", "shared"},
      {"100.127.255.1", "shared"},   {"100.128.0.1", "public"},
      {"127.0.0.1", "loopback"},     {"169.254.3.4", "link-local"},
      {"", "none"},                  {"2001:db8::1", "not an address"},
      {"<html>", "not an address"},  {"1.2.3.4.5", "not an address"},
      {"256.1.1.1", "not an address"}, {"1.2.3", "not an address"},
  };
  for (const auto& c : cases) EXPECT_STREQ(addressKind(c.address, own), c.kind) << c.address;
}

// The run hands over the server's addresses and the computer's own once it knows them.
TEST(ReadAddresses, KindOfThePublicAddressAndWhereTheTraceEnded) {
  struct Case {
    const char* publicAddress;
    const char* traceLast;
    const char* kind;
    bool reached;
  } cases[] = {
      {"192.0.2.10", "10.0.0.2", "own interface", true},  // one of the server's addresses
      {"100.72.1.1", "game.example", "shared", true},      // the host's name as the tool gave it
      {"203.0.113.9", "10.0.0.3", "public", false},        // another address
      {"", "", "none", false},                             // no answer, no hop line
  };
  for (const auto& c : cases) {
    ReportFacts f;
    f.publicAddress = c.publicAddress;
    f.traceLastAddress = c.traceLast;
    readAddresses(f, "game.example", {"10.0.0.1", "10.0.0.2"}, {"192.0.2.10"});
    EXPECT_EQ(f.publicAddressKind, c.kind) << c.publicAddress;
    EXPECT_EQ(f.traceReachedServer, c.reached) << c.traceLast;
  }
}

}  // namespace
}  // namespace vopa::netenv
