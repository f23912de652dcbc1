#include "fleet/store.h"

namespace vopa::fleet {

std::pair<std::unique_ptr<Store>, Error> openClickHouse(const std::string&, size_t) {
  return {nullptr, "ClickHouse 尚未支援 - ClickHouse is not supported yet"};
}

}  // namespace vopa::fleet
