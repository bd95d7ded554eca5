# What every Windows binary the release ships carries besides its code: a
# version resource (Explorer's Details tab, installers comparing versions),
# the Windows version it needs in its PE header, and no link time stamp, so
# that two builds of one commit give the same bytes.
enable_language(RC)

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE DEVICECODE_COPYRIGHT LIMIT_COUNT 1 REGEX "^Copyright \\(c\\) ")
string(REGEX REPLACE "^Copyright \\(c\\) [0-9, -]+ " "" DEVICECODE_COPYRIGHT_HOLDER "${DEVICECODE_COPYRIGHT}")

# devicecode_windows_binary(TARGET DESCRIPTION): TARGET's version resource,
# whose numbers are project(VERSION)'s, and its PE header's versions.
function(devicecode_windows_binary target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(DEVICECODE_RC_FILETYPE VFT_DLL)
    set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    set(DEVICECODE_RC_FILETYPE VFT_APP)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  get_target_property(DEVICECODE_RC_INTERNAL_NAME ${target} OUTPUT_NAME)
  if(NOT DEVICECODE_RC_INTERNAL_NAME)
    set(DEVICECODE_RC_INTERNAL_NAME ${target})
  endif()
  set(DEVICECODE_RC_FILENAME ${DEVICECODE_RC_INTERNAL_NAME}${suffix})
  set(DEVICECODE_RC_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(MINGW)
    # Windows Vista (6.0) is the oldest the library's calls exist on; an
    # older loader refuses the file plainly instead of failing on an import.
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp
      -Wl,--major-os-version,6 -Wl,--minor-os-version,0
      -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0)
  endif()
endfunction()
