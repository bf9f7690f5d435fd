# Builds the notices text of this target from launcher/notices/<component>.txt, one file
# for each outside component linked into it (ORVANE_COMPONENTS). Each file holds the
# component's name line, its rights-holder or licence-statement line, then the licence.
set(ORVANE_NOTICES_TEXT "Orvane patcher third-party notices\n\n")
set(first TRUE)
foreach(component IN LISTS ORVANE_COMPONENTS)
  set(path "${CMAKE_SOURCE_DIR}/launcher/notices/${component}.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  file(READ "${path}" section)
  # Exactly one line feed at the end, also for a file saved without one.
  string(REGEX REPLACE "\n+$" "" section "${section}")
  string(APPEND section "\n")
  if(NOT first)
    string(APPEND ORVANE_NOTICES_TEXT "\n\n")
  endif()
  set(first FALSE)
  string(APPEND ORVANE_NOTICES_TEXT "${section}")
endforeach()
string(FIND "${ORVANE_NOTICES_TEXT}" ")orvane_notices\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "a notices file contains the raw-string delimiter")
endif()
file(CONFIGURE OUTPUT "${ORVANE_GENERATED}/notices_text.cpp" CONTENT
"// Generated from launcher/notices/; do not edit.
#include \"launcher/player_starter.h\"

namespace orvane {
std::string_view noticesText() {
  static constexpr char text[] = R\"orvane_notices(@ORVANE_NOTICES_TEXT@)orvane_notices\";
  return {text, sizeof text - 1};
}
}  // namespace orvane
" @ONLY)
