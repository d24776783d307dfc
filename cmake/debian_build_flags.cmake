# A Release build takes the hardening flags Debian builds its packages with
# (stack protector, fortified functions, format checks, read-only
# relocations, immediate binding) from dpkg-buildflags, so that a build by
# hand hardens the programs as the package does.
#
# Under dpkg-buildpackage the flags are in the environment already (CFLAGS,
# CXXFLAGS, LDFLAGS, which CMake reads on its own), and nothing is added.
# The optimisation, debug-information and file-prefix flags are left to the
# build type. Sanitized and fuzzing builds keep their own flags: fortified
# functions and the sanitizers' interceptors do not mix.
option(ZELFW_DPKG_BUILDFLAGS "Release builds add Debian's hardening flags from dpkg-buildflags" ON)

if(ZELFW_DPKG_BUILDFLAGS AND CMAKE_BUILD_TYPE STREQUAL "Release"
   AND NOT (ZELFW_SANITIZE OR ZELFW_TSAN OR ZELFW_FUZZ)
   AND "$ENV{CFLAGS}$ENV{CXXFLAGS}$ENV{LDFLAGS}" STREQUAL "")
  find_program(ZELFW_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
  if(ZELFW_DPKG_BUILDFLAGS_PROGRAM)
    function(zelfw_dpkg_buildflags variable out)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${ZELFW_DPKG_BUILDFLAGS_PROGRAM} --get ${variable}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
      set(${out} ${flags} PARENT_SCOPE)
    endfunction()
    zelfw_dpkg_buildflags(CPPFLAGS cppflags)
    zelfw_dpkg_buildflags(CXXFLAGS cxxflags)
    zelfw_dpkg_buildflags(LDFLAGS ldflags)
    list(APPEND cxxflags ${cppflags})
    list(REMOVE_DUPLICATES cxxflags)
    add_compile_options(${cxxflags})
    add_link_options(${ldflags})
    message(STATUS "Hardening flags from dpkg-buildflags: ${cxxflags} ${ldflags}")
  endif()
endif()
