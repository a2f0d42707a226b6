#include "fonts/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>

#include "fonts/dejavubold.h"
#include "fonts/licence.h"
#include "fonts/nunito600.h"
#include "fonts/nunito700.h"
#include "fonts/nunito800.h"
#include "fonts/nunito900.h"

namespace fonts {

namespace {

std::string FreeTypeError(FT_Error err) {
  if (const char* s = FT_Error_String(err)) return s;
  return "FreeType error " + std::to_string(err);
}

}  // namespace

const std::vector<File>& Files() {
  static const std::vector<File> files = {
      {"Nunito-600.ttf", 600, Nunito600()},
      {"Nunito-700.ttf", 700, Nunito700()},
      {"Nunito-800.ttf", 800, Nunito800()},
      {"Nunito-900.ttf", 900, Nunito900()},
  };
  return files;
}

std::string_view Fallback() { return DejaVuBold(); }
std::string_view LicenceText() { return Licence(); }

base::Result<std::vector<Face>> Parse(const std::vector<File>& files) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0)
    return base::Fail(base::Error::New("fonts: cannot start FreeType"));
  std::vector<Face> out;
  base::Error err;
  for (const File& f : files) {
    if (f.data.empty()) {
      err = base::Errorf("fonts: %s: no data", f.name.c_str());
      break;
    }
    FT_Face face = nullptr;
    const auto* bytes = reinterpret_cast<const FT_Byte*>(f.data.data());
    const auto size = static_cast<FT_Long>(f.data.size());
    // Index -1 only asks how many faces the file holds.
    FT_Error e = FT_New_Memory_Face(lib, bytes, size, -1, &face);
    if (e != 0) {
      err = base::Errorf("fonts: %s: %s", f.name.c_str(), FreeTypeError(e).c_str());
      break;
    }
    const FT_Long count = face->num_faces;
    FT_Done_Face(face);
    for (FT_Long i = 0; i < count && err.ok(); ++i) {
      e = FT_New_Memory_Face(lib, bytes, size, i, &face);
      if (e != 0) {
        err = base::Errorf("fonts: %s: %s", f.name.c_str(), FreeTypeError(e).c_str());
        break;
      }
      FT_Done_Face(face);
      out.push_back(Face{"Nunito", f.weight, f.data, static_cast<int>(i)});
    }
    if (!err.ok()) break;
  }
  FT_Done_FreeType(lib);
  if (!err.ok()) return base::Fail(err);
  return out;
}

const std::vector<Face>& Builder::Get() {
  std::call_once(once_, [&] {
    builds_.fetch_add(1);
    faces_ = Parse(files_);
  });
  if (!faces_) {
    std::fprintf(stderr, "%s\n", faces_.error().text().c_str());
    std::exit(1);
  }
  return *faces_;
}

const std::vector<Face>& Collection() {
  static Builder builder(Files());
  return builder.Get();
}

}  // namespace fonts
