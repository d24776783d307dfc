# Sources the tests run over every corruption of a whole library: the
# language library reader and the UTF-16 conversion it calls. Unoptimised, their small helpers (the
# optional results, the little-endian loads) are calls of their own, and under
# ThreadSanitizer these two tests alone took two thirds of its pass. In the
# sanitizer builds they are compiled at -O1 whatever the build type (a third
# of the time), as the crash-state model is optimised; every check of the
# sanitizers stays in.
function(zelfw_optimize_hot_sources)
  if(NOT (ZELFW_SANITIZE OR ZELFW_TSAN))
    return()
  endif()
  set_source_files_properties(${PROJECT_SOURCE_DIR}/platform/formats/pe/pe_string_table.cpp
                              ${PROJECT_SOURCE_DIR}/platform/text/text.cpp
                              DIRECTORY ${PROJECT_SOURCE_DIR}/platform
                              PROPERTIES COMPILE_OPTIONS -O1)
endfunction()
