# Fails on a source that includes a file of another library by a relative
# path ("../Preview/FilePreviewDlg.h"): the compiler finds such a file beside
# the includer whatever the target links, so it would pass every include
# probe. A relative include within the library's own folder is fine.
#
# Run as: cmake -DROOT=<source tree> -DFOLDERS=<file> -P RelativeIncludes.cmake
# FOLDERS lists the folders of the checked targets, relative to ROOT, one a
# line (the configure writes it: build/layers/target-folders.txt). A file
# belongs to the deepest of them that holds it.
cmake_minimum_required(VERSION 3.25)
foreach(var ROOT FOLDERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RelativeIncludes: ${var} not given")
  endif()
endforeach()

file(STRINGS ${FOLDERS} folders)
list(REMOVE_ITEM folders "")
list(REMOVE_DUPLICATES folders)

# The folder of <path> (relative to ROOT) among the targets' folders, or "".
function(owner path out)
  set(best "")
  set(best_len -1)
  foreach(f IN LISTS folders)
    if(f STREQUAL ".")
      set(len 0)
    else()
      cmake_path(IS_PREFIX f "${path}" NORMALIZE inside)
      if(NOT inside)
        continue()
      endif()
      string(LENGTH "${f}" len)
    endif()
    if(len GREATER best_len)
      set(best ${f})
      set(best_len ${len})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Every source under the top folders the targets are in ("." would be the
# whole tree, tests included: only its own files are scanned).
set(files "")
foreach(f IN LISTS folders)
  if(f STREQUAL ".")
    file(GLOB found LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*.h ${ROOT}/*.hpp ${ROOT}/*.cpp ${ROOT}/*.c)
  else()
    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${ROOT}
      ${ROOT}/${f}/*.h ${ROOT}/${f}/*.hpp ${ROOT}/${f}/*.cpp ${ROOT}/${f}/*.cc ${ROOT}/${f}/*.c ${ROOT}/${f}/*.inl)
  endif()
  list(APPEND files ${found})
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)

set(errors "")
foreach(file IN LISTS files)
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
  if(NOT lines)
    continue()
  endif()
  owner(${file} own)
  get_filename_component(dir ${file} DIRECTORY)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "[\"<]([^\">]*)[\">]" _ "${line}")
    set(included "${CMAKE_MATCH_1}")
    cmake_path(APPEND dir "${included}" OUTPUT_VARIABLE target)
    cmake_path(NORMAL_PATH target)
    owner("${target}" theirs)
    if(NOT theirs STREQUAL own OR target MATCHES "^\\.\\./")
      if(theirs STREQUAL "")
        set(theirs "a folder of no target")
      endif()
      string(APPEND errors "\n  ${file}: #include \"${included}\" leaves ${own} for ${theirs}")
    endif()
  endforeach()
endforeach()

list(LENGTH files scanned)
if(errors)
  message(FATAL_ERROR "Relative includes out of a library's own folder (include the header by the name its "
    "library hands on, and link that library):${errors}")
endif()
message("${scanned} sources scanned: no relative include leaves its library's folder")
