# Compiles a source holding one #include against the include folders and
# definitions of a target, and checks the outcome:
#   EXPECT=fails     the compiler must stop because it cannot find HEADER
#                    (a failure for any other cause fails the test);
#   EXPECT=compiles  the source must compile.
# Run as: cmake -DCOMPILER=... -DINCLUDES=<list> -DDEFINES=<list> -DHEADER=...
#               -DEXPECT=... -DWORK=<folder> -P IncludeProbe.cmake
foreach(var COMPILER HEADER EXPECT WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "IncludeProbe: ${var} not given")
  endif()
endforeach()

set(args -std=c++20 -fsyntax-only)
foreach(dir IN LISTS INCLUDES)
  # The compiler's own folder given as -I would come before the C++ library's
  # wrappers and break their #include_next.
  if(NOT dir STREQUAL "/usr/include")
    list(APPEND args -I${dir})
  endif()
endforeach()
foreach(def IN LISTS DEFINES)
  list(APPEND args -D${def})
endforeach()

file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/probe.cpp "#include \"${HEADER}\"\n")
execute_process(COMMAND ${COMPILER} ${args} ${WORK}/probe.cpp
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${COMPILER} -fsyntax-only probe.cpp (#include \"${HEADER}\"): exit ${result}\n${out}")

if(EXPECT STREQUAL "fails")
  string(FIND "${out}" "${HEADER}: No such file or directory" missing)
  if(result EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" compiled, though the target does not link its library")
  elseif(missing EQUAL -1)
    message(FATAL_ERROR "the compiler failed, but not for want of \"${HEADER}\"")
  endif()
elseif(EXPECT STREQUAL "compiles")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" did not compile, though the target links its library")
  endif()
else()
  message(FATAL_ERROR "IncludeProbe: EXPECT must be fails or compiles, not ${EXPECT}")
endif()
