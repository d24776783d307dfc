# zelfw_generate_text_ids(RC HEADER): writes HEADER with one named constant
# per text of the English language library RC, so that the code says
# text_id::kCopyingFile where the library holds 10010. Each text line of RC
# carries its name as a trailing comment: `10010, "Copying file..."  // CopyingFile`.
# Runs when CMake configures; RC is a configure dependency, so a build after
# an edit of RC regenerates the header first.
function(zelfw_generate_text_ids rc header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rc})
  file(STRINGS ${rc} lines ENCODING UTF-8)
  set(body "")
  set(count 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*([0-9]+),[ \t]*\".*\"[ \t]*//[ \t]*([A-Za-z][A-Za-z0-9]*)[ \t]*$")
      string(APPEND body "inline constexpr uint32_t k${CMAKE_MATCH_2} = ${CMAKE_MATCH_1};\n")
      math(EXPR count "${count} + 1")
    elseif(line MATCHES "^[ \t]*[0-9]+,")
      message(FATAL_ERROR "${rc}: a text without its name comment: ${line}")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${rc}: no named texts")
  endif()
  string(CONCAT text "// Generated from lang/en.rc by cmake/text_ids.cmake: do not edit.\n"
         "#pragma once\n#include <cstdint>\n\nnamespace zelfw::text_id {\n\n" "${body}"
         "\n}  // namespace zelfw::text_id\n")
  # rewritten only when it changes, so that an unrelated configure rebuilds nothing
  file(CONFIGURE OUTPUT ${header} CONTENT "${text}" @ONLY)
endfunction()
