# nastro_sanitizers: ASan + UBSan for every target when NASTRO_SANITIZE is on.
add_library(nastro_sanitizers INTERFACE)
if(NASTRO_SANITIZE)
  set(nastro_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  target_compile_options(nastro_sanitizers INTERFACE ${nastro_sanitize_flags})
  target_link_options(nastro_sanitizers INTERFACE ${nastro_sanitize_flags})
endif()
