# Strict warnings for the project's own code, on one interface target.
add_library(zelfw_warnings INTERFACE)
target_compile_options(zelfw_warnings INTERFACE
  -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor
  -Wsuggest-override -Wno-unused-parameter
  # g++ 12 reports std::string's own inlined copies as overlapping in
  # optimized builds (a known false positive of that compiler version)
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
