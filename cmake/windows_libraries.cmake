# Libraries of the Windows build, taken from the build machine's Debian packages: nlohmann-json
# (header-only) and cpp-httplib (header-only, the tests' servers) through a folder that holds
# only their headers, so no other Linux header can reach the cross compiler; GoogleTest from the
# sources of Debian's googletest package; libsodium cross-compiled from Debian's source package.
set(PELLIX_WINDOWS_INCLUDE ${CMAKE_BINARY_DIR}/windows_include)
file(MAKE_DIRECTORY ${PELLIX_WINDOWS_INCLUDE})
file(CREATE_LINK /usr/include/nlohmann ${PELLIX_WINDOWS_INCLUDE}/nlohmann SYMBOLIC)
file(CREATE_LINK /usr/include/httplib.h ${PELLIX_WINDOWS_INCLUDE}/httplib.h SYMBOLIC)

add_library(pellix_json INTERFACE)
target_include_directories(pellix_json SYSTEM INTERFACE ${PELLIX_WINDOWS_INCLUDE})

# libsodium, for the update signatures and package digests as on Linux: built once into
# build/windows/libsodium by cmake/libsodium_mingw.sh (which names the Debian version), a static
# library linked into every program.
set(PELLIX_SODIUM_DIR ${CMAKE_BINARY_DIR}/libsodium)
file(MAKE_DIRECTORY ${PELLIX_SODIUM_DIR}/install/include)
add_custom_command(
  OUTPUT ${PELLIX_SODIUM_DIR}/install/stamp
  BYPRODUCTS ${PELLIX_SODIUM_DIR}/install/lib/libsodium.a
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/libsodium_mingw.sh ${PELLIX_SODIUM_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/libsodium_mingw.sh
  COMMENT "Building libsodium for Windows (once)"
  USES_TERMINAL)
add_custom_target(pellix_sodium_build DEPENDS ${PELLIX_SODIUM_DIR}/install/stamp)
add_library(pellix_sodium STATIC IMPORTED)
set_target_properties(pellix_sodium PROPERTIES
  IMPORTED_LOCATION ${PELLIX_SODIUM_DIR}/install/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${PELLIX_SODIUM_DIR}/install/include
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${PELLIX_SODIUM_DIR}/install/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
  INTERFACE_LINK_LIBRARIES advapi32)
add_dependencies(pellix_sodium pellix_sodium_build)

# Brotli's decoder, for the page the window embeds compressed: built once into
# build/windows/brotli by cmake/brotli_mingw.sh (which names the Debian version).
set(PELLIX_BROTLI_DIR ${CMAKE_BINARY_DIR}/brotli)
file(MAKE_DIRECTORY ${PELLIX_BROTLI_DIR}/install/include)
add_custom_command(
  OUTPUT ${PELLIX_BROTLI_DIR}/install/stamp
  BYPRODUCTS ${PELLIX_BROTLI_DIR}/install/lib/libbrotlidec.a
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/brotli_mingw.sh ${PELLIX_BROTLI_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/brotli_mingw.sh
  COMMENT "Building Brotli's decoder for Windows (once)")
add_custom_target(pellix_brotli_build DEPENDS ${PELLIX_BROTLI_DIR}/install/stamp)
add_library(pellix_brotli_decoder STATIC IMPORTED)
set_target_properties(pellix_brotli_decoder PROPERTIES
  IMPORTED_LOCATION ${PELLIX_BROTLI_DIR}/install/lib/libbrotlidec.a
  INTERFACE_INCLUDE_DIRECTORIES ${PELLIX_BROTLI_DIR}/install/include
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${PELLIX_BROTLI_DIR}/install/include)
add_dependencies(pellix_brotli_decoder pellix_brotli_build)
