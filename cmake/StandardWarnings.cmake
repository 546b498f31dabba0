# One INTERFACE target carries the warning flags for every project target.
option(FYLDRA_WERROR "Turn warnings into errors" OFF)
add_library(fyldra_warnings INTERFACE)
target_compile_options(fyldra_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion $<$<BOOL:${FYLDRA_WERROR}>:-Werror>)
