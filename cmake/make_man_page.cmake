# cmake -DNASTRO=exe -DHELP2MAN=exe -DVERSION=x.y.z -DINCLUDE=nastro.h2m -DOUTPUT=nastro.1
#       -P make_man_page.cmake
#
# help2man reads only the top-level --help. The subcommands, whichever the command has,
# come from its "Subcommands:" list; their own --help goes into a COMMANDS section, ahead
# of the hand-written sections of INCLUDE. The version is given rather than read from
# --version, which names the folder the plug-ins were found in: the build's own.
foreach(variable NASTRO HELP2MAN VERSION INCLUDE OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "make_man_page.cmake: ${variable} is not set")
  endif()
endforeach()

function(command_help out_var)
  execute_process(COMMAND ${NASTRO} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nastro ${ARGN} --help failed (${status})")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Plain text as roff that keeps its lines: backslashes and hyphens escaped, and a line
# that starts with a control character made literal.
function(as_roff out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

command_help(top)
# The list runs from its heading to the first empty line; the examples after it also
# start lines with two spaces and a word.
if(NOT top MATCHES "\nSubcommands:\n(([^\n]+\n)+)")
  message(FATAL_ERROR "nastro --help lists no subcommands")
endif()
string(REGEX MATCHALL "(^|\n)  [a-z][a-z0-9_-]*" entries "${CMAKE_MATCH_1}")

set(commands "[COMMANDS]\n")
foreach(entry IN LISTS entries)
  string(STRIP "${entry}" name)
  command_help(help ${name})
  string(STRIP "${help}" help)
  as_roff(help "${help}")
  string(APPEND commands ".SS \"nastro ${name}\"\n.nf\n${help}\n.fi\n")
endforeach()

file(READ ${INCLUDE} sections)
get_filename_component(work_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${work_dir})
set(include_file ${OUTPUT}.h2m)
file(WRITE ${include_file} "${commands}\n${sections}")

# Written beside the page and moved into place, so a failed run leaves no half page.
execute_process(
  COMMAND ${HELP2MAN} --no-info --section 1 --version-string ${VERSION} --include ${include_file}
          --output ${OUTPUT}.tmp ${NASTRO}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "help2man failed (${status})")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
