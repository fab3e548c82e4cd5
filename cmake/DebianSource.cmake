# Libraries that the Windows programs need and Debian packages only for Linux: each is
# compiled here, as a static library, from Debian bookworm's own source of the version
# the native build uses (scripts/deps fetches it through apt into
# build/third_party/downloads and checks its digests), the upstream tarball pinned again
# by its SHA-256, with Debian's patches applied. Natively the programs use Debian's
# library itself.
include(ExternalProject)

# kestrove_debian_source_library(NAME <name> FOLDER <folder> TARGET <target>
#     SOURCE <upstream tarball> SHA256 <its digest> DEBIAN <Debian tarball>
#     LIBRARY <static library's file name> [OPTIMISE <flag>] [PATCH_SCRIPT <script>]
#     [BUILD_IN_SOURCE] [NO_CONFIGURE] [NEEDS_HOST]
#     STEPS <ExternalProject_Add arguments>)
# Adds the build <name>_build in build/<tree>/third_party/<folder> (installed into its
# folder installed/, which holds include/ and lib/) and the INTERFACE target <target>:
# its headers (as system headers), its library, and the build as its dependency. The
# tarballs are the file names in the downloads folder; a missing one stops the
# configuration with a message to run scripts/deps. The source is patched by
# cmake/<script> (default apply-debian-patches) with the Debian tarball as its argument.
# STEPS are the configure (CMAKE_ARGS or CONFIGURE_COMMAND), build and install
# arguments, in which @INSTALLED@ stands for the installed folder and @FLAGS@ for the C
# flags every such library is compiled with: <flag> if given, then its sections one a
# function and a datum (so that the links drop what nothing calls) and its source and
# build folders' names in what it compiles in (assertion texts, debug information)
# replaced by <folder>, so no path of the build machine ships. BUILD_IN_SOURCE builds in
# the unpacked source; NO_CONFIGURE has no configure step; NEEDS_HOST stops the
# configuration when the toolchain file names no TOOLCHAIN_PREFIX (the --host of a
# configure script or the compiler's prefix).
function(kestrove_debian_source_library)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "BUILD_IN_SOURCE;NO_CONFIGURE;NEEDS_HOST"
    "NAME;FOLDER;TARGET;SOURCE;SHA256;DEBIAN;LIBRARY;OPTIMISE;PATCH_SCRIPT" "STEPS")
  set(downloads ${PROJECT_SOURCE_DIR}/build/third_party/downloads)
  set(source ${downloads}/${ARG_SOURCE})
  set(debian ${downloads}/${ARG_DEBIAN})
  foreach(file ${source} ${debian})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing: run scripts/deps")
    endif()
  endforeach()
  if(ARG_NEEDS_HOST AND NOT TOOLCHAIN_PREFIX)
    message(FATAL_ERROR "${ARG_FOLDER} is built for the mingw-w64 toolchain file's target (TOOLCHAIN_PREFIX)")
  endif()
  set(prefix ${CMAKE_BINARY_DIR}/third_party/${ARG_FOLDER})
  set(installed ${prefix}/installed)
  file(MAKE_DIRECTORY ${installed}/include ${installed}/lib)

  set(flags "-ffunction-sections -fdata-sections -ffile-prefix-map=${prefix}/src/${ARG_NAME}_build=${ARG_FOLDER}")
  if(NOT ARG_BUILD_IN_SOURCE)
    string(APPEND flags " -ffile-prefix-map=${prefix}/src/${ARG_NAME}_build-build=${ARG_FOLDER}")
  endif()
  if(ARG_OPTIMISE)
    set(flags "${ARG_OPTIMISE} ${flags}")
  endif()
  set(steps)
  foreach(step IN LISTS ARG_STEPS)
    string(REPLACE "@FLAGS@" "${flags}" step "${step}")
    string(REPLACE "@INSTALLED@" "${installed}" step "${step}")
    list(APPEND steps "${step}")
  endforeach()

  set(patch_script apply-debian-patches)
  if(ARG_PATCH_SCRIPT)
    set(patch_script ${ARG_PATCH_SCRIPT})
  endif()
  set(build_in_source)
  if(ARG_BUILD_IN_SOURCE)
    set(build_in_source BUILD_IN_SOURCE ON)
  endif()
  set(arguments
    URL ${source}
    URL_HASH SHA256=${ARG_SHA256}
    DOWNLOAD_EXTRACT_TIMESTAMP ON
    PREFIX ${prefix}
    ${build_in_source}
    PATCH_COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${patch_script} ${debian}
    ${steps}
    BUILD_BYPRODUCTS ${installed}/lib/${ARG_LIBRARY}
    LOG_PATCH ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
  if(ARG_NO_CONFIGURE)
    # The empty configure command is written here: a list's empty element is dropped
    # when the list is passed on.
    ExternalProject_Add(${ARG_NAME}_build CONFIGURE_COMMAND "" ${arguments})
  else()
    ExternalProject_Add(${ARG_NAME}_build ${arguments} LOG_CONFIGURE ON)
  endif()
  add_library(${ARG_TARGET} INTERFACE)
  add_dependencies(${ARG_TARGET} ${ARG_NAME}_build)
  target_include_directories(${ARG_TARGET} SYSTEM INTERFACE ${installed}/include)
  target_link_libraries(${ARG_TARGET} INTERFACE ${installed}/lib/${ARG_LIBRARY})
endfunction()

# kestrove_debian_library(TARGET <target> NAME <name> HEADERS <header>... LIBRARY <name>
#     PACKAGE <Debian package>)
# The INTERFACE target <target> over Debian's installed library (the native build): the
# folder of its headers (as system headers) and lib<LIBRARY>; when either is not found,
# stops the configuration with a message naming the package scripts/deps installs.
function(kestrove_debian_library)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;NAME;LIBRARY;PACKAGE" "HEADERS")
  string(TOUPPER "${ARG_LIBRARY}" id)
  find_path(KESTROVE_${id}_INCLUDE NAMES ${ARG_HEADERS})
  find_library(KESTROVE_${id}_LIB NAMES ${ARG_LIBRARY})
  if(NOT KESTROVE_${id}_INCLUDE OR NOT KESTROVE_${id}_LIB)
    list(GET ARG_HEADERS 0 header)
    message(FATAL_ERROR "${ARG_NAME} (${header} and lib${ARG_LIBRARY}) was not found: run scripts/deps, which installs ${ARG_PACKAGE}")
  endif()
  add_library(${ARG_TARGET} INTERFACE)
  target_include_directories(${ARG_TARGET} SYSTEM INTERFACE ${KESTROVE_${id}_INCLUDE})
  target_link_libraries(${ARG_TARGET} INTERFACE ${KESTROVE_${id}_LIB})
endfunction()
