# nastro_sanitizers: ASan + UBSan for every target when NASTRO_SANITIZE is on.
#
# In fuzzing builds every project target (plug-ins and host code alike) carries libFuzzer's
# coverage instrumentation and AddressSanitizer, so the fuzzers steer by edges inside the
# plug-ins they load. Only the fuzzer executables link libFuzzer itself (fuzz/).
add_library(nastro_sanitizers INTERFACE)
if(NASTRO_SANITIZE)
  set(nastro_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  target_compile_options(nastro_sanitizers INTERFACE ${nastro_sanitize_flags})
  target_link_options(nastro_sanitizers INTERFACE ${nastro_sanitize_flags})
elseif(NASTRO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "NASTRO_FUZZ needs clang (use the fuzz preset)")
  endif()
  target_compile_options(nastro_sanitizers INTERFACE -fsanitize=fuzzer-no-link,address
                         -fno-omit-frame-pointer)
  target_link_options(nastro_sanitizers INTERFACE -fsanitize=address)
endif()
