# libdivsufsort (suffix arrays with 32-bit indexes, divsufsort.h) as the target
# kestrove_divsufsort, alike in both trees. Only the publishing tool makes patches, so only
# it (and the test that checks the library) links it. Natively it is Debian's
# libdivsufsort-dev (scripts/deps installs it). For Windows it is compiled here from
# Debian bookworm's own source of the same version (scripts/deps fetches it through apt
# and checks its digests), with Debian's patches applied, by the library's own CMake
# files, as a static library without OpenMP.
if(WIN32)
  include(ExternalProject)
  set(divsufsort_downloads ${PROJECT_SOURCE_DIR}/build/third_party/downloads)
  set(divsufsort_source ${divsufsort_downloads}/libdivsufsort_2.0.1.orig.tar.bz2)
  set(divsufsort_debian ${divsufsort_downloads}/libdivsufsort_2.0.1-5.debian.tar.xz)
  foreach(file ${divsufsort_source} ${divsufsort_debian})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing: run scripts/deps")
    endif()
  endforeach()
  set(divsufsort_prefix ${CMAKE_BINARY_DIR}/third_party/libdivsufsort)
  set(divsufsort_installed ${divsufsort_prefix}/installed)
  file(MAKE_DIRECTORY ${divsufsort_installed}/include ${divsufsort_installed}/lib)
  # The library keeps its own optimisation (its Release flags); its source and build
  # folders get neutral names in what it compiles in.
  set(divsufsort_flags "-ffunction-sections -fdata-sections -ffile-prefix-map=${divsufsort_prefix}/src/divsufsort_build=libdivsufsort -ffile-prefix-map=${divsufsort_prefix}/src/divsufsort_build-build=libdivsufsort")
  ExternalProject_Add(divsufsort_build
    URL ${divsufsort_source}
    URL_HASH SHA256=55c02c86ea1763f581e0f50440008c554b8da2272129adee4ac84cb1362018bc
    DOWNLOAD_EXTRACT_TIMESTAMP ON
    PREFIX ${divsufsort_prefix}
    PATCH_COMMAND ${CMAKE_CURRENT_LIST_DIR}/apply-debian-patches ${divsufsort_debian}
    CMAKE_ARGS -Wno-dev -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX=${divsufsort_installed} -DCMAKE_INSTALL_LIBDIR=lib
      -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DIVSUFSORT64=OFF -DUSE_OPENMP=OFF
      "-DCMAKE_C_FLAGS=${divsufsort_flags}"
    BUILD_BYPRODUCTS ${divsufsort_installed}/lib/libdivsufsort.a
    LOG_PATCH ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
  add_library(kestrove_divsufsort INTERFACE)
  add_dependencies(kestrove_divsufsort divsufsort_build)
  target_include_directories(kestrove_divsufsort SYSTEM INTERFACE ${divsufsort_installed}/include)
  target_link_libraries(kestrove_divsufsort INTERFACE ${divsufsort_installed}/lib/libdivsufsort.a)
else()
  find_path(KESTROVE_DIVSUFSORT_INCLUDE NAMES divsufsort.h)
  find_library(KESTROVE_DIVSUFSORT_LIB NAMES divsufsort)
  if(NOT KESTROVE_DIVSUFSORT_INCLUDE OR NOT KESTROVE_DIVSUFSORT_LIB)
    message(FATAL_ERROR "libdivsufsort (divsufsort.h and libdivsufsort) was not found: run scripts/deps, which installs libdivsufsort-dev")
  endif()
  add_library(kestrove_divsufsort INTERFACE)
  target_include_directories(kestrove_divsufsort SYSTEM INTERFACE ${KESTROVE_DIVSUFSORT_INCLUDE})
  target_link_libraries(kestrove_divsufsort INTERFACE ${KESTROVE_DIVSUFSORT_LIB})
endif()
