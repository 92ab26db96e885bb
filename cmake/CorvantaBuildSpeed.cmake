# Build time: unity builds for every target of ours, applied through
# corvanta_target_defaults(), so a new target gets them too.
#
# Most of a compile went into the same standard library, jsoncpp and
# GoogleTest headers and into the inline and template code they bring, once
# per source file. A unity build compiles a target's sources in batches of
# CORVANTA_UNITY_BATCH files, one compile per batch, so that work is done
# once per batch. (Precompiled headers were measured as well: GCC's for these
# headers is 100 MB, and loading it cost each compile about as much system
# time as parsing the headers had cost.)
#
# A source that cannot share a batch (a file-local name that another source
# of its target defines too, a name of its own that a library header of
# another source declares, a macro it sets before its includes) is listed in
# CORVANTA_UNITY_ALONE by file name and compiled by itself.
#
# GCC warns when a class defined outside the file being compiled holds a
# member or base of a file-local type (-Wsubobject-linkage), since such a
# class in a header would differ in every file that includes it. In a batch
# every source but the first is such an "outside" file, and the classes and
# test fixtures of a source are only ever compiled in its one batch, so the
# warning is turned off for batched targets; the file-by-file build
# (-DCORVANTA_UNITY=OFF) still gives it.
#
# -DCORVANTA_UNITY=OFF builds file by file, as before: the way to check that
# every source includes what it uses.
option(CORVANTA_UNITY "Compile each target's sources in batches (unity build)" ON)
set(CORVANTA_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")

set(CORVANTA_UNITY_ALONE
  BlockGenerator.cpp VRFileUpload.cpp
  BlockUpload.cpp Items.cpp Notices.cpp Shares.cpp LegacyBlocks.cpp Listings.cpp
  RpcClient.cpp RpcServer.cpp RpcWire.cpp
  Digests.cpp DigestBlocks.cpp
  CairnUploaderTest.cpp RecordingEngine.cpp CorvantaAppRpcClient.cpp TransferSides.cpp
  download_folder_parser.cpp AccountServicesTest.cpp ListingsTest.cpp SharesTest.cpp
  UploadFolderParser.cpp
  FileViewClipboard.cpp FileViewListings.cpp FileViewNavigation.cpp FilePreviewDlg.cpp NoticeData.cpp
  TransferListItemUI.cpp TransferPageUI.cpp TransferView.cpp Updator.cpp MainDlgCommands.cpp
  XEmbedTray.cpp)

function(corvanta_build_speed target)
  get_target_property(type ${target} TYPE)
  get_target_property(dir ${target} SOURCE_DIR)
  if(type STREQUAL "INTERFACE_LIBRARY" OR NOT CORVANTA_UNITY)
    return()
  endif()
  # Test and benchmark programs share the heaviest headers (GoogleTest) in
  # every source and are built only by the whole build: larger batches.
  set(batch ${CORVANTA_UNITY_BATCH})
  if(dir MATCHES "^${PROJECT_SOURCE_DIR}/(tests|bench)(/|$)")
    math(EXPR batch "${batch} * 2")
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  # Sources are still added after this call (target_sources), so the list
  # is applied once every folder has been read (the target's name is put in
  # now: a deferred call's arguments are read when it runs).
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
    CALL _corvanta_unity_alone [[${target}]])")
endfunction()

function(_corvanta_unity_alone target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(src IN LISTS sources)
    if(src MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(name ${src} NAME)
    if(name IN_LIST CORVANTA_UNITY_ALONE)
      get_filename_component(path ${src} ABSOLUTE BASE_DIR ${dir})
      set_source_files_properties(${path} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
