# Third-party code, all from Debian packages (scripts/deps installs them).

# nlohmann/json: header-only. Only its own include folder is added, never the
# whole system include folder (which would leak Linux headers into the mingw build).
if(EXISTS /usr/include/nlohmann/json.hpp)
  set(KESTROVE_JSON_INCLUDE ${CMAKE_BINARY_DIR}/third_party/json/include)
  file(MAKE_DIRECTORY ${KESTROVE_JSON_INCLUDE})
  file(CREATE_LINK /usr/include/nlohmann ${KESTROVE_JSON_INCLUDE}/nlohmann SYMBOLIC)
else()
  message(FATAL_ERROR "nlohmann/json not found: run scripts/deps")
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${KESTROVE_JSON_INCLUDE})

# libgcrypt (SHA-256, Ed25519) with libgpg-error, and zlib.
if(WIN32)
  find_library(GCRYPT_LIB NAMES libgcrypt.a gcrypt REQUIRED)
  find_library(GPG_ERROR_LIB NAMES libgpg-error.a gpg-error REQUIRED)
  find_library(Z_LIB NAMES libz.a z REQUIRED)
  add_library(gcrypt INTERFACE)
  target_link_libraries(gcrypt INTERFACE ${GCRYPT_LIB} ${GPG_ERROR_LIB} ws2_32)
  add_library(zlib INTERFACE)
  target_link_libraries(zlib INTERFACE ${Z_LIB})
else()
  find_library(GCRYPT_LIB NAMES gcrypt REQUIRED)
  find_library(GPG_ERROR_LIB NAMES gpg-error REQUIRED)
  find_package(ZLIB REQUIRED)
  add_library(gcrypt INTERFACE)
  target_link_libraries(gcrypt INTERFACE ${GCRYPT_LIB} ${GPG_ERROR_LIB})
  add_library(zlib INTERFACE)
  target_link_libraries(zlib INTERFACE ZLIB::ZLIB)
endif()

# GoogleTest, compiled for this target from the sources of Debian's googletest package.
if(KESTROVE_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  if(WIN32)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  endif()
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
endif()

# Adds a GoogleTest program whose tests CTest lists one by one. Windows programs are
# listed when the tests run (under Wine), not while building.
function(kestrove_add_gtest target)
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ENVIRONMENT "KESTROVE_BUILD_DIR=${CMAKE_BINARY_DIR}")
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
  endif()
endfunction()
