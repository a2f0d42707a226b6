#include "minipack/link_errors.h"

namespace minipack {

const base::Error ErrNotModLink = base::Error::New("that link isn't a mod on Modrinth");
const base::Error ErrNoVersion = base::Error::New("no version of this mod that Veltrin can run");

}  // namespace minipack
