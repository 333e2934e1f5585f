# What `cmake --install` puts in place (the program, its desktop entry with a Capture
# action, its icon in the hicolor theme, its D-Bus service file) and the Debian package
# CPack builds from the same rules. Included from host/CMakeLists.txt after the
# `zenlark` target.
include(GNUInstallDirs)
# Installing and packaging take what was built (`make install` and `make package` build
# first); CPack must not build every test and benchmark on its way.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(TOLVA_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(TOLVA_APP_ICON_SVG "${CMAKE_CURRENT_LIST_DIR}/../assets/icons/logo.svg")
set(TOLVA_APP_ICON_SIZES 16 22 24 32 48 64 128 256 512)

# First, so a prefix the launch entries cannot name stops the install before any file is copied.
install(CODE "
  set(TOLVA_ENTRY_TEMPLATES \"${TOLVA_PACKAGING_DIR}\")
  set(TOLVA_ENTRY_STAGING \"${CMAKE_CURRENT_BINARY_DIR}/launch-entries\")
  set(TOLVA_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TOLVA_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  include(\"${TOLVA_PACKAGING_DIR}/write_launch_entries.cmake\")
")

# The theme's PNG sizes are drawn from the app's SVG icon at build time, by the same
# code that gives the windows their icon.
add_executable(render_icon tools/render_icon.cpp)
target_compile_options(render_icon PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(render_icon PRIVATE tolva_platform_linux)

set(_tolva_icon_pngs)
foreach(size IN LISTS TOLVA_APP_ICON_SIZES)
  set(_dir "${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps")
  set(_png "${_dir}/com.tolva.app.png")
  add_custom_command(
    OUTPUT "${_png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_dir}"
    COMMAND render_icon "${TOLVA_APP_ICON_SVG}" ${size} "${_png}"
    DEPENDS render_icon "${TOLVA_APP_ICON_SVG}"
    COMMENT "Drawing the ${size}x${size} app icon"
    VERBATIM)
  list(APPEND _tolva_icon_pngs "${_png}")
  install(FILES "${_png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
add_custom_target(app_icons ALL DEPENDS ${_tolva_icon_pngs})

install(TARGETS zenlark RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${TOLVA_APP_ICON_SVG}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME com.tolva.app.svg)

# ---- Debian package (make package) ------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zenlark)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Zenlark")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop assistant that answers questions about what is on your screen")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A shortcut, the tray icon or the launcher's Capture action freezes the screen;\n\
drag a rectangle and ask about it, or pick a ready-made action (summarize,\n\
translate, extract, research). Answers come from Anthropic's API, with your own\n\
key or a Zenlark account.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zenlark maintainers <maintainers@zenlark.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the linked libraries: the SVG loader draws the window and tray icons, and the
# launcher's Capture action runs `gapplication`.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "librsvg2-common, libglib2.0-bin")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, gnome-keyring | kwalletmanager")
# Install with DESTDIR and /usr as the prefix, so the desktop entry and the service file
# name /usr/bin/zenlark, not the staging folder (CPack's default) or /usr/local.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
