# Read by cpack before it makes the package (CPACK_PROJECT_CONFIG_FILE): the
# times in the package are those of SOURCE_DATE_EPOCH, which is set here
# when the caller has not set it, to the time of the sources' last commit,
# else (sources without git) to the date of the changelog's first entry.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
                  WORKING_DIRECTORY "${CPACK_VORNKAPE_SOURCE_DIR}"
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS "${CPACK_VORNKAPE_SOURCE_DIR}/dist/changelog" signature
         REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE "^.*>  " "" date "${signature}")
    execute_process(COMMAND date -d "${date}" +%s
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
