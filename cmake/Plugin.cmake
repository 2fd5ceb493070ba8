# nastro_add_plugin(NAME SOURCES...)
#
# Builds a decoder plug-in the way every host expects it: a MODULE library named
# NAME.so (no "lib" prefix) in the build's plugins/ folder, C++ with no exceptions and no
# RTTI (so nothing can unwind across the C ABI), hidden visibility, and a version script
# that leaves SetSymbols as the one exported symbol.
function(nastro_add_plugin name)
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE plugindef_entry plugindef nastro_warnings nastro_sanitizers)
  # The plug-in reads its format's facts from the registry at compile time; it links none
  # of nastro's libraries.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/formats)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${NASTRO_PLUGIN_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  set(map ${PROJECT_SOURCE_DIR}/plugindef/exports.map)
  target_link_options(${name} PRIVATE -Wl,--version-script=${map})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
  if(NOT NASTRO_SANITIZE AND NOT NASTRO_FUZZ)
    # Sanitizer and coverage runtimes resolve at load time, so undefined-symbol checking
    # only makes sense in plain builds.
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  set_property(GLOBAL APPEND PROPERTY NASTRO_PLUGINS ${name})
endfunction()

# nastro_add_format(NAME DECODER sources... ENCODER sources... [TEST sources...]
#                   [LIBRARIES libs...] [LOADS_SIBLING])
#
# Declares a format from its own folder: the decoder plug-in NAME.so (nastro_add_plugin),
# its encoder, which goes into nastro_formats (formats/CMakeLists.txt) with the folder on
# that library's include path, and its own test, which tests/CMakeLists.txt builds and
# registers with the others. LIBRARIES are linked into the plug-in alone. LOADS_SIBLING marks a plug-in that loads
# plugins/tl_maple.so from its working directory (the fuzzers try it with and without one). The format's row
# in formats/format_registry.h names the plug-in and the encoder function.
function(nastro_add_format name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LOADS_SIBLING" "" "DECODER;ENCODER;TEST;LIBRARIES")
  if(NOT arg_DECODER OR NOT arg_ENCODER)
    message(FATAL_ERROR "nastro_add_format(${name}): DECODER and ENCODER are required")
  endif()
  nastro_add_plugin(${name} ${arg_DECODER})
  if(arg_LIBRARIES)
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  endif()
  list(TRANSFORM arg_ENCODER PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_property(GLOBAL APPEND PROPERTY NASTRO_FORMAT_ENCODERS ${arg_ENCODER})
  set_property(GLOBAL APPEND PROPERTY NASTRO_FORMAT_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY NASTRO_FORMAT_PLUGINS ${name})
  if(arg_LOADS_SIBLING)
    set_property(GLOBAL APPEND PROPERTY NASTRO_SIBLING_PLUGINS ${name})
  endif()
  if(arg_TEST)
    # The test executable is named after its first source (larch_test.cpp: larch_test).
    list(GET arg_TEST 0 first)
    get_filename_component(test_name ${first} NAME_WE)
    list(TRANSFORM arg_TEST PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    string(REPLACE ";" "," sources "${arg_TEST}")
    set_property(GLOBAL APPEND PROPERTY NASTRO_FORMAT_TESTS "${test_name}=${sources}")
  endif()
endfunction()
