# libsodium for the Windows programs, compiled here from Debian bookworm's own source of
# the version the native build uses (scripts/deps fetches it through apt and checks its
# digests), with Debian's patches applied, as a minimal static build: Ed25519 and the
# hashes it needs (SHA-512), and SHA-256. Debian packages no libsodium for mingw-w64.
include(ExternalProject)

set(KESTROVE_SODIUM_VERSION 1.0.18)
set(KESTROVE_SODIUM_DOWNLOADS ${PROJECT_SOURCE_DIR}/build/third_party/downloads)
set(KESTROVE_SODIUM_SOURCE ${KESTROVE_SODIUM_DOWNLOADS}/libsodium_${KESTROVE_SODIUM_VERSION}.orig.tar.gz)
set(KESTROVE_SODIUM_DEBIAN ${KESTROVE_SODIUM_DOWNLOADS}/libsodium_${KESTROVE_SODIUM_VERSION}-1+deb12u1.debian.tar.xz)
foreach(file ${KESTROVE_SODIUM_SOURCE} ${KESTROVE_SODIUM_DEBIAN})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: run scripts/deps")
  endif()
endforeach()

set(sodium_prefix ${CMAKE_BINARY_DIR}/third_party/libsodium)
set(sodium_installed ${sodium_prefix}/installed)
file(MAKE_DIRECTORY ${sodium_installed}/include ${sodium_installed}/lib)
if(NOT TOOLCHAIN_PREFIX)
  message(FATAL_ERROR "libsodium is built for the mingw-w64 toolchain file's target (TOOLCHAIN_PREFIX)")
endif()

# The library's own source and build folders get neutral names in what it compiles in
# (assertion texts, debug information), so no path of the build machine ships.
set(sodium_flags "-O2 -ffunction-sections -fdata-sections -ffile-prefix-map=${sodium_prefix}/src/libsodium_build=libsodium -ffile-prefix-map=${sodium_prefix}/src/libsodium_build-build=libsodium")

ExternalProject_Add(libsodium_build
  URL ${KESTROVE_SODIUM_SOURCE}
  URL_HASH SHA256=d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4
  DOWNLOAD_EXTRACT_TIMESTAMP ON
  PREFIX ${sodium_prefix}
  PATCH_COMMAND ${CMAKE_CURRENT_LIST_DIR}/patch-libsodium ${KESTROVE_SODIUM_DEBIAN}
  CONFIGURE_COMMAND <SOURCE_DIR>/configure --host=${TOOLCHAIN_PREFIX} --prefix=${sodium_installed}
    --enable-minimal --disable-shared --enable-static --disable-pie --disable-ssp
    CC=${CMAKE_C_COMPILER} "CFLAGS=${sodium_flags}"
  BUILD_COMMAND make -j2 -C src/libsodium
  INSTALL_COMMAND make -C src/libsodium install
  BUILD_BYPRODUCTS ${sodium_installed}/lib/libsodium.a
  LOG_PATCH ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
set(KESTROVE_SODIUM_LIB ${sodium_installed}/lib/libsodium.a)
set(KESTROVE_SODIUM_INCLUDE ${sodium_installed}/include)
