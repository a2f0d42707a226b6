// The companion game mod's archives, linked into the program: NeoForgeJar()
// (ourmod/neoforgejar.h) for NeoForge on Minecraft 1.21.1 and FabricJar()
// (ourmod/fabricjar.h) for Fabric on Minecraft 26.2.
#pragma once

namespace ourmod {

// Whether the archives are the build's placeholders: the mod's core and
// metadata without loader glue, which no game can load. Their manifest has a
// "Veltrin-Placeholder" line.
bool Placeholders();

}  // namespace ourmod
