# Warnings for the project's own targets (not for third-party code built here).
function(kestrove_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wconversion -Wno-sign-conversion -Wimplicit-fallthrough)
endfunction()
