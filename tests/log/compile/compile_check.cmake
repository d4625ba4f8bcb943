# Compiles one source file to an object with one compiler and, if asked,
# checks which symbols the object leaves undefined (references it makes).
#   cmake -DCOMPILER=<c++> -DSOURCE=<file> -DOBJECT=<file> -DINCLUDE_DIR=<dir>
#         [-DFLAGS="<flags>"] [-DNM=<nm> -DREFERENCED="<names>" -DUNREFERENCED="<names>"]
#         -P compile_check.cmake
# Without COMPILER (none was found) it prints "compile_check: skipped", which
# the test's SKIP_REGULAR_EXPRESSION reports as skipped.
if(NOT COMPILER)
  message("compile_check: no such compiler here, skipped")
  return()
endif()
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
get_filename_component(object_dir "${OBJECT}" DIRECTORY)
file(MAKE_DIRECTORY "${object_dir}")
execute_process(
  COMMAND "${COMPILER}" -std=c++17 ${flags} -I "${INCLUDE_DIR}" -c "${SOURCE}" -o "${OBJECT}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "${COMPILER} ${FLAGS} ${SOURCE}: status ${status}\n${output}")
endif()
if(NOT NM)
  return()
endif()
execute_process(COMMAND "${NM}" --undefined-only "${OBJECT}"
  RESULT_VARIABLE status OUTPUT_VARIABLE undefined ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${OBJECT}: status ${status}\n${output}")
endif()
separate_arguments(referenced UNIX_COMMAND "${REFERENCED}")
separate_arguments(unreferenced UNIX_COMMAND "${UNREFERENCED}")
foreach(name IN LISTS referenced)
  if(NOT undefined MATCHES "[ \t]U ${name}\n")
    message(FATAL_ERROR "${OBJECT} makes no reference to ${name}:\n${undefined}")
  endif()
endforeach()
foreach(name IN LISTS unreferenced)
  if(undefined MATCHES "[ \t]U ${name}\n")
    message(FATAL_ERROR "${OBJECT} refers to ${name}, which should be stripped:\n${undefined}")
  endif()
endforeach()
message("compile_check: ${COMPILER} ${FLAGS}: ok")
