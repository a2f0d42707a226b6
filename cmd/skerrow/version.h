// The settings a build is made with: its version, and the maker's update
// and report services with the report key. They live in one object of
// their own, so builds of other versions differ only there (see
// skerrow_build in CMakeLists.txt).
#pragma once

namespace skerrow {

extern const char* const kVersion;     // year.month.day-build, such as "2026.12.17-118"
extern const char* const kUpdateBase;  // the update server's base address, ending in "/"
extern const char* const kReportURL;   // where usage reports are posted
extern const char* const kReportKey;   // sent with every upload of reports

}  // namespace skerrow
