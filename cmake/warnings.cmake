# Strict warnings for the project's own code, on one interface target.
add_library(zelfw_warnings INTERFACE)
target_compile_options(zelfw_warnings INTERFACE
  -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor
  -Wsuggest-override -Wno-unused-parameter)
