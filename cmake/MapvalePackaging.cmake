# Installation and packaging of the application (the stand-in services, tests and
# benchmarks are not installed).
#
#   cmake --install build --prefix /usr     the files below
#   (cd build && cpack -G DEB)              a Debian package of them
#
# Distribution builds also pass -DMAPVALE_AUTOMATIC_UPDATE_CHECK=OFF.

# The desktop entry and the application icon in the sizes of the icon theme.
install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/${MAPVALE_DESKTOP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/icons/hicolor
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_SOURCE_DIR}/resources/images/svg/appIcon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${MAPVALE_DESKTOP_ID}.svg)
# What software centres show (AppStream), under the desktop entry's id.
install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/${MAPVALE_DESKTOP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/mapvale.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The licence, where Debian and most distributions look for it.
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${MAPVALE_DESKTOP_ID}
    RENAME copyright)

set(CPACK_PACKAGE_NAME ${MAPVALE_DESKTOP_ID})
set(CPACK_PACKAGE_VENDOR "Brantor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Lake charts from the chart store onto a chartplotter's memory card")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillfin Mapvale is the desktop companion of Quillfin chartplotters. Owners sign in to \
their chart store account, pick their plotter, tick the lake charts they bought and have \
them written onto the plotter's memory card. Distributors upload product folders and \
create products in the store.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://store.quillfin.example/")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "${MAPVALE_DESKTOP_ID}-${PROJECT_VERSION}")
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brantor <support@quillfin.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_LICENSE "proprietary")
# The library dependencies, as dpkg-shlibdeps finds them in the executable.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The remembered password needs a Secret Service provider.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager | keepassxc")

include(CPack)
