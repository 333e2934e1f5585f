# Instrumented builds, each in a build directory of its own (see the Makefile):
#   TOLVA_SANITIZE: the host and its tests under AddressSanitizer (with LeakSanitizer) and
#     UndefinedBehaviorSanitizer; any undefined behaviour ends the process.
#   TOLVA_FUZZ: only the libFuzzer targets in fuzz/ and the sources they reach (needs clang),
#     with the same sanitizers.
option(TOLVA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TOLVA_FUZZ "Build the libFuzzer targets in fuzz/ instead of the app (needs clang)" OFF)

set(TOLVA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

if(TOLVA_SANITIZE AND TOLVA_FUZZ)
  message(FATAL_ERROR "TOLVA_SANITIZE and TOLVA_FUZZ are separate builds; turn on one of them.")
endif()

if(TOLVA_SANITIZE)
  # -O1 with line tables: reports keep their file:line stacks, and the instrumented build
  # takes half the time that -O2 with full debug information does.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  add_compile_options(${TOLVA_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

if(TOLVA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14).")
  endif()
  # Coverage feedback for everything compiled here; only the targets link libFuzzer's main.
  add_compile_options(${TOLVA_SANITIZER_FLAGS} -fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=address,undefined)
endif()
