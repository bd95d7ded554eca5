# The Windows release a Windows integrator downloads: `cpack -G ZIP` in the
# build directory writes devicecode-<version>-win32.zip. Besides what the
# install rules give (bin\devicecode.dll, the tool where it is built for
# Windows: its own rule installs it, include\devicecode.h, the import library,
# the CMake package) it holds the module definition, a Visual C++ import
# library, a short text on loading the DLL, the licences of the project and
# of everything linked into the binaries, and their bill of materials
# (share/devicecode/sbom.cdx.json). cpack signs the binaries when asked
# (cmake/windows_release_sign.cmake), writes the zip with fixed order and
# times and SHA256SUMS beside it (cmake/windows_release_zip.cmake).

install(FILES ${PROJECT_SOURCE_DIR}/exports/devicecode.def DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The import libraries, for hosts that link the DLL rather than load it.
# Visual C++'s linker makes devicecode.lib itself, tying the plain name in the
# module definition to _FreeBuffer@4. GNU ld with --kill-at does not: its
# import library has FreeBuffer undecorated, so a caller's _FreeBuffer@4
# finds nothing. With mingw both import libraries are made from the module
# definition with the decorated name (FreeBuffer@4: one pointer argument) and
# --kill-at, which gives the symbol _FreeBuffer@4 importing the plain name;
# Visual C++'s lib cannot make that entry from a .def alone, so the package
# carries a ready devicecode.lib, made by llvm-dlltool.
if(MINGW)
  set(decorated_def ${PROJECT_BINARY_DIR}/devicecode-decorated.def)
  file(READ ${PROJECT_SOURCE_DIR}/exports/devicecode.def def)
  string(REGEX REPLACE "FreeBuffer([ \t]+@1)" "FreeBuffer@4\\1" def "${def}")
  string(REGEX REPLACE "LIBRARY[ \t]+devicecode\n" "LIBRARY devicecode.dll\n" def "${def}")
  file(WRITE ${decorated_def} "${def}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/exports/devicecode.def)

  find_program(DEVICECODE_DLLTOOL NAMES ${DEVICECODE_MINGW_PREFIX}-dlltool dlltool REQUIRED)
  # Given by its name alone, in its folder: dlltool names the library's
  # symbols and members after the path it is given, so no build folder is in them.
  add_custom_command(TARGET devicecode POST_BUILD
    COMMAND ${DEVICECODE_DLLTOOL} -m i386 -k -d ${decorated_def} -l $<TARGET_LINKER_FILE_NAME:devicecode>
    WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:devicecode>
    VERBATIM)

  find_program(DEVICECODE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  if(DEVICECODE_LLVM_DLLTOOL)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/devicecode.lib
      COMMAND ${DEVICECODE_LLVM_DLLTOOL} -m i386 -k -d ${decorated_def}
              -l ${PROJECT_BINARY_DIR}/devicecode.lib
      DEPENDS ${decorated_def})
    add_custom_target(devicecode_msvc_import_library ALL
      DEPENDS ${PROJECT_BINARY_DIR}/devicecode.lib)
    install(FILES ${PROJECT_BINARY_DIR}/devicecode.lib DESTINATION ${CMAKE_INSTALL_LIBDIR})
  else()
    message(NOTICE "devicecode: no llvm-dlltool: the Windows package has no devicecode.lib "
                   "for Visual C++ (Debian package llvm).")
  endif()
endif()

# Text files with Windows line ends, at the top of the package.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
  ${PROJECT_BINARY_DIR}/windows-package/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/windows-package/LICENSE.txt
  COPYONLY)
install(FILES ${PROJECT_BINARY_DIR}/windows-package/README.txt
              ${PROJECT_BINARY_DIR}/windows-package/LICENSE.txt
  DESTINATION .)

# The licences of log4cpp (LGPL-2.1) and OpenSSL (Apache-2.0), whose terms ask
# that they go with the binary: from the prefix they were found in, as
# scripts/windows-deps installs them, or as vcpkg does.
get_filename_component(_devicecode_deps_prefix "${OPENSSL_INCLUDE_DIR}" DIRECTORY)
foreach(licence "log4cpp;COPYING;log4cpp-COPYING.txt" "openssl;LICENSE.txt;openssl-LICENSE.txt")
  list(GET licence 0 library)
  list(GET licence 1 file)
  list(GET licence 2 packaged)
  set(found "")
  foreach(candidate share/licenses/${library}/${file} share/${library}/copyright)
    if(EXISTS "${_devicecode_deps_prefix}/${candidate}")
      set(found "${_devicecode_deps_prefix}/${candidate}")
      break()
    endif()
  endforeach()
  if(found)
    install(FILES ${found} DESTINATION licenses RENAME ${packaged})
  else()
    message(WARNING "devicecode: no licence file of ${library} under ${_devicecode_deps_prefix}/share: "
                    "the Windows package will lack it.")
  endif()
endforeach()

# The statically linked parts of the GCC toolchain (Debian's mingw-w64):
# which Debian package holds each library the linker takes, for its version
# and licence.
include(${PROJECT_SOURCE_DIR}/cmake/sbom.cmake)
set(contained "")
if(MINGW)
  devicecode_sbom_debian_libraries(contained static
    "libstdc++|libstdc++.a|GPL-3.0-or-later WITH GCC-exception-3.1"
    "libgcc|libgcc.a|GPL-3.0-or-later WITH GCC-exception-3.1"
    "winpthreads|libwinpthread.a|MIT AND BSD-3-Clause")
endif()

# Their licences: winpthreads' terms (Debian's copyright file of the package
# it comes from holds them all), and for libstdc++ and libgcc the GCC Runtime
# Library Exception, under which code linked with them may be given under the
# terms of its own choice.
if(winpthreads_package)
  install(FILES /usr/share/doc/${winpthreads_package}/copyright DESTINATION licenses
    RENAME winpthreads-copyright.txt)
endif()
set(gcc_copyright /usr/share/doc/${libgcc_package}/copyright)
if(libgcc_package AND EXISTS ${gcc_copyright})
  file(READ ${gcc_copyright} text)
  string(REGEX MATCH "The following runtime libraries are licensed[^\n]*\n[^\n]*\n[^\n]*\n" which "${text}")
  string(REGEX MATCH "GCC RUNTIME LIBRARY EXCEPTION.*requirements of the license of GCC\.\n" exception "${text}")
  if(NOT which OR NOT exception)
    message(FATAL_ERROR "${gcc_copyright}: no GCC Runtime Library Exception in it")
  endif()
  string(CONCAT notice
    "libstdc++ and libgcc, the GCC runtime linked into devicecode.dll and devicecode.exe,\n"
    "come from Debian's ${libgcc_package} ${libgcc_package_VERSION}. Its copyright file says:\n\n"
    "${which}\n${exception}")
  devicecode_write_if_changed(${PROJECT_BINARY_DIR}/windows-package/gcc-runtime-library-exception.txt
    "${notice}")
  install(FILES ${PROJECT_BINARY_DIR}/windows-package/gcc-runtime-library-exception.txt
    DESTINATION licenses)
endif()

# OpenSSL and log4cpp as scripts/windows-deps recorded them beside what it built.
set(deps_record ${_devicecode_deps_prefix}/share/devicecode-deps/sources.cmake)
if(EXISTS ${deps_record})
  include(${deps_record})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps_record})
  foreach(library "OPENSSL|openssl|Apache-2.0" "LOG4CPP|log4cpp|LGPL-2.1-or-later")
    string(REPLACE "|" ";" library "${library}")
    list(GET library 0 key)
    list(GET library 1 name)
    list(GET library 2 licence)
    set(version "${DEVICECODE_DEPS_${key}_VERSION}")
    set(debian_version "${DEVICECODE_DEPS_${key}_DEBIAN_VERSION}")
    set(details linkage=static)
    if(debian_version)
      devicecode_purl_version(purl_version "${debian_version}")
      set(purl "pkg:deb/debian/${name}@${purl_version}?arch=source")
      list(APPEND details "debian-source-version=${debian_version}")
    else()
      set(purl "pkg:generic/${name}@${version}")
    endif()
    foreach(source ${DEVICECODE_DEPS_${key}_SOURCES})
      list(APPEND details "source=${source}")
    endforeach()
    devicecode_sbom_component(contained ${name} ${name} "${version}" "${licence}" "${purl}" ${details})
  endforeach()
else()
  message(WARNING "devicecode: ${deps_record} not found (OpenSSL and log4cpp not built by "
                  "scripts/windows-deps): the bill of materials lacks them.")
endif()
set(binaries devicecode.dll:library)
if(TARGET devicecode_cli)
  list(APPEND binaries devicecode.exe:application)
endif()
set(DEVICECODE_SBOM ${PROJECT_BINARY_DIR}/windows-package/sbom.cdx.json)
devicecode_write_sbom(${DEVICECODE_SBOM} BINARIES ${binaries} CONTAINS ${contained})
install(FILES ${DEVICECODE_SBOM} DESTINATION ${CMAKE_INSTALL_DATADIR}/devicecode)

# A parent project that adds this one packages itself.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME devicecode)
set(CPACK_PACKAGE_VENDOR devicecode)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}: a machine's device code")
set(CPACK_SYSTEM_NAME win32)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
# The release's steps after the staging install and after the zip, run by
# cpack; the source folder lets them date the zip by the commit.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows_release_sign.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows_release_zip.cmake)
set(CPACK_DEVICECODE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
