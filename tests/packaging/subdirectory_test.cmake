# A consumer project that takes nastro in with add_subdirectory: it configures without
# GoogleTest or Google Benchmark (nastro's tests and benchmarks stay out), and builds and
# runs against the plug-ins of this build. To stay quick it compiles tape_scan against
# nastro::host's headers but does not build the library again: this build's command links
# it the same way, and install_find_package links and runs tape_scan.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(work ${PACKAGING_WORK}/subdirectory)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(consumer ${work}/consumer)
# With either package disabled, a find_package(... REQUIRED) for it fails the configure.
run(DIR ${work} COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${consumer} ${CONSUMER_ARGS}
    -DNASTRO_FROM_SOURCE=${NASTRO_SOURCE_DIR} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
if(EXISTS ${consumer}/nastro/tests OR EXISTS ${consumer}/nastro/bench)
  message(FATAL_ERROR "add_subdirectory pulled in nastro's tests or benchmarks")
endif()
if(CONSUMER_GENERATOR STREQUAL "Ninja")
  set(targets plugin_caption CMakeFiles/tape_scan.dir/tape_scan.cpp.o)
else()
  set(targets all)
endif()
run(DIR ${work} COMMAND ${CMAKE_COMMAND} --build ${consumer} --target ${targets})

run(DIR ${work} OUTPUT caption
    COMMAND ${consumer}/plugin_caption ${NASTRO_BUILT_PLUGIN_DIR}/tl_maple.so)
expect_in("${caption}" "Commodore standard" "plugin_caption")
