# Compresses a file with gzip at its best, without the file's name and time
# in the header, so that the same input gives the same bytes:
#   cmake -DINPUT=... -DOUTPUT=... -P this-file
find_program(GZIP gzip REQUIRED)
get_filename_component(directory "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${directory}")
execute_process(COMMAND "${GZIP}" -9 -n -c INPUT_FILE "${INPUT}"
                OUTPUT_FILE "${OUTPUT}.new" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.new")
  message(FATAL_ERROR "compressing ${INPUT} failed: ${result}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
