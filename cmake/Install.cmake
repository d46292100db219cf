# `cmake --install` and `cpack -G DEB`. The bundle goes whole to
# <prefix>/lib/corvane/Corvane.app (the Updater swaps it as one folder), its
# programs get launchers in <prefix>/bin, and the desktop's files go under
# <prefix>/share, filled in from the same templates the app uses when it
# registers a copy of itself that was not installed.

set(CORVANE_INSTALL_BUNDLE lib/corvane/Corvane.app)

install(DIRECTORY ${CORVANE_BUNDLE_DIR}/ DESTINATION ${CORVANE_INSTALL_BUNDLE} USE_SOURCE_PERMISSIONS)
# The mark that keeps the Updater from replacing an installed copy: updates
# come from the installation (the package) instead.
file(WRITE ${CMAKE_BINARY_DIR}/install-marker/ManagedInstallation
  "This copy was installed by its package or by cmake --install; it is updated the same way.\n")
install(FILES ${CMAKE_BINARY_DIR}/install-marker/ManagedInstallation DESTINATION ${CORVANE_INSTALL_BUNDLE}/Contents)

# Relative links, so the tree works wherever DESTDIR puts it.
set(_launchers corvane:MacOS/Corvane corvane-share:PlugIns/corvane-share corvane-intents:PlugIns/corvane-intents)
foreach(pair ${_launchers})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 target)
  set(link ${CMAKE_BINARY_DIR}/install-launchers/${name})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-launchers)
  file(CREATE_LINK ../${CORVANE_INSTALL_BUNDLE}/Contents/${target} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION bin)
endforeach()

# The prefix is only known when installing (`cmake --install --prefix`), so
# the files are filled in then, in a folder of each run's own: an install and
# a package made from one build at the same time must not share one.
set(_templates ${CMAKE_SOURCE_DIR}/resources/bundle/desktop)
install(CODE "
  string(RANDOM LENGTH 16 _random)
  string(TIMESTAMP _now \"%s.%f\")
  string(MD5 _run \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}|\${_now}|\${_random}\")
  set(_filled \"${CMAKE_BINARY_DIR}/install-share/run-\${_run}\")
  set(CORVANE_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/corvane\")
  set(CORVANE_TRYEXEC \"\${CMAKE_INSTALL_PREFIX}/bin/corvane\")
  set(CORVANE_SHARE_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/corvane-share\")
  set(CORVANE_INTENTS_BUS_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/corvane-intents\")
  if(CMAKE_INSTALL_PREFIX MATCHES \"[^A-Za-z0-9/._+,:@=-]\")
    message(FATAL_ERROR \"The desktop files cannot name programs under \${CMAKE_INSTALL_PREFIX}: choose a prefix of plain characters\")
  endif()
  foreach(pair
      ${CORVANE_BUNDLE_ID}.desktop:applications
      ${CORVANE_BUNDLE_ID}.Share.desktop:applications
      ${CORVANE_BUNDLE_ID}.Intents.service:dbus-1/services
      ${CORVANE_BUNDLE_ID}.xml:mime/packages)
    string(REPLACE \":\" \";\" pair \${pair})
    list(GET pair 0 name)
    list(GET pair 1 folder)
    configure_file(\"${_templates}/\${name}\" \"\${_filled}/\${folder}/\${name}\" @ONLY)
    file(INSTALL \"\${_filled}/\${folder}/\${name}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/\${folder}\")
  endforeach()
  file(REMOVE_RECURSE \"\${_filled}\")
  if(EXISTS ${CORVANE_BUNDLE_DIR}/Contents/Resources/icons/hicolor)
    file(INSTALL ${CORVANE_BUNDLE_DIR}/Contents/Resources/icons/hicolor DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/icons\")
  endif()
")
configure_file(${CMAKE_SOURCE_DIR}/resources/install/${CORVANE_BUNDLE_ID}.metainfo.xml
  ${CMAKE_BINARY_DIR}/install-share/metainfo/${CORVANE_BUNDLE_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install-share/metainfo/${CORVANE_BUNDLE_ID}.metainfo.xml DESTINATION share/metainfo)

# The Debian package depends on the runtime packages install-deps installs.
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/runtime-packages _runtime REGEX "^[a-z0-9]")
list(JOIN _runtime ", " _depends)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR Halvorn)
set(CPACK_PACKAGE_CONTACT "Halvorn <support@halvorn.at>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Downloads the links you send from your other devices")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_depends}")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
