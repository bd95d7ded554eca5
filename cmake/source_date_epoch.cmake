# The time a release's files are dated by, for cpack's scripts:
# SOURCE_DATE_EPOCH when set, else the time of the last commit of the
# sources (CPACK_DEVICECODE_SOURCE_DIR), so that builds of one commit agree.
set(DEVICECODE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(DEVICECODE_SOURCE_DATE_EPOCH STREQUAL "")
  execute_process(COMMAND git -C "${CPACK_DEVICECODE_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE DEVICECODE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE failed)
  if(failed OR DEVICECODE_SOURCE_DATE_EPOCH STREQUAL "")
    message(FATAL_ERROR "devicecode: no commit time to date the release by: "
                        "set SOURCE_DATE_EPOCH (seconds since 1970) outside a git clone")
  endif()
endif()
# CPack's own archives (the Debian packages' members and their times) read it
# from the environment of this same process.
set(ENV{SOURCE_DATE_EPOCH} ${DEVICECODE_SOURCE_DATE_EPOCH})
