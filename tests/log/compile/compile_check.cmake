# Compiles one source file to an object with one compiler and, if asked,
# checks which symbols the object leaves undefined (references it makes).
#   cmake -DCOMPILER=<c++> -DSOURCE=<file> -DOBJECT=<file> -DINCLUDE_DIR=<dir>
#         [-DSTD=<c++NN>] [-DFLAGS="<flags>"] [-DEXPECT_ERROR=<regex>]
#         [-DNM=<nm> -DREFERENCED="<names>" -DUNREFERENCED="<names>"]
#         -P compile_check.cmake
# With EXPECT_ERROR the compile must fail, and its output be one error that
# matches the regex.
# Without COMPILER (none was found) it prints "compile_check: skipped", which
# the test's SKIP_REGULAR_EXPRESSION reports as skipped.
if(NOT COMPILER)
  message("compile_check: no such compiler here, skipped")
  return()
endif()
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
get_filename_component(object_dir "${OBJECT}" DIRECTORY)
file(MAKE_DIRECTORY "${object_dir}")
if(NOT STD)
  set(STD c++17)
endif()
execute_process(
  COMMAND "${COMPILER}" -std=${STD} ${flags} -I "${INCLUDE_DIR}" -c "${SOURCE}" -o "${OBJECT}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT_ERROR)
  string(REGEX MATCHALL "error:" errors "${output}")
  list(LENGTH errors error_count)
  string(REGEX MATCHALL "warning:" warnings "${output}")
  list(LENGTH warnings warning_count)
  if(status EQUAL 0 OR NOT output MATCHES "${EXPECT_ERROR}" OR NOT error_count EQUAL 1
     OR NOT warning_count EQUAL 0)
    message(FATAL_ERROR "${COMPILER} -std=${STD} ${SOURCE}: expected one error matching "
      "'${EXPECT_ERROR}', got status ${status}:\n${output}")
  endif()
  message("compile_check: ${COMPILER} -std=${STD}: the one expected error")
  return()
endif()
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
message("compile_check: ${COMPILER} -std=${STD} ${FLAGS}: ok")
