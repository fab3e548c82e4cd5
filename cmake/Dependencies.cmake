# Third-party code, all from Debian packages (scripts/deps installs them).

# nlohmann/json: header-only, found through the package's own CMake configuration. Its
# target names the whole system include folder, so only its own include folder is
# added, through a folder that holds nothing but a link to it: the system folder would
# leak Linux headers into the mingw build.
find_package(nlohmann_json 3.11 REQUIRED CONFIG NO_CMAKE_FIND_ROOT_PATH)
get_target_property(nlohmann_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
find_path(KESTROVE_NLOHMANN_INCLUDE NAMES nlohmann/json.hpp PATHS ${nlohmann_dirs}
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(KESTROVE_JSON_INCLUDE ${CMAKE_BINARY_DIR}/third_party/json/include)
file(MAKE_DIRECTORY ${KESTROVE_JSON_INCLUDE})
file(CREATE_LINK ${KESTROVE_NLOHMANN_INCLUDE}/nlohmann ${KESTROVE_JSON_INCLUDE}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${KESTROVE_JSON_INCLUDE})

# System DLLs that a start of Kestrove.exe which only runs the app (or only answers
# --generation) never calls: linked through delay-load import libraries, made here from
# mingw-w64's usual import libraries, so each is loaded on its first call and not at
# every start. KESTROVE_DELAY_LOADED_DLLS is the one list of them; KESTROVE_DELAY_<dll>
# names the library for <dll>, and KESTROVE_DELAY_LOADED all of them, for the launcher.
set(KESTROVE_DELAY_LOADED_DLLS advapi32 winhttp dwmapi gdi32 user32 shell32 ole32 oleaut32 propsys shlwapi oleacc)
set(KESTROVE_DELAY_LOADED)
if(WIN32)
  find_program(KESTROVE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  set(delay_dir ${CMAKE_BINARY_DIR}/delay-load)
  file(MAKE_DIRECTORY ${delay_dir})
  foreach(dll ${KESTROVE_DELAY_LOADED_DLLS})
    find_library(KESTROVE_IMPORT_${dll} NAMES lib${dll}.a REQUIRED)
    set(delay_lib ${delay_dir}/lib${dll}_delay.a)
    set(maker ${CMAKE_CURRENT_LIST_DIR}/make-delay-lib)
    if(NOT EXISTS ${delay_lib} OR ${maker} IS_NEWER_THAN ${delay_lib}
       OR ${KESTROVE_IMPORT_${dll}} IS_NEWER_THAN ${delay_lib})
      execute_process(COMMAND ${maker} ${CMAKE_NM} ${KESTROVE_DLLTOOL} ${KESTROVE_IMPORT_${dll}} ${dll}.dll ${delay_lib}
                      RESULT_VARIABLE made)
      if(NOT made EQUAL 0)
        message(FATAL_ERROR "could not make the delay-load import library of ${dll}.dll")
      endif()
    endif()
    set(KESTROVE_DELAY_${dll} ${delay_lib})
    list(APPEND KESTROVE_DELAY_LOADED ${delay_lib})
  endforeach()
endif()

# Libraries compiled from Debian's source for Windows (kestrove_debian_source_library).
include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)

# libsodium (Ed25519, SHA-256) and zlib.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/Libsodium.cmake)
  find_library(Z_LIB NAMES libz.a z REQUIRED)
  target_compile_definitions(sodium INTERFACE SODIUM_STATIC)
  # Its random source (RtlGenRandom) is in advapi32, loaded on first use.
  target_link_libraries(sodium INTERFACE ${KESTROVE_DELAY_advapi32} delayimp)
  add_library(zlib INTERFACE)
  target_link_libraries(zlib INTERFACE ${Z_LIB})
else()
  find_library(SODIUM_LIB NAMES sodium REQUIRED)
  find_path(SODIUM_INCLUDE NAMES sodium.h REQUIRED)
  find_package(ZLIB REQUIRED)
  add_library(sodium INTERFACE)
  target_include_directories(sodium SYSTEM INTERFACE ${SODIUM_INCLUDE})
  target_link_libraries(sodium INTERFACE ${SODIUM_LIB})
  add_library(zlib INTERFACE)
  target_link_libraries(zlib INTERFACE ZLIB::ZLIB)
endif()

# zstd and libdivsufsort, for binary patches: kestrove_zstd and kestrove_divsufsort.
include(${CMAKE_CURRENT_LIST_DIR}/Zstd.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Divsufsort.cmake)

# GoogleTest, compiled for this target from the sources of Debian's googletest package
# (under <prefix>/src/googletest of a system prefix; KESTROVE_GTEST_SOURCE_DIR names
# another place).
if(KESTROVE_TESTS)
  set(gtest_places)
  foreach(prefix ${CMAKE_SYSTEM_PREFIX_PATH})
    list(APPEND gtest_places ${prefix}/src/googletest)
  endforeach()
  find_path(KESTROVE_GTEST_SOURCE_DIR NAMES googletest/include/gtest/gtest.h googlemock/include/gmock/gmock.h
    PATHS ${gtest_places} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED
    DOC "the source folder of GoogleTest and GoogleMock")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  if(WIN32)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  endif()
  add_subdirectory(${KESTROVE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
endif()

# Adds a GoogleTest program whose tests CTest lists one by one. Windows programs are
# listed when the tests run (under Wine), not while building.
function(kestrove_add_gtest target)
  # TIMEOUT seconds: each test's limit (300 unless given; the crash tests run longer).
  # SERIAL: each test runs with no other test beside it.
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial} ENVIRONMENT "KESTROVE_BUILD_DIR=${CMAKE_BINARY_DIR}")
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial})
  endif()
endfunction()
