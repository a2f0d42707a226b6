#include "ourmod/ourmod.h"

namespace ourmod {

// This build has neither the game nor its loaders to compile the glue
// against (mod/CMakeLists.txt).
bool Placeholders() { return true; }

}  // namespace ourmod
