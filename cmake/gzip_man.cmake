# Compresses the manual page as Debian installs manual pages: gzip -9n where gzip is there, so
# the package is the same from build to build; CMake's own gzip otherwise.
#   cmake -DINPUT=morvile.1 -DOUTPUT=morvile.1.gz -P gzip_man.cmake
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  execute_process(COMMAND ${GZIP_PROGRAM} -9 -n -c ${INPUT} OUTPUT_FILE ${OUTPUT}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${INPUT} failed: ${status}")
  endif()
else()
  file(ARCHIVE_CREATE OUTPUT ${OUTPUT} PATHS ${INPUT} FORMAT raw COMPRESSION GZip
       COMPRESSION_LEVEL 9)
endif()
