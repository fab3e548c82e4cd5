# What every program and library of the project is compiled and linked with, by
# platform and build option. kestrove_apply_build_policy(), called once at the end of
# the top CMakeLists when every target is defined, gives these options to each target
# of the project's own folders, so no target can be left without one and nothing
# outside them (GoogleTest, libsodium: third-party code keeps its own flags) gets them.

# Every target defined in DIR and the folders below it that lie in the source tree.
function(kestrove_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${subdir} NORMALIZE inside)
    if(inside)
      kestrove_targets_below(${subdir} below)
      list(APPEND targets ${below})
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The options of one compiled target.
function(kestrove_build_policy target)
  if(KESTROVE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(WIN32)
    # One self-contained executable: no libstdc++, libgcc or winpthread DLL beside it.
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    # Sections laid out in the file as in memory, so the loader can map the image
    # instead of copying it section by section (Wine copies an image whose file
    # alignment is smaller than a page: about 20 ms of every start of a 3 MB program).
    target_link_options(${target} PRIVATE -Wl,--file-alignment=4096)
    # Each function and datum in a section of its own, and the linker drops those
    # nothing refers to: the launcher carries only the code it calls.
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
    # The source and build folders get neutral names in everything compiled in
    # (assertion texts, debug information), so no path of the build machine ships in a
    # program.
    target_compile_options(${target} PRIVATE -ffile-prefix-map=${CMAKE_SOURCE_DIR}=kestrove
      -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
      _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  endif()
  if(KESTROVE_RELEASE)
    target_link_options(${target} PRIVATE -s)
  endif()
endfunction()

function(kestrove_apply_build_policy)
  kestrove_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      kestrove_build_policy(${target})
    endif()
  endforeach()
endfunction()
