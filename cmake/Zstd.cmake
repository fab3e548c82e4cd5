# zstd as the target kestrove_zstd (zstd.h, zstd_errors.h and the library), alike in both
# trees. Natively it is Debian's libzstd-dev (scripts/deps installs it). For Windows it is
# compiled here from Debian bookworm's own source of the same version (scripts/deps
# fetches it through apt and checks its digests), with Debian's patches applied, by the
# library's own lib/Makefile, as one static single-threaded library without the legacy
# formats and the dictionary builder. The launcher calls only decompression: its link
# drops the rest (sections GC).
if(WIN32)
  include(ExternalProject)
  set(zstd_downloads ${PROJECT_SOURCE_DIR}/build/third_party/downloads)
  set(zstd_source ${zstd_downloads}/libzstd_1.5.4+dfsg2.orig.tar.xz)
  set(zstd_debian ${zstd_downloads}/libzstd_1.5.4+dfsg2-5+deb12u1.debian.tar.xz)
  foreach(file ${zstd_source} ${zstd_debian})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing: run scripts/deps")
    endif()
  endforeach()
  if(NOT TOOLCHAIN_PREFIX)
    message(FATAL_ERROR "zstd is built for the mingw-w64 toolchain file's target (TOOLCHAIN_PREFIX)")
  endif()
  set(zstd_prefix ${CMAKE_BINARY_DIR}/third_party/zstd)
  set(zstd_installed ${zstd_prefix}/installed)
  file(MAKE_DIRECTORY ${zstd_installed}/include ${zstd_installed}/lib)
  # The library keeps its own optimisation (-O3); its source folder gets a neutral name in
  # what it compiles in (assertion texts, debug information).
  set(zstd_flags "-ffunction-sections -fdata-sections -ffile-prefix-map=${zstd_prefix}/src/zstd_build=zstd")
  ExternalProject_Add(zstd_build
    URL ${zstd_source}
    URL_HASH SHA256=8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953
    DOWNLOAD_EXTRACT_TIMESTAMP ON
    PREFIX ${zstd_prefix}
    BUILD_IN_SOURCE ON
    PATCH_COMMAND ${CMAKE_CURRENT_LIST_DIR}/apply-debian-patches ${zstd_debian}
    CONFIGURE_COMMAND ""
    BUILD_COMMAND make -j2 -C lib libzstd.a CC=${CMAKE_C_COMPILER} AR=${CMAKE_AR}
      ZSTD_LEGACY_SUPPORT=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_NO_ASM=1
      "MOREFLAGS=${zstd_flags}"
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy lib/zstd.h lib/zstd_errors.h ${zstd_installed}/include
      COMMAND ${CMAKE_COMMAND} -E copy lib/libzstd.a ${zstd_installed}/lib
    BUILD_BYPRODUCTS ${zstd_installed}/lib/libzstd.a
    LOG_PATCH ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
  add_library(kestrove_zstd INTERFACE)
  add_dependencies(kestrove_zstd zstd_build)
  target_include_directories(kestrove_zstd SYSTEM INTERFACE ${zstd_installed}/include)
  target_link_libraries(kestrove_zstd INTERFACE ${zstd_installed}/lib/libzstd.a)
else()
  find_path(KESTROVE_ZSTD_INCLUDE NAMES zstd.h zstd_errors.h)
  find_library(KESTROVE_ZSTD_LIB NAMES zstd)
  if(NOT KESTROVE_ZSTD_INCLUDE OR NOT KESTROVE_ZSTD_LIB)
    message(FATAL_ERROR "zstd (zstd.h and libzstd) was not found: run scripts/deps, which installs libzstd-dev")
  endif()
  add_library(kestrove_zstd INTERFACE)
  target_include_directories(kestrove_zstd SYSTEM INTERFACE ${KESTROVE_ZSTD_INCLUDE})
  target_link_libraries(kestrove_zstd INTERFACE ${KESTROVE_ZSTD_LIB})
endif()
