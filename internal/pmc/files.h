// Where the driver's files lie in the data folder.
#pragma once

#include <string_view>

namespace pmc {

inline constexpr std::string_view kBinDir = "bin";                   // Extract's folder
inline constexpr std::string_view kDriverName = "portablemc-5.0.6";  // in kBinDir
inline constexpr std::string_view kAccountsFile = "portablemc_msa.json";
inline constexpr std::string_view kMainDir = "minecraft";  // the driver's main folder

}  // namespace pmc
