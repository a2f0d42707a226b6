// The platform this program was built for, in the words the update server
// and the report service use ("darwin"/"arm64", "linux"/"amd64").
#pragma once

namespace base {

#if defined(__APPLE__)
inline constexpr char kOS[] = "darwin";
#else
inline constexpr char kOS[] = "linux";
#endif

#if defined(__aarch64__)
inline constexpr char kArch[] = "arm64";
#elif defined(__x86_64__)
inline constexpr char kArch[] = "amd64";
#else
inline constexpr char kArch[] = "unknown";
#endif

}  // namespace base
