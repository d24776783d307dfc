# zelfw_generate_best_fit(TABLE OUTPUT): turns a best-fit table in the
# vendor's WindowsBestFit format (rows "0xUUUU <tab> 0xBB ;comment" after the
# WCTABLE line) into OUTPUT, one "{0xUUUU, 0xBB}," initializer per row, for an
# array in the code page converter. Runs when CMake configures; TABLE is a
# configure dependency, so a build after an edit of it regenerates OUTPUT.
function(zelfw_generate_best_fit table output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} lines)
  set(body "")
  set(count 0)
  set(in_wctable FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^WCTABLE[ \t]")
      set(in_wctable TRUE)
    elseif(line MATCHES "^(MBTABLE|DBCSRANGE|ENDCODEPAGE)")
      set(in_wctable FALSE)
    elseif(in_wctable AND line MATCHES "^(0x[0-9a-fA-F]+)[ \t]+(0x[0-9a-fA-F][0-9a-fA-F]?)([ \t;]|$)")
      string(APPEND body "{${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}},\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${table}: no WCTABLE rows")
  endif()
  # a path relative to the project, so that every checkout generates the same bytes
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${table})
  file(CONFIGURE OUTPUT ${output}
       CONTENT "// Generated from ${name} by cmake/best_fit.cmake: do not edit.\n${body}" @ONLY)
endfunction()
