# One INTERFACE target carries the warning flags for every project target.
# -DCMAKE_COMPILE_WARNING_AS_ERROR=ON turns them into errors.
add_library(fyldra_warnings INTERFACE)
target_compile_options(fyldra_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion
  # GCC 12 at -O3 reports impossible overlaps inside std::string (GCC bug
  # 105329).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
