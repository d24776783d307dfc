# The sanitizer builds of the test command compile each target's sources in
# batches, one translation unit per batch. Most of a file's compile time under
# the sanitizers goes to instrumenting what its headers bring (GoogleTest and
# GoogleMock, CLI11's parser, the standard library's containers), which a
# batch pays once for all of its files. Release and Debian builds compile file
# by file as before.
if(ZELFW_SANITIZE OR ZELFW_TSAN)
  set(zelfw_unity_default ON)
else()
  set(zelfw_unity_default OFF)
endif()
option(ZELFW_UNITY_BUILD "Compile each target's sources in batches (the sanitizer builds' default)"
       ${zelfw_unity_default})
if(ZELFW_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
endif()

# Files that keep a translation unit of their own: each has a file-local name
# (in an anonymous namespace) that a neighbour in its folder defines too, or an
# overload that would meet a neighbour's. Called once every folder is added,
# as a source file's properties belong to the folder its target is made in.
function(zelfw_unity_build_apart)
  if(NOT ZELFW_UNITY_BUILD)
    return()
  endif()
  set(apart
    device device/unit_mark.cpp
    package package/plan/package_notices.cpp
    package package/signing/signature_file.cpp
    sim sim/sim_nand.cpp
    run run/update_worker.cpp
    app app/cli/terminal_sink.cpp
    app app/cli/unit_mark_command.cpp
    app app/cli/unit_tools_command.cpp
    tests app/cli/terminal_sink.cpp
    tests tests/platform/settings_store_test.cpp
    tests tests/device/unit_copy_check_test.cpp
    tests tests/sim/sim_nand_test.cpp
    tests tests/package/transaction_test.cpp
    tests tests/run/update_worker_test.cpp
    tests tests/integration/cli_language_test.cpp
    tests tests/integration/cli_signing_test.cpp
    tests tests/integration/cli_unit_mark_test.cpp)
  while(apart)
    list(POP_FRONT apart dir file)
    # a folder that is not part of this build (the tests of a build without them)
    if(dir STREQUAL "tests" AND NOT ZELFW_BUILD_TESTS)
      continue()
    endif()
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endwhile()
endfunction()
