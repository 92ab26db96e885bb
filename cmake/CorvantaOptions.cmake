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
  target_link_options(corvanta_options INTERFACE -fsanitize=${CORVANTA_SANITIZE})
endif()

function(corvanta_target_defaults target)
  target_link_libraries(${target} PRIVATE corvanta_options)
  # Sanitized programs carry the project's leak-report suppressions.
  get_target_property(type ${target} TYPE)
  if(CORVANTA_SANITIZE AND type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaults.cpp)
  endif()
endfunction()
