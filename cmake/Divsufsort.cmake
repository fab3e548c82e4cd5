# libdivsufsort (suffix arrays with 32-bit indexes, divsufsort.h) as the target
# kestrove_divsufsort, alike in both trees. Only the publishing tool makes patches, so only
# it (and the test that checks the library) links it. Natively it is Debian's
# libdivsufsort-dev (scripts/deps installs it). For Windows it is compiled from Debian's
# source (cmake/DebianSource.cmake) by the library's own CMake files, as a static library
# without OpenMP; it keeps its own optimisation (its Release flags).
if(WIN32)
  kestrove_debian_source_library(NAME divsufsort FOLDER libdivsufsort TARGET kestrove_divsufsort
    SOURCE libdivsufsort_2.0.1.orig.tar.bz2
    SHA256 55c02c86ea1763f581e0f50440008c554b8da2272129adee4ac84cb1362018bc
    DEBIAN libdivsufsort_2.0.1-5.debian.tar.xz
    LIBRARY libdivsufsort.a
    STEPS
      CMAKE_ARGS -Wno-dev -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX=@INSTALLED@ -DCMAKE_INSTALL_LIBDIR=lib
        -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DIVSUFSORT64=OFF -DUSE_OPENMP=OFF
        "-DCMAKE_C_FLAGS=@FLAGS@")
else()
  kestrove_debian_library(TARGET kestrove_divsufsort NAME libdivsufsort HEADERS divsufsort.h LIBRARY divsufsort
    PACKAGE libdivsufsort-dev)
endif()
