# cmake --install of the build into a scratch prefix; the installed command finds its
# installed plug-ins; a consumer project finds the package with find_package(nastro),
# builds against it and runs.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(work ${PACKAGING_WORK}/install)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(prefix ${work}/prefix)
run(DIR ${work} COMMAND ${CMAKE_COMMAND} --install ${NASTRO_BUILD_DIR} --prefix ${prefix})
file(REAL_PATH ${prefix} prefix)

foreach(file bin/nastro include/nastro/plugindef.h include/nastro/plugin_library.h
             share/bash-completion/completions/nastro share/zsh/site-functions/_nastro)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB config ${prefix}/lib*/cmake/nastro/nastroConfig.cmake ${prefix}/lib/*/cmake/nastro/nastroConfig.cmake)
if(NOT config)
  message(FATAL_ERROR "not installed: nastroConfig.cmake")
endif()
if(EXISTS ${NASTRO_BUILD_DIR}/man/nastro.1 AND NOT EXISTS ${prefix}/share/man/man1/nastro.1)
  message(FATAL_ERROR "not installed: share/man/man1/nastro.1")
endif()

run(DIR ${work} OUTPUT version COMMAND ${prefix}/bin/nastro --version)
expect_in("${version}" "nastro ${NASTRO_VERSION}\n" "nastro --version")

# Run from elsewhere: the command finds lib/nastro/plugins from its own place.
run(DIR ${work} OUTPUT formats COMMAND ${prefix}/bin/nastro formats)
file(GLOB built_plugins RELATIVE ${NASTRO_BUILT_PLUGIN_DIR} ${NASTRO_BUILT_PLUGIN_DIR}/tl_*.so)
foreach(plugin IN LISTS built_plugins)
  expect_in("${formats}" " ${plugin} " "nastro formats")
endforeach()
expect_in("${formats}" "plug-ins in ${prefix}/lib/nastro/plugins" "nastro formats")

set(consumer ${work}/consumer)
run(DIR ${work} COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${consumer} ${CONSUMER_ARGS}
    -DCMAKE_PREFIX_PATH=${prefix})
run(DIR ${work} COMMAND ${CMAKE_COMMAND} --build ${consumer})

set(installed_plugins ${prefix}/lib/nastro/plugins)
run(DIR ${work} OUTPUT caption COMMAND ${consumer}/plugin_caption ${installed_plugins}/tl_birch.so)
expect_in("${caption}" "Com 64" "plugin_caption")
run(DIR ${work} OUTPUT scan COMMAND ${consumer}/tape_scan ${installed_plugins} com64
    ${NASTRO_SOURCE_DIR}/examples/example.tap)
expect_in("${scan}" "Com 64 (TAP): 3 files" "tape_scan")
expect_in("${scan}" "COM64 HELLO      ok" "tape_scan")
