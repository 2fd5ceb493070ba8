# Shared by the packaging tests (cmake -P): the settings of the build under test, and a
# way to run a step that fails the test with its output.
include(${SETTINGS})

# run(DIR dir [OUTPUT var] COMMAND command args...): runs the command in dir; fails the
# test with what it printed unless it exits 0.
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "DIR;OUTPUT" "COMMAND")
  execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_DIR}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN arg_COMMAND " " shown)
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}\n${err}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# expect_in(text needle what): fails unless text holds needle.
function(expect_in text needle what)
  string(FIND "${text}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: expected \"${needle}\" in:\n${text}")
  endif()
endfunction()

# A developer's own setting must not change what the installed command finds.
unset(ENV{NASTRO_PLUGIN_PATH})
