#include "testing/jar_builder.h"

namespace testkit {

JarBuilder& JarBuilder::FabricModJson(const base::Json& metadata) {
  base::Json jars =
      fabric_.is_object() && fabric_.contains("jars") ? fabric_["jars"] : base::Json();
  fabric_ = metadata;
  if (!jars.is_null() && !fabric_.contains("jars")) fabric_["jars"] = jars;
  return *this;
}

JarBuilder& JarBuilder::ModsToml(std::string toml, bool neoforge) {
  zip_.Add(neoforge ? "META-INF/neoforge.mods.toml" : "META-INF/mods.toml", std::move(toml));
  return *this;
}

JarBuilder& JarBuilder::Manifest(std::string lines) {
  if (!lines.empty() && lines.back() != '\n') lines += "\r\n";
  zip_.Add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n" + lines + "\r\n");
  return *this;
}

JarBuilder& JarBuilder::Nested(const std::string& name, const std::string& jar) {
  zip_.Add("META-INF/jars/" + name, jar, ZipBuilder::Method::kStore);
  if (!fabric_.is_object()) fabric_ = base::Json::object();
  fabric_["jars"].push_back({{"file", "META-INF/jars/" + name}});
  return *this;
}

JarBuilder& JarBuilder::Add(std::string name, std::string data) {
  zip_.Add(std::move(name), std::move(data));
  return *this;
}

std::string JarBuilder::Build() const {
  ZipBuilder all;
  if (fabric_.is_object() && fabric_.contains("id")) {
    all.Add("fabric.mod.json", base::DumpJson(fabric_));
  }
  return all.Append(zip_).Build();
}

}  // namespace testkit
