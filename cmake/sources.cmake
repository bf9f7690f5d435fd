# Collects the .cpp files of the given folders for this target: a file ending in
# _windows.cpp or _posix.cpp is taken only for its own platform.
function(orvane_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND result ${found})
  endforeach()
  list(FILTER result EXCLUDE REGEX "_${ORVANE_OTHER_PLATFORM}\\.cpp$")
  list(SORT result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()
