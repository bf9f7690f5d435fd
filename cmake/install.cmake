# Where `cmake --install` puts what a build makes: the usual places (GNUInstallDirs).
# Each target's rule stands next to the target, in a component that says which
# package takes it (cmake/package.cmake): the publisher's tools are "feed".
include(GNUInstallDirs)

# orvane_install(<component> <target>...): programs in bin/, libraries in lib/, a
# library's public header (its PUBLIC_HEADER property) in include/orvane/.
function(orvane_install component)
  install(TARGETS ${ARGN} COMPONENT ${component}
          RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
          LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
          ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
          PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/orvane")
endfunction()
