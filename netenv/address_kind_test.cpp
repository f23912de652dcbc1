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

}  // namespace
}  // namespace vopa::netenv
