#include "assets/assets.h"

namespace assets {

// An icon file with no images yet: the header alone.
std::string_view IconICNS() {
  static constexpr char kEmpty[] = {'i', 'c', 'n', 's', 0, 0, 0, 8};
  return {kEmpty, sizeof kEmpty};
}

}  // namespace assets
