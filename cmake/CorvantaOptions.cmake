# Warnings and hardening in one place. Targets of our own call
# corvanta_target_defaults(); third-party headers come in as SYSTEM includes.
add_library(corvanta_options INTERFACE)
target_compile_options(corvanta_options INTERFACE
  -Wall -Wextra
  -fstack-protector-strong
  $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
target_link_options(corvanta_options INTERFACE -Wl,-z,relro -Wl,-z,now)

if(CORVANTA_SANITIZE)
  target_compile_options(corvanta_options INTERFACE
    -fsanitize=${CORVANTA_SANITIZE} -fno-omit-frame-pointer)
  # The sanitizers intercept dlopen, so the loader takes their runtime for the
  # caller and searches its run path, not the program's: a module found
  # through the program's DT_RUNPATH ($ORIGIN, libCorvantaWebKit.so) is then
  # not found. The older DT_RPATH of the program is searched whoever calls.
  target_link_options(corvanta_options INTERFACE -fsanitize=${CORVANTA_SANITIZE} -Wl,--disable-new-dtags)
endif()

function(corvanta_target_defaults target)
  target_link_libraries(${target} PRIVATE corvanta_options)
  corvanta_build_speed(${target})
  # Sanitized programs carry the project's leak-report suppressions.
  get_target_property(type ${target} TYPE)
  if(CORVANTA_SANITIZE AND type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaults.cpp)
  endif()
endfunction()

# Each library hands its consumers only its own headers. Headers are included
# with their folder as prefix ("kernel/Message.h", "rpc/rpc.h", "ui/UIlib.h"),
# but those folders share a parent (desktop/, runtime/), so the parent cannot be
# an include folder: every sibling would come along. Instead each library gets
# a folder of its own in the build tree holding one link, <prefix> -> <folder>,
# and only that folder is exported; an include of another layer's header then
# fails to compile unless the target links that layer. A library whose headers
# sit in several folders (or a file) beside another library's calls this once
# for each. Libraries whose headers are included without a folder keep them in
# a folder of their own (runtime/include/, runtime/caller/, ...).
function(corvanta_export_headers target prefix folder)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${prefix} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
