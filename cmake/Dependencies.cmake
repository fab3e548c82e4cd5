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

# System DLLs that a start of Kestrove.exe which only runs the app (or only answers
# --generation) never calls: linked through delay-load import libraries, made here from
# mingw-w64's usual import libraries, so each is loaded on its first call and not at
# every start. KESTROVE_DELAY_<dll> names the library for <dll>.
if(WIN32)
  find_program(KESTROVE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  set(delay_dir ${CMAKE_BINARY_DIR}/delay-load)
  file(MAKE_DIRECTORY ${delay_dir})
  foreach(dll advapi32 ws2_32 winhttp dwmapi gdi32 user32 shell32 ole32 oleaut32 propsys shlwapi)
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
  endforeach()
endif()

# libgcrypt (SHA-256, Ed25519) with libgpg-error, and zlib.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/Libgcrypt.cmake)
  find_library(GPG_ERROR_LIB NAMES libgpg-error.a gpg-error REQUIRED)
  find_library(Z_LIB NAMES libz.a z REQUIRED)
  add_library(gcrypt INTERFACE)
  add_dependencies(gcrypt libgcrypt_build)
  target_include_directories(gcrypt SYSTEM INTERFACE ${KESTROVE_GCRYPT_INCLUDE})
  target_link_libraries(gcrypt INTERFACE ${KESTROVE_GCRYPT_LIB} ${GPG_ERROR_LIB}
    ${KESTROVE_DELAY_ws2_32} ${KESTROVE_DELAY_advapi32} delayimp)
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
