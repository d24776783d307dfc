# Makes one manual page from its scdoc source: cmake -DSCDOC=... -DSOURCE=...
# -DPAGE=... -P scdoc_page.cmake.
#
# scdoc turns hyphenation and justification off before .TH, but groff's man
# macros turn both back on at .TH: option names, variables and paths were
# broken at the line's end ("--re-" / "quire-signature"), and a reader who
# copies them gets a wrong name. The two requests are repeated after .TH,
# and a line no longer breaks after the hyphen inside a name either
# ("sample-" / "package"): ".cflags 0 -".
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_VARIABLE page
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}")
endif()
string(REGEX REPLACE "\n(\\.TH [^\n]*)\n" "\n\\1\n.nh\n.ad l\n.cflags 0 -\n" page "${page}")
if(NOT page MATCHES "\n\\.TH [^\n]*\n\\.nh\n")
  message(FATAL_ERROR "no .TH line in scdoc's page of ${SOURCE}")
endif()
file(WRITE ${PAGE} "${page}")
