/*
 * Turns the server check's enum values into fixed English text, one switch per enum; every result
 * is a string literal, so callers may keep the pointer and must not free it.
 */
#include "server/facts.h"

namespace vopa::server {

const char* toText(ConnectClass c) {
  switch (c) {
    case ConnectClass::Connected:
      return "connected";
    case ConnectClass::Refused:
      return "refused";
    case ConnectClass::TimedOut:
      return "timed out";
    case ConnectClass::Unreachable:
      return "unreachable";
    case ConnectClass::NotProbed:
      return "not probed";
    case ConnectClass::Other:
      // Leaves for the return after the switch, which also serves values outside the enum. Without
      // a default label, compilers that warn about unhandled enumerators can flag a newly added
      // one.
      break;
  }
  return "other";
}

const char* toText(FetchErrorKind k) {
  switch (k) {
    case FetchErrorKind::NameNotResolved:
      return "name not resolved";
    case FetchErrorKind::Refused:
      return "refused";
    case FetchErrorKind::TimedOut:
      return "timed out";
    case FetchErrorKind::Closed:
      return "closed";
    case FetchErrorKind::HttpError:
      return "http error";
    case FetchErrorKind::Unusable:
      return "unusable";
    case FetchErrorKind::Other:
      break;
  }
  return "other";
}

const char* toText(VerdictOutcome v) {
  switch (v) {
    case VerdictOutcome::Open:
      return "open";
    case VerdictOutcome::Closed:
      return "closed";
    case VerdictOutcome::NotTested:
      break;
  }
  // Any value but Open or Closed lands here, so an unexpected one never reads as a verdict.
  return "not tested";
}

const char* toText(NotTestedReason r) {
  switch (r) {
    case NotTestedReason::NameNotResolved:
      return "the server host name could not be resolved";
    case NotTestedReason::NoIPv4Address:
      return "the server host has no IPv4 address";
    case NotTestedReason::None:
      break;
  }
  // Empty rather than null, so the result can go straight into a std::string.
  return "";
}

}  // namespace vopa::server
