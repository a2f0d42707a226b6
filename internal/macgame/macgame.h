// Wraps the game's Java runtime in a small app bundle of the program's own,
// so that the running game carries the product's name and icon:
//
//   <folder>/<name>.app/Contents/Info.plist, MacOS/java (a copy of the
//   runtime's launcher), Resources/app.icns, and links lib, conf, legal and
//   release into the Java home; <folder>/<name>.java-source records the
//   SHA-256 of the launcher last copied.
//
// The copied launcher finds the runtime through the linked "lib" (on Linux
// its RPATH is $ORIGIN/../lib), so it runs from inside the bundle.
#pragma once

#include <string>
#include <string_view>

namespace macgame {

// The Java home's launcher library, which marks a folder as a Java home.
#ifdef __APPLE__
inline constexpr std::string_view kLauncherLibrary = "lib/libjli.dylib";
inline constexpr std::string_view kCodesign = "/usr/bin/codesign";
#else
inline constexpr std::string_view kLauncherLibrary = "lib/libjli.so";
// No code signatures here: the bundle counts as verified.
inline constexpr std::string_view kCodesign = "";
#endif

struct Wrapper {
  // The signing program, run as "<program> --verify <bundle>" and, when that
  // fails, "<program> --force --sign - <bundle>"; empty: nothing to sign.
  std::string Codesign = std::string(kCodesign);

  // The Java executable to use: the bundle's when it is in place, signed and
  // runs; the given path, unchanged, when it is empty or any step fails.
  // Calls for one folder run one at a time.
  std::string Wrap(const std::string& folder, std::string_view name, std::string_view bundle_id,
                   std::string_view icon, const std::string& java) const;
};

// Wrap with the platform's signer.
std::string Wrap(const std::string& folder, std::string_view name, std::string_view bundle_id,
                 std::string_view icon, const std::string& java);

// The bundle's property list for a name and bundle identifier.
std::string Plist(std::string_view name, std::string_view bundle_id);

}  // namespace macgame
