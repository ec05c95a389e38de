// Defaults that need more than an initialiser.
#include "config/Properties.h"

namespace zv {

TOrvProperties::TOrvProperties() {
  for (size_t i = 0; i < kMdcCodeNames.size(); ++i) MdcCodes[i] = kMdcCodeNames[i];
  for (size_t i = 0; i < kMdcParamDefaults.size(); ++i) MdcParams[i] = kMdcParamDefaults[i];
}

}  // namespace zv
