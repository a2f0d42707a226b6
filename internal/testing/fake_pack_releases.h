// The fixed modpack as the fake Modrinth serves it: two releases for
// Minecraft 26.2 ("1.0" and the newer "1.1"), each with one small mod.
#pragma once

#include "testing/fake_modrinth.h"

namespace testkit {

// Adds the modpack's project and its two releases.
void AddPackReleases(FakeModrinth& fake);

}  // namespace testkit
