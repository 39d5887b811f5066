# The program installed for a Linux desktop (`cmake --install`): the program and the allocator
# library it starts with, a desktop entry, hicolor icons drawn from the window icon and the
# AppStream metainfo; and its Debian package (`cpack -G DEB` in the build folder).
if(NOT TARGET kestrelink)
  return()
endif()
include(GNUInstallDirs)

# The version and identifier are the program's own, read from its configuration.
file(STRINGS ${PROJECT_SOURCE_DIR}/app/config.hpp version_line REGEX "version_text = \"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" KESTRELINK_VERSION "${version_line}")
file(STRINGS ${PROJECT_SOURCE_DIR}/app/config.hpp id_line REGEX "identifier = \"")
string(REGEX REPLACE ".*\"([a-z.]+)\".*" "\\1" KESTRELINK_APP_ID "${id_line}")

set(private_libdir ${CMAKE_INSTALL_LIBDIR}/kestrelink)
set_target_properties(kestrelink PROPERTIES INSTALL_RPATH "$ORIGIN/../${private_libdir}")
install(TARGETS kestrelink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kestrelink_allocator LIBRARY DESTINATION ${private_libdir})

set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/app.desktop.in
  ${packaging_out}/${KESTRELINK_APP_ID}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/app.metainfo.xml.in
  ${packaging_out}/${KESTRELINK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${packaging_out}/${KESTRELINK_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_out}/${KESTRELINK_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(icon_files)
foreach(scale 1 2 4 8)
  math(EXPR side "32 * ${scale}")
  set(icon ${packaging_out}/icons/${side}x${side}/${KESTRELINK_APP_ID}.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${side}x${side}
    COMMAND kestrelink_icon_png ${icon} ${scale}
    DEPENDS kestrelink_icon_png
    COMMENT "Drawing the ${side}x${side} desktop icon"
    VERBATIM)
  list(APPEND icon_files ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps)
endforeach()
add_custom_target(kestrelink_desktop_icons ALL DEPENDS ${icon_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrelink)
set(CPACK_PACKAGE_VERSION ${KESTRELINK_VERSION})
set(CPACK_PACKAGE_VENDOR Kestrelink)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Connects train-simulator control hardware to train simulators")
set(CPACK_PACKAGE_DESCRIPTION
  "Kestrelink reads a RailDriver desk controller and joysticks, maps their levers and buttons through controller profiles and drives Train Sim World, Train Simulator Classic, Open Rails, Run 8 and other games.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrelink developers")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The libraries the program links to, found by dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/app)
# SDL2, which the program loads on first use and so does not link.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0")
# The desktop's menu and icon caches learn of the entry from the triggers of Debian's
# desktop-file-utils and hicolor-icon-theme; WebKit decodes the sounds (WAV, MP3) with
# GStreamer's good plugins.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme, gstreamer1.0-plugins-good")
include(CPack)
