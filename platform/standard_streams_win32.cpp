#include "platform/standard_streams.h"

namespace vopa::platform {

// A missing standard handle is simply invalid on Windows; files never take its place.
void ensureStandardStreams() {}

}  // namespace vopa::platform
