# Outside libraries, each as an imported target named dep::<name>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)

pkg_check_modules(dep_zstd REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(dep_httplib REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(dep_re2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(dep_zip REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(dep_png REQUIRED IMPORTED_TARGET libpng)

add_library(dep::zstd ALIAS PkgConfig::dep_zstd)
add_library(dep::httplib ALIAS PkgConfig::dep_httplib)
add_library(dep::re2 ALIAS PkgConfig::dep_re2)
add_library(dep::zip ALIAS PkgConfig::dep_zip)
add_library(dep::png ALIAS PkgConfig::dep_png)

if(BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
