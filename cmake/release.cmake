# The program as a publisher ships it (the release-windows preset, scripts/release):
# small, reproducible, carrying its version resource and manifest; and the same build of
# the end-to-end program, so that the tests run the program as shipped.

option(ORVANE_RELEASE "Build Orvane.exe as shipped: -Os, LTO, unused sections dropped, stripped, reproducible" OFF)
set(ORVANE_PRODUCT_NAME "Orvane" CACHE STRING "Version resource: ProductName")
set(ORVANE_COMPANY_NAME "Orvane Vask" CACHE STRING "Version resource: CompanyName")
set(ORVANE_FILE_DESCRIPTION "Orvane patcher" CACHE STRING "Version resource: FileDescription")
set(ORVANE_LEGAL_COPYRIGHT "Copyright © 2027 Orvane Vask" CACHE STRING "Version resource: LegalCopyright")

# Compiled and linked with the same options: the link is where LTO generates the code.
# The build's own folders are mapped to fixed names, so that no path of this machine
# reaches the program or its symbols (the build folder first: it lies inside the source).
# gcc 12 (mingw) fails with an internal error when std::expected's constructors end up
# in several LTO partitions; one partition avoids that and costs a few seconds here.
add_library(orvane_shipped_options INTERFACE)
set(shipped_flags -Os -g -ffunction-sections -fdata-sections
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
target_compile_options(orvane_shipped_options INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:${shipped_flags}>")
target_link_options(orvane_shipped_options INTERFACE ${shipped_flags} -flto-partition=one
                    -Wl,--gc-sections -Wl,--no-insert-timestamp)

# orvane_shipped(<target>): compile (and link) the target with the shipped options.
function(orvane_shipped target)
  set_property(TARGET ${target} PROPERTY ORVANE_SHIPPED ON)
  set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
  target_link_libraries(${target} PRIVATE orvane_shipped_options)
endfunction()

if(WIN32)
  # Version 1.2.3 as the resource's four numbers, and text safe in the .rc and the XML.
  set(ORVANE_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  string(REPLACE "." "," ORVANE_VERSION_COMMAS "${ORVANE_VERSION_QUAD}")
  foreach(setting PRODUCT_NAME COMPANY_NAME FILE_DESCRIPTION LEGAL_COPYRIGHT)
    string(REPLACE "\"" "\"\"" ORVANE_${setting}_RC "${ORVANE_${setting}}")
    string(REPLACE "&" "&amp;" xml "${ORVANE_${setting}}")
    string(REPLACE "<" "&lt;" xml "${xml}")
    string(REPLACE ">" "&gt;" xml "${xml}")
    set(ORVANE_${setting}_XML "${xml}")
  endforeach()
  # An assembly name allows letters, digits, '.', '-' and '_' only.
  string(REGEX REPLACE "[^A-Za-z0-9.-]" "_" ORVANE_MANIFEST_NAME "${ORVANE_COMPANY_NAME}.${ORVANE_PRODUCT_NAME}")

  set(resources "${CMAKE_BINARY_DIR}/generated/resources")
  set(ORVANE_MANIFEST_FILE "${resources}/Orvane.exe.manifest")
  configure_file("${CMAKE_SOURCE_DIR}/launcher/resources/Orvane.exe.manifest.in" "${ORVANE_MANIFEST_FILE}" @ONLY)
  configure_file("${CMAKE_SOURCE_DIR}/launcher/resources/Orvane.rc.in" "${resources}/Orvane.rc" @ONLY)
  # windres by hand rather than as a source language: the targets' C++ options stay
  # away from it, and one object serves every program of the build folder.
  add_custom_command(OUTPUT "${resources}/Orvane.res.obj"
    COMMAND "${CMAKE_RC_COMPILER}" -O coff -i "${resources}/Orvane.rc" -o "${resources}/Orvane.res.obj"
    DEPENDS "${resources}/Orvane.rc" "${ORVANE_MANIFEST_FILE}"
    COMMENT "Version resource and manifest" VERBATIM)
  add_custom_target(orvane_resources DEPENDS "${resources}/Orvane.res.obj")
  set(ORVANE_RESOURCE_OBJECT "${resources}/Orvane.res.obj")

  # libgcrypt and libgpg-error as the shipped program links them: without their unwind
  # tables (.eh_frame, 91 KB of the program), which only an exception passing through
  # their C code would read, and none can: the program hands them no callback.
  set(ORVANE_SHIPPED_C_LIBRARIES)
  foreach(lib IN ITEMS "${ORVANE_GCRYPT}" "${ORVANE_GPG_ERROR}")
    get_filename_component(name "${lib}" NAME_WE)
    set(out "${CMAKE_BINARY_DIR}/shipped-libraries/${name}.a")
    add_custom_command(OUTPUT "${out}"
      COMMAND "${CMAKE_OBJCOPY}" --enable-deterministic-archives --remove-section=.eh_frame "${lib}" "${out}"
      DEPENDS "${lib}" VERBATIM)
    add_library(orvane_shipped_${name} STATIC IMPORTED)
    set_target_properties(orvane_shipped_${name} PROPERTIES IMPORTED_LOCATION "${out}")
    list(APPEND ORVANE_SHIPPED_C_LIBRARIES orvane_shipped_${name})
    list(APPEND shipped_outputs "${out}")
  endforeach()
  add_custom_target(orvane_shipped_libraries DEPENDS ${shipped_outputs})
endif()

# orvane_program_as_shipped(<target> <shipped>): the version resource and manifest on
# Windows; with <shipped> also the shipped options, and the symbols moved out of the
# program into <program>.debug beside it, which the program names (a debug link), so
# that a crash address from a player can be read (addr2line -e Orvane.exe.debug).
function(orvane_program_as_shipped target shipped)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE "${ORVANE_RESOURCE_OBJECT}")
  add_dependencies(${target} orvane_resources)
  if(shipped)
    orvane_shipped(${target})
    # Before the libraries' own files on the link line, so that these are the ones used.
    target_link_libraries(${target} PRIVATE ${ORVANE_SHIPPED_C_LIBRARIES})
    add_dependencies(${target} orvane_shipped_libraries)
    set(exe "$<TARGET_FILE:${target}>")
    # objcopy writes the time of day into the PE header it rewrites, unless told a time.
    set(objcopy "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0 "${CMAKE_OBJCOPY}")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${objcopy} --only-keep-debug "${exe}" "${exe}.debug"
      COMMAND ${objcopy} --strip-all "--add-gnu-debuglink=${exe}.debug" "${exe}"
      VERBATIM)
  endif()
endfunction()
