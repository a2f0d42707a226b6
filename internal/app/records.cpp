#include "app/records.h"

namespace app {

std::string Key(const Moment& m) {
  if (m.Now) return "now";
  if (m.Live) return "live";
  return std::to_string(m.Version) + "." + std::to_string(m.Taken);
}

}  // namespace app
