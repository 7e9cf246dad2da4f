# The fuzzing build: every library, the module and the command carry
# libFuzzer's coverage hooks and the address and undefined-behaviour
# checks, so a fuzz target sees (and stops at) faults anywhere it reaches.
# The targets themselves link the fuzzer's main (fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PLOVEX_FUZZ needs Clang (libFuzzer), e.g. CC=clang CXX=clang++")
endif()
if(PLOVEX_SANITIZE)
  message(FATAL_ERROR "PLOVEX_FUZZ already builds with the sanitizers: leave PLOVEX_SANITIZE off")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
  -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/fuzz/coverage-ignore.txt)
add_link_options(-fsanitize=address,undefined)
add_compile_definitions(PLOVEX_SANITIZED=1)
