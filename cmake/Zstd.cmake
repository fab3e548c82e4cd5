# zstd as the target kestrove_zstd (zstd.h, zstd_errors.h and the library), alike in both
# trees. Natively it is Debian's libzstd-dev (scripts/deps installs it). For Windows it is
# compiled from Debian's source (cmake/DebianSource.cmake) by the library's own
# lib/Makefile, as one static single-threaded library without the legacy formats and the
# dictionary builder; it keeps its own optimisation (-O3). The launcher calls only
# decompression: its link drops the rest (sections GC).
if(WIN32)
  kestrove_debian_source_library(NAME zstd FOLDER zstd TARGET kestrove_zstd
    SOURCE libzstd_1.5.4+dfsg2.orig.tar.xz
    SHA256 8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953
    DEBIAN libzstd_1.5.4+dfsg2-5+deb12u1.debian.tar.xz
    LIBRARY libzstd.a
    BUILD_IN_SOURCE NO_CONFIGURE NEEDS_HOST
    STEPS
      BUILD_COMMAND make -j2 -C lib libzstd.a CC=${CMAKE_C_COMPILER} AR=${CMAKE_AR}
        ZSTD_LEGACY_SUPPORT=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_NO_ASM=1
        "MOREFLAGS=@FLAGS@"
      INSTALL_COMMAND ${CMAKE_COMMAND} -E copy lib/zstd.h lib/zstd_errors.h @INSTALLED@/include
        COMMAND ${CMAKE_COMMAND} -E copy lib/libzstd.a @INSTALLED@/lib)
else()
  kestrove_debian_library(TARGET kestrove_zstd NAME zstd HEADERS zstd.h zstd_errors.h LIBRARY zstd
    PACKAGE libzstd-dev)
endif()
