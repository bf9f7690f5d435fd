# The Debian package of the publisher's tools (`cpack -G DEB` in a Linux build folder):
# orvane-feed_<version>_<arch>.deb, the component "feed". Its dependencies are the
# libraries the programs link (read from the programs by dpkg-shlibdeps: OpenSSL,
# libcurl, libgcrypt, the C++ runtime) and rclone, which `upload`, `list` and `pull`
# of a remote run.
if(WIN32)
  return()
endif()
set(ORVANE_PACKAGE_CONTACT "${ORVANE_COMPANY_NAME}" CACHE STRING "Debian package: Maintainer")

# The package carries the notices of what is compiled into the tools.
file(CONFIGURE OUTPUT "${ORVANE_GENERATED}/third-party-notices.txt" CONTENT "@ORVANE_NOTICES_TEXT@" @ONLY)
install(FILES "${ORVANE_GENERATED}/third-party-notices.txt" COMPONENT feed
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-feed")

set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ORVANE_PACKAGE_CONTACT}")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Another package (the engine's library, its header and command) adds its component here.
set(CPACK_COMPONENTS_ALL feed)
set(CPACK_DEBIAN_FEED_PACKAGE_NAME orvane-feed)
set(CPACK_DEBIAN_FEED_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_FEED_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FEED_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FEED_PACKAGE_DEPENDS rclone)
string(CONCAT CPACK_COMPONENT_FEED_DESCRIPTION
    "publisher's tool of the Orvane release feed\n"
    "orvane-feed makes a signing key, publishes a game folder as a signed release,\n"
    "checks a feed the way the players' program reads it, and uploads, pulls and\n"
    "lists a feed on any rclone remote; orvane-feed-release does it all from a CI\n"
    "job. orvane-notices prints the third-party notices of a build.")
include(CPack)
