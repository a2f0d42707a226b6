// Apart from Extract(dir, image): only a program that takes the build's image
// needs an image library linked.
#include "pmc/pmc_internal.h"

namespace pmc {

base::Result<std::string> Extract(const std::string& dir) { return Extract(dir, driverImage()); }

}  // namespace pmc
