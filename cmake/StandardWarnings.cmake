# One INTERFACE target carries the warning flags for every project target.
option(FYLDRA_WERROR "Turn warnings into errors" OFF)
add_library(fyldra_warnings INTERFACE)
target_compile_options(fyldra_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion $<$<BOOL:${FYLDRA_WERROR}>:-Werror>
  # GCC 12 at -O3 reports impossible overlaps inside std::string (GCC bug
  # 105329).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
