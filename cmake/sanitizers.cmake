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
