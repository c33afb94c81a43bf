# Every third-party library comes from a Debian 12 package. Each is exposed as
# an imported target named dep::<name> so the rest of the tree never spells a path.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(NX_BOTAN REQUIRED IMPORTED_TARGET botan-2)
pkg_check_modules(NX_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(NX_DLT REQUIRED IMPORTED_TARGET automotive-dlt)
pkg_check_modules(NX_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS serialization system)
find_package(Poco REQUIRED COMPONENTS Foundation Net JSON Util)

find_path(NX_ASIO_INCLUDE asio.hpp REQUIRED)
add_library(dep_asio INTERFACE)
target_include_directories(dep_asio SYSTEM INTERFACE ${NX_ASIO_INCLUDE})
target_compile_definitions(dep_asio INTERFACE ASIO_STANDALONE)
target_link_libraries(dep_asio INTERFACE Threads::Threads)
add_library(dep::asio ALIAS dep_asio)

add_library(dep::botan ALIAS PkgConfig::NX_BOTAN)
add_library(dep::systemd ALIAS PkgConfig::NX_SYSTEMD)
add_library(dep::dlt ALIAS PkgConfig::NX_DLT)
add_library(dep::sqlite ALIAS PkgConfig::NX_SQLITE)

if(NX_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(NX_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
