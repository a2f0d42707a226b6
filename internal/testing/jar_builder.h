// Mod archives (".jar") for tests: a Fabric "fabric.mod.json", a Forge or
// NeoForge "mods.toml", a manifest, classes and nested jars.
#pragma once

#include <string>

#include "base/json.h"
#include "testing/zip_builder.h"

namespace testkit {

class JarBuilder {
 public:
  JarBuilder& FabricModJson(const base::Json& metadata);
  // At META-INF/mods.toml, or META-INF/neoforge.mods.toml when `neoforge`.
  JarBuilder& ModsToml(std::string toml, bool neoforge = false);
  // META-INF/MANIFEST.MF with these "Key: value" lines after the version.
  JarBuilder& Manifest(std::string lines = "");
  // A nested jar at META-INF/jars/<name>, listed in fabric.mod.json's "jars"
  // when that is written later.
  JarBuilder& Nested(const std::string& name, const std::string& jar);
  JarBuilder& Add(std::string name, std::string data);

  std::string Build() const;

 private:
  base::Json fabric_;  // null: no fabric.mod.json
  ZipBuilder zip_;
};

}  // namespace testkit
