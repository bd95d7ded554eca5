# Run by cpack after it wrote the zip: writes it again from the staged
# release with its entries in a fixed order (sorted by path) and dated by the
# commit (SOURCE_DATE_EPOCH when set, else the last commit's time), so that
# two builds of one commit give the same bytes; then SHA256SUMS beside it,
# covering the zip and each binary of the release folder.
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
find_program(DEVICECODE_PYTHON3 python3 REQUIRED)
get_filename_component(release "${CPACK_TEMPORARY_DIRECTORY}" NAME)
foreach(package ${CPACK_PACKAGE_FILES})
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  execute_process(COMMAND ${DEVICECODE_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/reproducible_zip.py
      ${package} ${CPACK_TEMPORARY_DIRECTORY} ${DEVICECODE_SOURCE_DATE_EPOCH}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "devicecode: rewriting ${package} failed")
  endif()
  # cpack copies the zip from its work area into CPACK_PACKAGE_DIRECTORY afterwards.
  set(folder "${CPACK_PACKAGE_DIRECTORY}")
  get_filename_component(zip ${package} NAME)
  file(SHA256 ${package} hash)
  set(sums "${hash}  ${zip}\n")
  file(GLOB_RECURSE binaries RELATIVE ${CPACK_TEMPORARY_DIRECTORY}
    ${CPACK_TEMPORARY_DIRECTORY}/*.dll ${CPACK_TEMPORARY_DIRECTORY}/*.exe
    ${CPACK_TEMPORARY_DIRECTORY}/*.lib ${CPACK_TEMPORARY_DIRECTORY}/*.a)
  list(SORT binaries)
  foreach(binary ${binaries})
    file(SHA256 ${CPACK_TEMPORARY_DIRECTORY}/${binary} hash)
    string(APPEND sums "${hash}  ${release}/${binary}\n")
  endforeach()
  file(WRITE ${folder}/SHA256SUMS "${sums}")
  message(STATUS "devicecode: ${folder}/SHA256SUMS")
endforeach()
