// ZIP fixtures written with libzip: entries stored or deflated, folders, and
// repeated names (which libzip itself refuses to write).
//
//   std::string zip = testkit::ZipBuilder().Add("a.txt", "hi").Folder("d/").Build();
#pragma once

#include <string>
#include <vector>

namespace testkit {

class ZipBuilder {
 public:
  enum class Method { kDeflate, kStore };

  // Adds a file; a name already added is added again as a second entry.
  ZipBuilder& Add(std::string name, std::string data, Method method = Method::kDeflate);
  // Adds a folder entry ("d/"; the slash is added when missing).
  ZipBuilder& Folder(std::string name);
  // Adds every entry of another builder, after these.
  ZipBuilder& Append(const ZipBuilder& other);

  // The archive's bytes; fails the test when libzip can't write it.
  std::string Build() const;
  // Writes the archive to a file.
  void Write(const std::string& path) const;

 private:
  struct Entry {
    std::string name;
    std::string data;
    Method method = Method::kDeflate;
    bool folder = false;
  };
  std::vector<Entry> entries_;
};

}  // namespace testkit
