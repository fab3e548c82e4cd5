# The two trusted Ed25519 public keys, as 44 characters of Base64 each.
# By default the development keys of keys/dev; a shipping build must name its own.
file(STRINGS ${PROJECT_SOURCE_DIR}/keys/dev/main.pub KESTROVE_DEV_MAIN_KEY LIMIT_COUNT 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/keys/dev/spare.pub KESTROVE_DEV_SPARE_KEY LIMIT_COUNT 1)

set(KESTROVE_MAIN_KEY "${KESTROVE_DEV_MAIN_KEY}" CACHE STRING "Base64 Ed25519 public key trusted as \"main\"")
set(KESTROVE_SPARE_KEY "${KESTROVE_DEV_SPARE_KEY}" CACHE STRING "Base64 Ed25519 public key trusted as \"spare\"")

foreach(name MAIN SPARE)
  if(NOT KESTROVE_${name}_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "KESTROVE_${name}_KEY is not Base64 text: '${KESTROVE_${name}_KEY}'")
  endif()
  string(LENGTH "${KESTROVE_${name}_KEY}" len)
  if(NOT len EQUAL 44)
    message(FATAL_ERROR "KESTROVE_${name}_KEY must be 44 characters of Base64 (a 32-byte key)")
  endif()
endforeach()

if(KESTROVE_RELEASE)
  if(KESTROVE_MAIN_KEY STREQUAL KESTROVE_DEV_MAIN_KEY OR KESTROVE_MAIN_KEY STREQUAL KESTROVE_DEV_SPARE_KEY
     OR KESTROVE_SPARE_KEY STREQUAL KESTROVE_DEV_MAIN_KEY OR KESTROVE_SPARE_KEY STREQUAL KESTROVE_DEV_SPARE_KEY)
    message(FATAL_ERROR "A release build must not trust the development keys: "
      "pass -DKESTROVE_MAIN_KEY=... and -DKESTROVE_SPARE_KEY=... with the real public keys")
  endif()
  if(KESTROVE_MAIN_KEY STREQUAL KESTROVE_SPARE_KEY)
    message(FATAL_ERROR "KESTROVE_MAIN_KEY and KESTROVE_SPARE_KEY must differ")
  endif()
endif()
