if(ZELFW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  # The undefined-behaviour checks keep a record per check site holding
  # pointers: millions of them, which a position-independent program has
  # relocated at every start (about half a second per run, and the tests and
  # the fault sweep start the programs thousands of times). The programs of
  # this build are linked at fixed addresses instead; the objects stay
  # position-independent, as the libraries and Qt need them.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(ZELFW_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ZELFW_FUZZ)
  # Coverage instrumentation in every library, not just the fuzz entry
  # points, so libFuzzer is guided through the parsers themselves; ASan and
  # UBSan turn silent memory faults into findings.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZELFW_SANITIZE OR ZELFW_TSAN)
  # The sanitizer builds link some forty programs, each with the sanitizers'
  # runtime and its debug information: lld links them in well under half of
  # ld.bfd's time. g++ looks for ld.lld by that name, which only the
  # versioned ld.lld-14 of the lld-14 package may carry, so the build folder
  # holds a link by that name for -B to point at.
  find_program(ZELFW_LLD NAMES ld.lld-14 ld.lld)
  if(ZELFW_LLD)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/lld)
    file(CREATE_LINK ${ZELFW_LLD} ${CMAKE_BINARY_DIR}/lld/ld.lld SYMBOLIC)
    add_link_options(-B${CMAKE_BINARY_DIR}/lld -fuse-ld=lld)
  endif()
endif()
