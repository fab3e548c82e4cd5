# zstd as the target kestrove_zstd (zstd.h, zstd_errors.h and the library), alike in both
# trees. Natively it is Debian's libzstd-dev; scripts/deps installs it.
find_path(KESTROVE_ZSTD_INCLUDE NAMES zstd.h zstd_errors.h)
find_library(KESTROVE_ZSTD_LIB NAMES zstd)
if(NOT KESTROVE_ZSTD_INCLUDE OR NOT KESTROVE_ZSTD_LIB)
  message(FATAL_ERROR "zstd (zstd.h and libzstd) was not found: run scripts/deps, which installs libzstd-dev")
endif()
add_library(kestrove_zstd INTERFACE)
target_include_directories(kestrove_zstd SYSTEM INTERFACE ${KESTROVE_ZSTD_INCLUDE})
target_link_libraries(kestrove_zstd INTERFACE ${KESTROVE_ZSTD_LIB})
