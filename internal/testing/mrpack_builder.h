// Modrinth modpack archives (".mrpack") for tests: "modrinth.index.json"
// with its dependencies and files, and "overrides/" and "client-overrides/".
//
//   testkit::MrpackBuilder pack("1.2.0", "26.2", "0.17.0");
//   pack.AddFile("mods/a.jar", bytes, {fake.FileUrl("a.jar")});
//   pack.Override("options.txt", "fov:90");
//   std::string mrpack = pack.Build();
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "testing/zip_builder.h"

namespace testkit {

class MrpackBuilder {
 public:
  MrpackBuilder(std::string version, std::string minecraft, std::string loader);

  // A file of the index, with the SHA-512 and size of `bytes`. An empty
  // `client` writes no "env".
  MrpackBuilder& AddFile(const std::string& path, const std::string& bytes,
                         std::vector<std::string> downloads, const std::string& client = "");
  MrpackBuilder& Override(const std::string& rel, std::string data);
  MrpackBuilder& ClientOverride(const std::string& rel, std::string data);

  // The index as it will be written; tests may change it before Build.
  base::Json& index() { return index_; }
  // The archive's other entries, after the index.
  ZipBuilder& zip() { return zip_; }

  std::string Build() const;

 private:
  base::Json index_;
  ZipBuilder zip_;
};

}  // namespace testkit
