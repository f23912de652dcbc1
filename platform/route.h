// The default gateway: the router this computer hands every packet that no nearer route takes,
// the first thing to ask when nothing beyond the computer answers.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace vopa::platform {

struct Gateway {
  std::string address;  // IPv4 in dotted decimal; empty when there is no default route
  Error error;          // the route table could not be read
};

// The IPv4 default route's gateway with the lowest metric, from the system's route table.
Gateway defaultGateway();

// The same read from the text of Linux's /proc/net/route (a heading line, then one route per line
// with the addresses in hexadecimal as the kernel stores them): the gateway of the up default
// route with the lowest metric, or empty.
std::string gatewayInRouteTable(std::string_view table);

}  // namespace vopa::platform
