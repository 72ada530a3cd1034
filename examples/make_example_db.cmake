# Builds the example database from the catalog schema and the example's
# script with the sqlite3 program:
#   cmake -DSQLITE3=... -DCATALOG=... -DSCRIPT=... -DOUTPUT=... -P this-file
# The database is made under a temporary name and renamed when complete, so
# that a failed build leaves no half-made database.
file(READ "${CATALOG}" catalog)
file(READ "${SCRIPT}" script)
set(input "${OUTPUT}.sql")
set(partial "${OUTPUT}.new")
file(WRITE "${input}" "${catalog}\n${script}\n")
file(REMOVE "${partial}" "${partial}-journal")
execute_process(COMMAND "${SQLITE3}" -bail "${partial}"
                INPUT_FILE "${input}" RESULT_VARIABLE result)
file(REMOVE "${input}")
if(NOT result EQUAL 0)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "building ${OUTPUT} failed: ${result}")
endif()
file(REMOVE "${OUTPUT}-journal")
file(RENAME "${partial}" "${OUTPUT}")
