# libsodium for the Windows programs as the target sodium, compiled from Debian's source
# (cmake/DebianSource.cmake) of the version the native build uses, as a minimal static
# build: Ed25519 and the hashes it needs (SHA-512), and SHA-256. Debian packages no
# libsodium for mingw-w64. The release tarball carries no configure script:
# cmake/patch-libsodium makes it after Debian's patches, as Debian does.
kestrove_debian_source_library(NAME libsodium FOLDER libsodium TARGET sodium
  SOURCE libsodium_1.0.18.orig.tar.gz
  SHA256 d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4
  DEBIAN libsodium_1.0.18-1+deb12u1.debian.tar.xz
  LIBRARY libsodium.a
  OPTIMISE -O2
  PATCH_SCRIPT patch-libsodium
  NEEDS_HOST
  STEPS
    CONFIGURE_COMMAND <SOURCE_DIR>/configure --host=${TOOLCHAIN_PREFIX} --prefix=@INSTALLED@
      --enable-minimal --disable-shared --enable-static --disable-pie --disable-ssp
      CC=${CMAKE_C_COMPILER} "CFLAGS=@FLAGS@"
    BUILD_COMMAND make -j2 -C src/libsodium
    INSTALL_COMMAND make -C src/libsodium install)
