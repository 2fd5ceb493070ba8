# The nastro(1) man page, written by help2man from the built command's --help and
# --version, with each subcommand's --help and the sections of tools/nastro/nastro.h2m
# (cmake/make_man_page.cmake puts them together). Installed to share/man/man1/nastro.1.
find_program(NASTRO_HELP2MAN help2man)
if(NOT NASTRO_HELP2MAN)
  message(STATUS "help2man not found: no man page (install the Debian package help2man)")
  return()
endif()

set(nastro_man_page ${PROJECT_BINARY_DIR}/man/nastro.1)
set(nastro_man_include ${PROJECT_SOURCE_DIR}/tools/nastro/nastro.h2m)
add_custom_command(
  OUTPUT ${nastro_man_page}
  COMMAND ${CMAKE_COMMAND} -DNASTRO=$<TARGET_FILE:nastro> -DHELP2MAN=${NASTRO_HELP2MAN}
          -DVERSION=${PROJECT_VERSION} -DINCLUDE=${nastro_man_include} -DOUTPUT=${nastro_man_page}
          -P ${PROJECT_SOURCE_DIR}/cmake/make_man_page.cmake
  DEPENDS nastro ${nastro_man_include} ${PROJECT_SOURCE_DIR}/cmake/make_man_page.cmake
  COMMENT "Writing the nastro(1) man page"
  VERBATIM)
add_custom_target(nastro_man ALL DEPENDS ${nastro_man_page})
install(FILES ${nastro_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
