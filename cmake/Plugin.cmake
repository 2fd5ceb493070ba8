# nastro_add_plugin(NAME SOURCES...)
#
# Builds a decoder plug-in the way every host expects it: a MODULE library named
# NAME.so (no "lib" prefix) in the build's plugins/ folder, C++ with no exceptions and no
# RTTI (so nothing can unwind across the C ABI), hidden visibility, and a version script
# that leaves SetSymbols as the one exported symbol.
function(nastro_add_plugin name)
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE plugindef_entry plugindef nastro_warnings nastro_sanitizers)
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
