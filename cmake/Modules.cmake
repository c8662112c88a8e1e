# Native libraries used by the back end's modules. Each wrapper module links
# through HALVORE_MODULE_LIBS; add a library here when a module starts using it.
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse libpulse-simple)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xcb xcb-randr xcb-shm)
# Screenshot encoding (libjpeg-turbo); libpng reads images back in the tests
# and the benchmarks.
pkg_check_modules(IMAGE REQUIRED IMPORTED_TARGET libjpeg libpng)
# The local embedding model's matrix products.
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)

# libcurl and OpenBLAS are opened when first used (lib/on_demand_library.hpp),
# not at start: the program takes their headers only.
add_library(halvore_on_demand_headers INTERFACE)
target_include_directories(halvore_on_demand_headers SYSTEM INTERFACE ${CURL_INCLUDE_DIRS} ${OPENBLAS_INCLUDE_DIRS})

set(HALVORE_MODULE_LIBS
  PkgConfig::SQLITE
  PkgConfig::PULSE
  halvore_on_demand_headers
  PkgConfig::X11
  PkgConfig::IMAGE
  PkgConfig::SODIUM
  PkgConfig::SECRET
)
