#include "testing/mrpack_builder.h"

#include "codec/hash.h"

namespace testkit {

MrpackBuilder::MrpackBuilder(std::string version, std::string minecraft, std::string loader) {
  index_ = {{"formatVersion", 1},
            {"game", "minecraft"},
            {"versionId", version},
            {"name", "Test pack"},
            {"files", base::Json::array()},
            {"dependencies", {{"minecraft", minecraft}, {"fabric-loader", loader}}}};
}

MrpackBuilder& MrpackBuilder::AddFile(const std::string& path, const std::string& bytes,
                                      std::vector<std::string> downloads,
                                      const std::string& client) {
  base::Json f = {
      {"path", path},
      {"hashes", {{"sha1", codec::Sha1Hex(bytes)}, {"sha512", codec::Sha512Hex(bytes)}}},
      {"downloads", downloads},
      {"fileSize", bytes.size()}};
  if (!client.empty()) f["env"] = {{"client", client}, {"server", "required"}};
  index_["files"].push_back(std::move(f));
  return *this;
}

MrpackBuilder& MrpackBuilder::Override(const std::string& rel, std::string data) {
  zip_.Add("overrides/" + rel, std::move(data));
  return *this;
}

MrpackBuilder& MrpackBuilder::ClientOverride(const std::string& rel, std::string data) {
  zip_.Add("client-overrides/" + rel, std::move(data));
  return *this;
}

std::string MrpackBuilder::Build() const {
  ZipBuilder all;
  all.Add("modrinth.index.json", base::DumpJson(index_));
  return all.Append(zip_).Build();
}

}  // namespace testkit
