# Run by cpack once the release is staged, before it is zipped: signs
# bin/devicecode.dll and bin/devicecode.exe with Authenticode (SHA-256) when
# DEVICECODE_SIGN_CERT and DEVICECODE_SIGN_KEY name PEM files, with an RFC 3161
# time stamp from DEVICECODE_SIGN_TIMESTAMP_URL when it is set; otherwise
# says in one line that the release is unsigned.
set(cert "$ENV{DEVICECODE_SIGN_CERT}")
set(key "$ENV{DEVICECODE_SIGN_KEY}")
if(cert STREQUAL "" OR key STREQUAL "")
  message(STATUS "devicecode: the release is unsigned (set DEVICECODE_SIGN_CERT and DEVICECODE_SIGN_KEY to sign it)")
  return()
endif()
find_program(OSSLSIGNCODE osslsigncode)
if(NOT OSSLSIGNCODE)
  message(FATAL_ERROR "devicecode: signing needs osslsigncode (Debian package osslsigncode)")
endif()
set(timestamp "")
if(NOT "$ENV{DEVICECODE_SIGN_TIMESTAMP_URL}" STREQUAL "")
  set(timestamp -ts "$ENV{DEVICECODE_SIGN_TIMESTAMP_URL}")
endif()
file(GLOB binaries "${CPACK_TEMPORARY_DIRECTORY}/bin/*.dll" "${CPACK_TEMPORARY_DIRECTORY}/bin/*.exe")
foreach(binary ${binaries})
  execute_process(COMMAND ${OSSLSIGNCODE} sign -certs ${cert} -key ${key} -h sha256
      -n "${CPACK_PACKAGE_NAME}" ${timestamp} -in ${binary} -out ${binary}.signed
    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "devicecode: signing ${binary} failed:\n${output}")
  endif()
  file(RENAME ${binary}.signed ${binary})
  get_filename_component(name ${binary} NAME)
  message(STATUS "devicecode: signed bin/${name}")
endforeach()
