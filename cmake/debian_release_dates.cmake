# Run by cpack once the Debian packages' files are staged: dates every file,
# folder and link by the commit (cmake/source_date_epoch.cmake), as the
# packages' file lists carry the times, so that builds of one commit agree.
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
if(staged)
  execute_process(COMMAND touch -h -d @${DEVICECODE_SOURCE_DATE_EPOCH} ${staged}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "devicecode: could not date the staged files")
  endif()
endif()
