option(FYLDRA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(FYLDRA_SANITIZE)
  # The standard library's own checks too: an index out of range, or
  # std::clamp given bounds out of order, stops the run.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
endif()
# ThreadSanitizer on every target, the program that the end-to-end tests run
# included, so that its threads are checked too. It cannot share a build
# with AddressSanitizer.
option(FYLDRA_TSAN "Build with ThreadSanitizer" OFF)
if(FYLDRA_TSAN)
  if(FYLDRA_SANITIZE)
    message(FATAL_ERROR "FYLDRA_TSAN and FYLDRA_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The libFuzzer targets in fuzz/: every project target gets coverage
# instrumentation and the sanitizers, so the targets exercise the very
# fyldra_core library the program links.
option(FYLDRA_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(FYLDRA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FYLDRA_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
