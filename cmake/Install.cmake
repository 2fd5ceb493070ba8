# What `cmake --install` puts under the prefix:
#   bin/nastro
#   lib/nastro/plugins/tl_*.so                  (cmake/Plugin.cmake; the command finds them)
#   include/nastro/*.h                          (the exported libraries' headers)
#   <libdir>/libnastro_host.a ...               (the exported libraries)
#   <libdir>/cmake/nastro/nastroConfig*.cmake   (find_package(nastro))
#   share/man/man1/nastro.1                     (cmake/ManPage.cmake, when help2man is there)
#   share/bash-completion/completions/nastro, share/zsh/site-functions/_nastro
include(CMakePackageConfigHelpers)

set(NASTRO_CONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nastro)
set(NASTRO_INCLUDE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/nastro)

if(TARGET nastro)
  install(TARGETS nastro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
get_property(nastro_plugins GLOBAL PROPERTY NASTRO_PLUGINS)
install(TARGETS ${nastro_plugins} LIBRARY DESTINATION ${NASTRO_PLUGIN_INSTALL_DIR})

get_property(nastro_exported GLOBAL PROPERTY NASTRO_EXPORTED_LIBRARIES)
foreach(target IN LISTS nastro_exported)
  install(TARGETS ${target} EXPORT nastroTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${NASTRO_INCLUDE_INSTALL_DIR})
  get_target_property(headers ${target} NASTRO_PUBLIC_HEADERS)
  install(FILES ${headers} DESTINATION ${NASTRO_INCLUDE_INSTALL_DIR})
endforeach()

install(EXPORT nastroTargets NAMESPACE nastro:: DESTINATION ${NASTRO_CONFIG_INSTALL_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/nastroConfig.cmake.in ${PROJECT_BINARY_DIR}/nastroConfig.cmake
  INSTALL_DESTINATION ${NASTRO_CONFIG_INSTALL_DIR}
  PATH_VARS NASTRO_PLUGIN_INSTALL_DIR NASTRO_INCLUDE_INSTALL_DIR)
# Before 1.0 a minor release may change the libraries' interfaces.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nastroConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nastroConfig.cmake
              ${PROJECT_BINARY_DIR}/nastroConfigVersion.cmake
        DESTINATION ${NASTRO_CONFIG_INSTALL_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/completion/nastro.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME nastro)
install(FILES ${PROJECT_SOURCE_DIR}/completion/_nastro
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
