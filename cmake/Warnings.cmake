# nastro_warnings: an INTERFACE target that every project target links.
add_library(nastro_warnings INTERFACE)
target_compile_options(nastro_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wcast-align -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:CXX>:-Wextra-semi>)
if(NASTRO_WERROR)
  target_compile_options(nastro_warnings INTERFACE -Werror)
endif()
