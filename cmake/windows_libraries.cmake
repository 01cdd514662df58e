# Libraries of the Windows build, taken from the build machine's Debian packages: nlohmann-json
# (header-only) and cpp-httplib (header-only, the tests' servers) through a folder that holds
# only their headers, so no other Linux header can reach the cross compiler; GoogleTest from the
# sources of Debian's googletest package.
set(PELLIX_WINDOWS_INCLUDE ${CMAKE_BINARY_DIR}/windows_include)
file(MAKE_DIRECTORY ${PELLIX_WINDOWS_INCLUDE})
file(CREATE_LINK /usr/include/nlohmann ${PELLIX_WINDOWS_INCLUDE}/nlohmann SYMBOLIC)
file(CREATE_LINK /usr/include/httplib.h ${PELLIX_WINDOWS_INCLUDE}/httplib.h SYMBOLIC)

add_library(pellix_json INTERFACE)
target_include_directories(pellix_json SYSTEM INTERFACE ${PELLIX_WINDOWS_INCLUDE})
