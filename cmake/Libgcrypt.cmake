# libgcrypt for the Windows programs, compiled here from Debian's source (scripts/deps
# fetches it and checks its digests) with only what they use: SHA-256, and Ed25519 on
# the elliptic-curve code with the SHA-512 it hashes with. Debian's prebuilt static
# library brings every algorithm libgcrypt has into each program, about 1.2 MB of the
# launcher. Also built in: SHA-1 (the random pool mixes with it), BLAKE2 and ChaCha20
# (the key-derivation and AEAD code, always compiled, refer to them). The library's
# own assembler code stays. libgpg-error is Debian's.
include(ExternalProject)

set(KESTROVE_GCRYPT_DOWNLOADS ${PROJECT_SOURCE_DIR}/build/third_party/downloads)
set(KESTROVE_GCRYPT_SOURCE ${KESTROVE_GCRYPT_DOWNLOADS}/libgcrypt20_1.10.1.orig.tar.bz2)
set(KESTROVE_GCRYPT_DEBIAN ${KESTROVE_GCRYPT_DOWNLOADS}/libgcrypt20_1.10.1-3+deb12u1.debian.tar.xz)
foreach(file ${KESTROVE_GCRYPT_SOURCE} ${KESTROVE_GCRYPT_DEBIAN})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: run scripts/deps")
  endif()
endforeach()

set(gcrypt_prefix ${CMAKE_BINARY_DIR}/third_party/libgcrypt)
set(gcrypt_installed ${gcrypt_prefix}/installed)
file(MAKE_DIRECTORY ${gcrypt_installed}/include ${gcrypt_installed}/lib)
if(NOT TOOLCHAIN_PREFIX)
  message(FATAL_ERROR "libgcrypt is built for the mingw-w64 toolchain file's target (TOOLCHAIN_PREFIX)")
endif()

ExternalProject_Add(libgcrypt_build
  URL ${KESTROVE_GCRYPT_SOURCE}
  URL_HASH SHA256=ef14ae546b0084cd84259f61a55e07a38c3b53afc0f546bffcef2f01baffe9de
  DOWNLOAD_EXTRACT_TIMESTAMP ON
  PREFIX ${gcrypt_prefix}
  PATCH_COMMAND ${CMAKE_CURRENT_LIST_DIR}/patch-libgcrypt ${KESTROVE_GCRYPT_DEBIAN}
  CONFIGURE_COMMAND <SOURCE_DIR>/configure --host=${TOOLCHAIN_PREFIX} --enable-static --disable-shared
    --disable-doc --disable-jent-support
    --enable-ciphers=chacha20 "--enable-digests=sha1 sha256 sha512 blake2" --enable-pubkey-ciphers=ecc
    --with-libgpg-error-prefix=/usr/${TOOLCHAIN_PREFIX}
    CC=${CMAKE_C_COMPILER} CFLAGS=-O2
  BUILD_COMMAND make -j2 "SUBDIRS=compat mpi cipher random src"
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/src/.libs/libgcrypt.a ${gcrypt_installed}/lib/
    COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/src/gcrypt.h ${gcrypt_installed}/include/
  BUILD_BYPRODUCTS ${gcrypt_installed}/lib/libgcrypt.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
set(KESTROVE_GCRYPT_LIB ${gcrypt_installed}/lib/libgcrypt.a)
set(KESTROVE_GCRYPT_INCLUDE ${gcrypt_installed}/include)
