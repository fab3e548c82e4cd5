# libdivsufsort (suffix arrays with 32-bit indexes, divsufsort.h) as the target
# kestrove_divsufsort, alike in both trees. Only the publishing tool makes patches, so only
# it (and the test that checks the library) links it. Natively it is Debian's
# libdivsufsort-dev; scripts/deps installs it.
find_path(KESTROVE_DIVSUFSORT_INCLUDE NAMES divsufsort.h)
find_library(KESTROVE_DIVSUFSORT_LIB NAMES divsufsort)
if(NOT KESTROVE_DIVSUFSORT_INCLUDE OR NOT KESTROVE_DIVSUFSORT_LIB)
  message(FATAL_ERROR "libdivsufsort (divsufsort.h and libdivsufsort) was not found: run scripts/deps, which installs libdivsufsort-dev")
endif()
add_library(kestrove_divsufsort INTERFACE)
target_include_directories(kestrove_divsufsort SYSTEM INTERFACE ${KESTROVE_DIVSUFSORT_INCLUDE})
target_link_libraries(kestrove_divsufsort INTERFACE ${KESTROVE_DIVSUFSORT_LIB})
