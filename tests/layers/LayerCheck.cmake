# Configures a small project laid out like ours, with the targets and links a
# case names, through the layer check the real build runs
# (cmake/CorvantaLayers.cmake), and checks the outcome.
#
# Run as: cmake -DMODULE=<CorvantaLayers.cmake> -DWORK=<folder>
#   "-DTARGETS=name@folder[:sub][@INTERFACE];..."   (defined in this order;
#      with :sub the target's source sits in folder/sub)
#   "-DLINKS=a>b;c=>d;e~>f"  (PRIVATE, PUBLIC, INTERFACE)
#   "-DEXPECT=configures" or "-DEXPECT=<regular expression of the error>"
#   -P LayerCheck.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var MODULE WORK TARGETS EXPECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "LayerCheck: ${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
string(CONCAT top "cmake_minimum_required(VERSION 3.25)\nproject(LayerFixture LANGUAGES CXX)\n"
  "include(${MODULE})\n")
set(made "")
foreach(spec IN LISTS TARGETS)
  string(REPLACE "@" ";" parts "${spec}")
  list(GET parts 0 name)
  list(GET parts 1 folder)
  # folder:sub — defined in folder, its source in the subfolder sub.
  set(source ${name}.cpp)
  if(folder MATCHES "^(.+):(.+)$")
    set(folder ${CMAKE_MATCH_1})
    set(source ${CMAKE_MATCH_2}/${name}.cpp)
  endif()
  list(LENGTH parts n)
  if(n GREATER 2)
    file(APPEND ${WORK}/${folder}/CMakeLists.txt "add_library(${name} INTERFACE)\n")
  else()
    file(WRITE ${WORK}/${folder}/${source} "int ${name}_symbol;\n")
    file(APPEND ${WORK}/${folder}/CMakeLists.txt "add_library(${name} STATIC ${source})\n")
  endif()
  if(NOT folder IN_LIST made)
    list(APPEND made ${folder})
    string(APPEND top "add_subdirectory(${folder})\n")
  endif()
endforeach()
foreach(link IN LISTS LINKS)
  if(link MATCHES "^(.+)=>(.+)$")
    string(APPEND top "target_link_libraries(${CMAKE_MATCH_1} PUBLIC ${CMAKE_MATCH_2})\n")
  elseif(link MATCHES "^(.+)~>(.+)$")
    string(APPEND top "target_link_libraries(${CMAKE_MATCH_1} INTERFACE ${CMAKE_MATCH_2})\n")
  elseif(link MATCHES "^(.+)>(.+)$")
    string(APPEND top "target_link_libraries(${CMAKE_MATCH_1} PRIVATE ${CMAKE_MATCH_2})\n")
  else()
    message(FATAL_ERROR "LayerCheck: a link is a>b, a=>b or a~>b, not ${link}")
  endif()
endforeach()
string(APPEND top "corvanta_check_layers()\n")
file(WRITE ${WORK}/CMakeLists.txt "${top}")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK} -B ${WORK}/build
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("configure: exit ${result}\n${out}")
if(EXPECT STREQUAL "configures")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the links follow the layers, yet the configure failed")
  endif()
else()
  # The message wraps long lines only where it has its own line breaks.
  if(result EQUAL 0)
    message(FATAL_ERROR "the configure passed, though it should stop on: ${EXPECT}")
  elseif(NOT out MATCHES "${EXPECT}")
    message(FATAL_ERROR "the configure failed, but not with: ${EXPECT}")
  endif()
endif()
