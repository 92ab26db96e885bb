# The layers of the tree (README, "Layout"), held against the links of every
# target at configure time, so that a link across them stops the configure
# before anything is built.
#
# Each folder of the sources belongs to one layer; a target belongs to the
# layer of the folder it is defined in (the deepest folder that the table
# names). A target may link the targets of its own layer and of the layers its
# layer uses, and nothing else of ours; third-party (imported) targets and the
# build-wide options are not checked here. Within the interface program
# (client/) each folder is a library on a tier, and a folder links only
# folders on lower tiers, so they use one another one way only. Elsewhere the
# targets of one layer may link one another, but never in a cycle.
#
# Layer      folders                                may use
set(CORVANTA_LAYERS
  "Win32      platform/win32                        -"
  "Runtime    runtime                               Win32"
  "RPC        runtime/rpc                           Runtime Win32"
  "Callers    runtime/caller                        RPC Runtime Win32"
  # The start and end every service shares: the only part of the runtime that
  # serves and calls over RPC.
  "ServiceHost runtime/servicehost                  Callers RPC Runtime Win32"
  "Kernel     desktop/kernel                        Runtime Win32"
  "Windows    desktop/ui                            Kernel Runtime Win32"
  "Web        desktop/web                           Kernel Runtime Win32"
  "Tray       desktop/tray,desktop/clipwatch        Kernel Runtime Win32"
  "Capveil    desktop/capveil                       Kernel Runtime Win32"
  "Core       core                                  Runtime Win32"
  # Beside the core library, not inside it: the core never reaches it.
  "CrashReport core/crashreport                     Core Runtime Win32"
  "Records    services/records                      Runtime Win32"
  "Ledgerd    services/database                     Records ServiceHost Callers RPC Runtime Win32"
  "Shuttled   services/transfer                     Core Records ServiceHost Callers RPC Runtime Win32"
  "Keeperd    services/daemon                       Core ServiceHost RPC Runtime Win32"
  "Draftwatch services/onlineedit                   Core Records ServiceHost Callers RPC Runtime Win32"
  "Bulletind  services/bulletind                    ServiceHost Callers RPC Runtime Win32"
  "Crashpost  tools/crashpost                       CrashReport Core Runtime Win32"
  "App        client                                Core CrashReport Records Windows Web Tray Capveil Kernel Callers RPC Runtime Win32")

# The interface program's folders, bottom to top ("." is client/ itself, the
# program over them).
set(CORVANTA_CLIENT_TIERS
  "Base FileViewBase Form skin"
  "RpcService ServiceManager Web Tray AnyTask CrashHander ServerAddress Setting Upgrade OpenLink FileView"
  "Login EditProgress MessageView TransferView FileDialogs Preview"
  "ShareDialogs Explorer"
  "src"
  ".")

# Folders whose targets are not checked: the tests and benchmarks link
# whatever they prove or measure.
set(CORVANTA_LAYERS_UNCHECKED tests bench)

# Targets of the whole build that every target links (warnings, hardening).
set(CORVANTA_LAYERS_BUILD_WIDE corvanta_options)

# The folder a target is of: the deepest folder that holds all of its own
# sources (runtime/ defines libraries whose sources sit in folders of their
# own), else the folder that defines it.
function(_corvanta_target_folder target dir rel out)
  get_target_property(sources ${target} SOURCES)
  set(common "")
  set(first TRUE)
  foreach(src IN LISTS sources)
    if(src MATCHES "^\\$<")
      continue()
    endif()
    if(IS_ABSOLUTE "${src}")
      cmake_path(IS_PREFIX dir "${src}" NORMALIZE inside)
      if(NOT inside)
        continue()
      endif()
    endif()
    if(IS_ABSOLUTE "${src}")
      file(RELATIVE_PATH src ${dir} ${src})
    endif()
    get_filename_component(src_dir "${src}" DIRECTORY)
    if(first)
      set(common "${src_dir}")
      set(first FALSE)
    endif()
    while(NOT common STREQUAL "" AND NOT src_dir STREQUAL common AND NOT src_dir MATCHES "^${common}/")
      get_filename_component(common "${common}" DIRECTORY)
    endwhile()
  endforeach()
  if(common STREQUAL "")
    set(${out} "${rel}" PARENT_SCOPE)
  elseif(rel STREQUAL ".")
    set(${out} "${common}" PARENT_SCOPE)
  else()
    set(${out} "${rel}/${common}" PARENT_SCOPE)
  endif()
endfunction()

# Every target defined in <dir> and below, as folder-relative "target|folder".
function(_corvanta_layers_collect dir out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  if(rel STREQUAL "")
    set(rel ".")
  endif()
  foreach(skip IN LISTS CORVANTA_LAYERS_UNCHECKED)
    if(rel STREQUAL skip OR rel MATCHES "^${skip}/")
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$"
       AND NOT t IN_LIST CORVANTA_LAYERS_BUILD_WIDE)
      _corvanta_target_folder(${t} ${dir} ${rel} folder)
      list(APPEND found "${t}|${folder}")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _corvanta_layers_collect(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The layer of a folder: the deepest folder the table names that holds it.
function(_corvanta_layer_of folder out)
  set(best "")
  set(best_len -1)
  foreach(row IN LISTS CORVANTA_LAYERS)
    string(REGEX REPLACE "[ ]+" ";" cols "${row}")
    list(GET cols 0 name)
    list(GET cols 1 folders)
    string(REPLACE "," ";" folders "${folders}")
    foreach(f IN LISTS folders)
      if(folder STREQUAL f OR folder MATCHES "^${f}/")
        string(LENGTH "${f}" len)
        if(len GREATER best_len)
          set(best ${name})
          set(best_len ${len})
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(_corvanta_layer_uses layer out)
  foreach(row IN LISTS CORVANTA_LAYERS)
    string(REGEX REPLACE "[ ]+" ";" cols "${row}")
    list(GET cols 0 name)
    if(name STREQUAL layer)
      list(SUBLIST cols 2 -1 uses)
      list(REMOVE_ITEM uses "-")
      set(${out} "${uses}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The tier of a folder of client/ ("client/FileView" -> its tier), or "".
function(_corvanta_client_tier folder out)
  set(${out} "" PARENT_SCOPE)
  if(folder STREQUAL "client")
    set(sub ".")
  elseif(folder MATCHES "^client/([^/]+)")
    set(sub ${CMAKE_MATCH_1})
  else()
    return()
  endif()
  set(tier 0)
  foreach(row IN LISTS CORVANTA_CLIENT_TIERS)
    string(REPLACE " " ";" names "${row}")
    if(sub IN_LIST names)
      set(${out} ${tier} PARENT_SCOPE)
      return()
    endif()
    math(EXPR tier "${tier} + 1")
  endforeach()
  set(${out} "none" PARENT_SCOPE)
endfunction()

# The targets of ours that <target> links, whether for itself or for those
# that link it.
function(_corvanta_layers_links target out)
  get_target_property(type ${target} TYPE)
  set(items "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(own ${target} LINK_LIBRARIES)
    if(own)
      list(APPEND items ${own})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND items ${iface})
  endif()
  set(links "")
  foreach(item IN LISTS items)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported AND NOT item IN_LIST CORVANTA_LAYERS_BUILD_WIDE)
        list(APPEND links ${item})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES links)
  set(${out} "${links}" PARENT_SCOPE)
endfunction()

# Checks every target below the project's folder; stops the configure with
# every link that breaks the layers, one line each.
function(corvanta_check_layers)
  _corvanta_layers_collect(${PROJECT_SOURCE_DIR} entries)
  set(errors "")
  set(checked "")
  set(folders "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 t)
    list(GET pair 1 folder)
    set(folder_of_${t} ${folder})
    _corvanta_layer_of(${folder} layer)
    if(layer STREQUAL "")
      string(APPEND errors "\n  ${t} (${folder}): its folder is on no layer; add it to CORVANTA_LAYERS in "
        "cmake/CorvantaLayers.cmake")
      continue()
    endif()
    set(layer_of_${t} ${layer})
    _corvanta_client_tier(${folder} tier)
    if(tier STREQUAL "none")
      string(APPEND errors "\n  ${t} (${folder}): a folder of the interface program on no tier; add it to "
        "CORVANTA_CLIENT_TIERS in cmake/CorvantaLayers.cmake")
      continue()
    endif()
    set(tier_of_${t} "${tier}")
    list(APPEND checked ${t})
    list(APPEND folders ${folder})
  endforeach()
  # The folders of the targets, for the test that no source includes across
  # them by a relative path (tests/layers/RelativeIncludes.cmake).
  list(REMOVE_DUPLICATES folders)
  list(JOIN folders "\n" folder_lines)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/layers/target-folders.txt CONTENT "${folder_lines}\n" @ONLY)

  foreach(t IN LISTS checked)
    _corvanta_layers_links(${t} links)
    set(links_of_${t} "")
    _corvanta_layer_uses(${layer_of_${t}} uses)
    foreach(dep IN LISTS links)
      if(NOT dep IN_LIST checked)
        if(NOT DEFINED folder_of_${dep})
          # Defined in an unchecked folder (a test helper): no product links it.
          get_target_property(dep_dir ${dep} SOURCE_DIR)
          file(RELATIVE_PATH dep_dir ${PROJECT_SOURCE_DIR} ${dep_dir})
          string(APPEND errors "\n  ${t} (${folder_of_${t}}) links ${dep} (${dep_dir}), which no program may link")
        endif()
        continue()
      endif()
      list(APPEND links_of_${t} ${dep})
      set(what "${t} (${folder_of_${t}}, layer ${layer_of_${t}}) links ${dep} (${folder_of_${dep}}, layer ${layer_of_${dep}})")
      if(NOT layer_of_${dep} STREQUAL layer_of_${t})
        if(NOT layer_of_${dep} IN_LIST uses)
          list(JOIN uses " " use_text)
          string(APPEND errors "\n  ${what}: layer ${layer_of_${t}} uses only ${use_text}")
        endif()
      elseif(NOT "${tier_of_${t}}" STREQUAL "" AND NOT "${tier_of_${dep}}" LESS "${tier_of_${t}}")
        string(APPEND errors "\n  ${what}: a folder of the interface program links only folders on lower tiers, "
          "and ${folder_of_${dep}} (tier ${tier_of_${dep}}) is not below ${folder_of_${t}} (tier ${tier_of_${t}}; "
          "CORVANTA_CLIENT_TIERS)")
      endif()
    endforeach()
  endforeach()

  # The links decide what a target may include only while no target's include
  # folders hold the folder of another: an include folder of client/ would
  # hand every folder of the program to whoever links one of them.
  foreach(t IN LISTS checked)
    get_target_property(own_dirs ${t} INCLUDE_DIRECTORIES)
    get_target_property(handed ${t} INTERFACE_INCLUDE_DIRECTORIES)
    set(dirs "")
    foreach(dir IN LISTS own_dirs handed)
      if(dir AND NOT dir MATCHES "\\$<")
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" NORMALIZE in_tree)
        if(in_tree)
          file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
          list(APPEND dirs "${rel}")
        endif()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    foreach(dir IN LISTS dirs)
      foreach(other IN LISTS checked)
        set(theirs ${folder_of_${other}})
        if(theirs STREQUAL folder_of_${t})
          continue()
        endif()
        if(dir STREQUAL "")
          set(holds TRUE)
        else()
          cmake_path(IS_PREFIX dir "${theirs}" NORMALIZE holds)
        endif()
        if(holds)
          if(dir STREQUAL "")
            set(dir ".")
          endif()
          string(APPEND errors "\n  ${t} (${folder_of_${t}}) includes from ${dir}, which holds the folder of ${other} "
            "(${theirs}): hand on a folder of its own (corvanta_export_headers)")
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()

  # No cycle among our own targets: peel off, round by round, the targets all
  # of whose links are already peeled; what stays links round in a cycle.
  set(left ${checked})
  set(peeled "")
  set(progress TRUE)
  while(progress)
    set(progress FALSE)
    foreach(t IN LISTS left)
      set(ready TRUE)
      foreach(dep IN LISTS links_of_${t})
        if(NOT dep STREQUAL t AND NOT dep IN_LIST peeled)
          set(ready FALSE)
          break()
        endif()
      endforeach()
      if(ready)
        list(APPEND peeled ${t})
        list(REMOVE_ITEM left ${t})
        set(progress TRUE)
      endif()
    endforeach()
  endwhile()
  # Then, from the top, those that none of the rest links: what stays is on
  # a cycle.
  set(progress TRUE)
  while(progress)
    set(progress FALSE)
    foreach(t IN LISTS left)
      set(linked FALSE)
      foreach(other IN LISTS left)
        if(NOT other STREQUAL t AND t IN_LIST links_of_${other})
          set(linked TRUE)
          break()
        endif()
      endforeach()
      if(NOT linked)
        list(REMOVE_ITEM left ${t})
        set(progress TRUE)
      endif()
    endforeach()
  endwhile()
  if(left)
    list(JOIN left " " cycle)
    string(APPEND errors "\n  these targets link one another in a cycle: ${cycle}")
  endif()

  if(errors)
    message(FATAL_ERROR "Links across the layers (README, \"Layout\"; cmake/CorvantaLayers.cmake):${errors}")
  endif()
endfunction()
