# One folder of sources as one library, over the libraries it may use:
#
#     kestrove_folder_library(kestrove_store src/store LINKS kestrove_formats)
#
# Sources include the project's headers by path from the folder above their own
# ("store/state.hpp", "win/registry.hpp"). The library's include root is a folder of the
# build tree that holds nothing but a link to the source folder, under the source folder's
# name, so a folder's headers are found only where its library is linked: including a
# folder that a library does not link (directly or through what it links) fails to
# compile. Every .cpp of the folder is compiled; the platform's own sources are chosen
# inside them (#ifdef _WIN32).
function(kestrove_folder_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "LINKS")
  get_filename_component(source ${folder} ABSOLUTE)
  get_filename_component(leaf ${source} NAME)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${source} ${root}/${leaf} SYMBOLIC)
  file(GLOB sources CONFIGURE_DEPENDS ${source}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  kestrove_warnings(${name})
endfunction()
