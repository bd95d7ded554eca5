# The bill of materials of what this build ships, as a CycloneDX 1.6 JSON
# document: the project, its binaries and what each of them contains. It is
# written from what the build itself uses, so it cannot drift from it: the
# versions and source hashes scripts/windows-deps recorded beside the
# libraries it built, and the Debian packages that hold the libraries the
# compiler and linker take (dpkg-query, when CMake configures).

# JSON text of a string value.
function(devicecode_json_string var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()

# devicecode_debian_package(VAR FILE): the Debian package holding FILE (a
# path, or a library name the compiler resolves); sets VAR (the package),
# VAR_VERSION and VAR_UPSTREAM (the version without its Debian revision).
function(devicecode_debian_package var file)
  if(NOT IS_ABSOLUTE "${file}")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
      OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  file(REAL_PATH "${file}" file)
  execute_process(COMMAND dpkg-query -S "${file}" OUTPUT_VARIABLE owner ERROR_QUIET
    RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(WARNING "devicecode: no Debian package holds ${file}: the bill of materials lacks its version")
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  # "package[:arch]: path": the architecture picks one of several installed.
  string(REGEX MATCH "^([^:, ]+)(:[^:, ]+)?" owner "${owner}")
  set(package ${CMAKE_MATCH_1})
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${owner}
    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^[0-9]+:" "" upstream "${version}")
  string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
  set(${var} ${package} PARENT_SCOPE)
  set(${var}_VERSION ${version} PARENT_SCOPE)
  set(${var}_UPSTREAM ${upstream} PARENT_SCOPE)
endfunction()

# devicecode_sbom_component(VAR REF NAME VERSION LICENCE PURL [key=value...])
# appends a component's JSON to the list VAR. LICENCE is an SPDX expression;
# the pairs are its properties, "source=FILE|SHA256|URL" its source archives.
function(devicecode_sbom_component var ref name version licence purl)
  foreach(field ref name version licence purl)
    devicecode_json_string(${field} "${${field}}")
  endforeach()
  set(json "{\"type\":\"library\",\"bom-ref\":${ref},\"name\":${name},\"version\":${version},")
  string(APPEND json "\"licenses\":[{\"expression\":${licence}}],\"purl\":${purl}")
  set(properties "")
  set(sources "")
  foreach(pair ${ARGN})
    string(REGEX MATCH "^([^=]+)=(.*)$" pair "${pair}")
    if(CMAKE_MATCH_1 STREQUAL "source")
      string(REPLACE "|" ";" source "${CMAKE_MATCH_2}")
      list(GET source 0 file)
      list(GET source 1 hash)
      list(GET source 2 url)
      devicecode_json_string(url "${url}")
      devicecode_json_string(comment "source archive ${file}")
      list(APPEND sources "{\"type\":\"source-distribution\",\"url\":${url},\"comment\":${comment},\"hashes\":[{\"alg\":\"SHA-256\",\"content\":\"${hash}\"}]}")
    else()
      devicecode_json_string(key "devicecode:${CMAKE_MATCH_1}")
      devicecode_json_string(value "${CMAKE_MATCH_2}")
      list(APPEND properties "{\"name\":${key},\"value\":${value}}")
    endif()
  endforeach()
  if(sources)
    list(JOIN sources "," sources)
    string(APPEND json ",\"externalReferences\":[${sources}]")
  endif()
  if(properties)
    list(JOIN properties "," properties)
    string(APPEND json ",\"properties\":[${properties}]")
  endif()
  string(APPEND json "}")
  set(list ${${var}})
  list(APPEND list "${json}")
  set(${var} "${list}" PARENT_SCOPE)
endfunction()

# Rewrites FILE only when its content changes, so that what depends on it is
# not rebuilt by every configure.
function(devicecode_write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()

# devicecode_sbom_debian_libraries(VAR LINKAGE "NAME|FILE|LICENCE"...):
# appends to VAR a component for each library FILE (a path, or a name the
# compiler resolves), at the version of the Debian package holding it, its
# ref NAME; sets VAR_REFS to those refs and NAME_package, NAME_package_VERSION.
function(devicecode_sbom_debian_libraries var linkage)
  set(list ${${var}})
  set(refs "")
  foreach(entry ${ARGN})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 file)
    list(GET entry 2 licence)
    devicecode_debian_package(package ${file})
    if(package)
      devicecode_purl_version(purl_version "${package_VERSION}")
      devicecode_sbom_component(list ${name} ${name} "${package_UPSTREAM}" "${licence}"
        "pkg:deb/debian/${package}@${purl_version}" linkage=${linkage}
        "debian-package=${package}" "debian-version=${package_VERSION}")
      list(APPEND refs ${name})
      set(${name}_package ${package} PARENT_SCOPE)
      set(${name}_package_VERSION ${package_VERSION} PARENT_SCOPE)
    endif()
  endforeach()
  set(${var} "${list}" PARENT_SCOPE)
  set(${var}_REFS "${refs}" PARENT_SCOPE)
endfunction()

# A package URL's version: "+" is not allowed unencoded.
function(devicecode_purl_version var version)
  string(REPLACE "+" "%2B" version "${version}")
  set(${var} "${version}" PARENT_SCOPE)
endfunction()

# devicecode_write_sbom(OUTPUT BINARY... [CONTAINS component-json...]
#   [DEPENDS_ON ref...] [EXTRA component-json...]): the document, with the
# project as its subject and each binary as a component (NAME:TYPE), holding
# the CONTAINS components (statically linked), depending on DEPENDS_ON refs,
# besides the EXTRA components.
function(devicecode_write_sbom output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "BINARIES;CONTAINS;DEPENDS_ON;EXTRA")
  devicecode_json_string(description "${PROJECT_DESCRIPTION}")
  set(licence "{\"license\":{\"id\":\"MIT\"}}")
  set(project "{\"type\":\"library\",\"bom-ref\":\"${PROJECT_NAME}\",\"name\":\"${PROJECT_NAME}\",")
  string(APPEND project "\"version\":\"${PROJECT_VERSION}\",\"description\":${description},")
  string(APPEND project "\"licenses\":[${licence}],\"purl\":\"pkg:generic/${PROJECT_NAME}@${PROJECT_VERSION}\"}")

  set(components "")
  set(binary_refs "")
  foreach(binary ${arg_BINARIES})
    string(REPLACE ":" ";" binary "${binary}")
    list(GET binary 0 name)
    list(GET binary 1 type)
    # Refs apart from the project's and the packages': a binary may bear
    # the project's name. A contained component's ref is unique per binary.
    set(ref "binary:${name}")
    list(APPEND binary_refs "\"${ref}\"")
    string(REPLACE "\"bom-ref\":\"" "\"bom-ref\":\"${ref}/" contained "${arg_CONTAINS}")
    list(JOIN contained "," contained)
    set(json "{\"type\":\"${type}\",\"bom-ref\":\"${ref}\",\"name\":\"${name}\",")
    string(APPEND json "\"version\":\"${PROJECT_VERSION}\",\"licenses\":[${licence}]")
    if(contained)
      string(APPEND json ",\"components\":[${contained}]")
    endif()
    list(APPEND components "${json}}")
  endforeach()
  list(APPEND components ${arg_EXTRA})
  list(JOIN components "," components)

  set(dependencies "")
  if(arg_DEPENDS_ON)
    list(TRANSFORM arg_DEPENDS_ON PREPEND "\"")
    list(TRANSFORM arg_DEPENDS_ON APPEND "\"")
    list(JOIN arg_DEPENDS_ON "," depends_on)
    foreach(ref ${binary_refs})
      list(APPEND dependencies "{\"ref\":${ref},\"dependsOn\":[${depends_on}]}")
    endforeach()
  endif()
  list(JOIN binary_refs "," binary_refs)
  list(APPEND dependencies "{\"ref\":\"${PROJECT_NAME}\",\"dependsOn\":[${binary_refs}]}")
  list(JOIN dependencies "," dependencies)

  set(body "\"metadata\":{\"component\":${project}},\"components\":[${components}],\"dependencies\":[${dependencies}]")
  # The serial number names this content, so the same build gives the same document.
  string(UUID serial NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8 NAME "${body}" TYPE SHA1)
  set(json "{\"bomFormat\":\"CycloneDX\",\"specVersion\":\"1.6\",\"serialNumber\":\"urn:uuid:${serial}\",\"version\":1,${body}}")
  # Checked and laid out on lines by CMake's JSON reader.
  string(JSON json SET "${json}" version 1)
  devicecode_write_if_changed(${output} "${json}\n")
endfunction()
