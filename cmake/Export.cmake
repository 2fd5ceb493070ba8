# nastro_export_library(TARGET NAME name HEADERS pattern...)
#
# Makes a library one that other projects link: it becomes nastro::NAME (an ALIAS here, for
# add_subdirectory users, and an imported target from find_package(nastro)), and, when
# NASTRO_INSTALL is on, cmake/Install.cmake installs it with the headers that match the
# patterns (relative to the source root, globs allowed) into include/nastro/.
#
# What the library itself needs, so that its installed copy is usable:
# - Its own include folder given as $<BUILD_INTERFACE:...>; the installed copy gets
#   include/nastro instead (everything is installed flat there, so "plugindef.h" and the
#   library's own quoted includes resolve).
# - Every library it links PUBLIC, and every library a STATIC one links at all, is itself
#   exported here or found by cmake/nastroConfig.cmake.in (find_dependency): a static
#   library's private dependencies still reach the consumer's link line.
# - nastro_warnings and nastro_sanitizers are build settings, not dependencies: this
#   function keeps them out of what is installed, so they can be linked as everywhere else.
function(nastro_export_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME" "HEADERS")
  if(NOT arg_NAME)
    message(FATAL_ERROR "nastro_export_library(${target}): NAME is required")
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${arg_NAME})
  add_library(nastro::${arg_NAME} ALIAS ${target})

  # A static library records its private links as $<LINK_ONLY:...> in its interface;
  # the build-only settings stay in the build tree's copy of that interface.
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    foreach(setting nastro_warnings nastro_sanitizers)
      list(TRANSFORM interface REPLACE "^\\$<LINK_ONLY:${setting}>$"
           "$<BUILD_INTERFACE:$<LINK_ONLY:${setting}>>")
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${interface}")
  endif()

  set(headers)
  foreach(pattern IN LISTS arg_HEADERS)
    file(GLOB matched CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${pattern})
    if(NOT matched)
      message(FATAL_ERROR "nastro_export_library(${target}): no header matches ${pattern}")
    endif()
    list(APPEND headers ${matched})
  endforeach()
  # One flat folder: two libraries must not install headers of the same name.
  get_property(taken GLOBAL PROPERTY NASTRO_EXPORTED_HEADER_NAMES)
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    if(name IN_LIST taken)
      message(FATAL_ERROR "nastro_export_library(${target}): another exported library "
                          "already installs ${name} into include/nastro/")
    endif()
    list(APPEND taken ${name})
  endforeach()
  set_property(GLOBAL PROPERTY NASTRO_EXPORTED_HEADER_NAMES ${taken})
  set_property(GLOBAL APPEND PROPERTY NASTRO_EXPORTED_LIBRARIES ${target})
  set_property(TARGET ${target} PROPERTY NASTRO_PUBLIC_HEADERS ${headers})
endfunction()
