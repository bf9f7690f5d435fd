# The engine for core launchers: the C interface of include/orvane/engine.h (sdk/) with
# the program's code inside, as libraries that other programs link, and the command over
# it. Targets:
#   orvane_engine         static library (liborvane_engine.a), both targets
#   orvane_engine_shared  orvane_engine.dll (+ import library liborvane_engine.dll.a) on
#                         Windows, liborvane_engine.so on Linux; exports orvane_* alone
#   tool_update           the command orvane-update
orvane_sources(ORVANE_SDK_SOURCES sdk)
set(ORVANE_ENGINE_HEADER_DIR "${CMAKE_SOURCE_DIR}/include")

# orvane_engine_library(<target> <kind> <objects>): the interface over <objects> and
# the build's settings.
function(orvane_engine_library target kind objects)
  add_library(${target} ${kind} ${ORVANE_SDK_SOURCES} $<TARGET_OBJECTS:${objects}> "${ORVANE_SETTINGS_SOURCE}")
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${ORVANE_ENGINE_HEADER_DIR}>"
                             PRIVATE "${CMAKE_SOURCE_DIR}" "${ORVANE_GENERATED}")
  target_compile_definitions(${target} PRIVATE ORVANE_VERSION_TEXT="${PROJECT_VERSION}")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME orvane_engine)
  target_link_libraries(${target} PRIVATE orvane_deps)
endfunction()

# The interface alone, for programs that have the program's code already (the command,
# the tests).
add_library(orvane_sdk OBJECT ${ORVANE_SDK_SOURCES})
target_include_directories(orvane_sdk PUBLIC "$<BUILD_INTERFACE:${ORVANE_ENGINE_HEADER_DIR}>" "${CMAKE_SOURCE_DIR}")
target_compile_definitions(orvane_sdk PRIVATE ORVANE_VERSION_TEXT="${PROJECT_VERSION}")
target_link_libraries(orvane_sdk PUBLIC orvane_deps)

orvane_engine_library(orvane_engine STATIC orvane_common)
# A program that links the archive links what the engine stands on, and the C++
# runtime when its own code is C.
target_link_libraries(orvane_engine INTERFACE orvane_deps)

if(WIN32)
  orvane_engine_library(orvane_engine_shared SHARED orvane_common)
  # One file beside the caller's program that needs only system DLLs: the C++ runtime,
  # winpthreads and libgcrypt inside it, as in Orvane.exe.
  target_link_options(orvane_engine_shared PRIVATE -static)
  set_target_properties(orvane_engine_shared PROPERTIES PREFIX "")
else()
  orvane_common_objects(orvane_common_pic FALSE)
  set_target_properties(orvane_common_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
  orvane_engine_library(orvane_engine_shared SHARED orvane_common_pic)
  set_target_properties(orvane_engine_shared PROPERTIES POSITION_INDEPENDENT_CODE ON
                        LINK_DEPENDS "${CMAKE_SOURCE_DIR}/sdk/exports.map")
  target_link_options(orvane_engine_shared PRIVATE "-Wl,--version-script=${CMAKE_SOURCE_DIR}/sdk/exports.map"
                      -Wl,--no-undefined)
endif()
target_compile_definitions(orvane_engine_shared PRIVATE ORVANE_BUILDING_DLL)

# The command: the interface's functions over the program's code.
orvane_sources(ORVANE_UPDATE_ENTRY tools/update)
if(WIN32)
  add_executable(tool_update WIN32 "${CMAKE_SOURCE_DIR}/tools/update.cpp" ${ORVANE_UPDATE_ENTRY})
  target_link_options(tool_update PRIVATE -municode)
else()
  add_executable(tool_update "${CMAKE_SOURCE_DIR}/tools/update.cpp" ${ORVANE_UPDATE_ENTRY})
endif()
set_target_properties(tool_update PROPERTIES OUTPUT_NAME orvane-update)
target_link_libraries(tool_update PRIVATE orvane_sdk orvane_core)

# Installed as a component of its own (cmake --install --component engine): the
# libraries in lib/ (the DLL in bin/), the header in include/orvane/, the command in bin/.
set_target_properties(orvane_engine PROPERTIES PUBLIC_HEADER "${ORVANE_ENGINE_HEADER_DIR}/orvane/engine.h")
orvane_install(engine orvane_engine orvane_engine_shared tool_update)
