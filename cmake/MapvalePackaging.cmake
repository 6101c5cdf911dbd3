# Installation and packaging of the application (the stand-in services, tests and
# benchmarks are not installed).
#
#   cmake --install build --prefix /usr     the files below
#   (cd build && cpack -G DEB)              a Debian package of them
#
# Distribution builds also pass -DMAPVALE_AUTOMATIC_UPDATE_CHECK=OFF. The package
# passes lintian without an error or a warning (PackageTest checks it).

set(_desktop ${CMAKE_SOURCE_DIR}/resources/desktop)
set(_package ${CMAKE_SOURCE_DIR}/resources/package)
set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/${MAPVALE_PACKAGE_NAME})

# The desktop entry and the application icon in the sizes of the icon theme, all
# named by the application's id.
install(FILES ${_desktop}/${MAPVALE_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/icons/hicolor
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_SOURCE_DIR}/resources/images/svg/appIcon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${MAPVALE_APP_ID}.svg)
# What software centres show (AppStream), under the same id.
install(FILES ${_desktop}/${MAPVALE_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page and the changelog go compressed, as Debian's policy wants them
# (gzip -9, without a name or time stamp, so that the bytes depend on the text only).
set(_compressed)
foreach(_source IN ITEMS ${_desktop}/mapvale.1 ${_package}/changelog)
    get_filename_component(_name ${_source} NAME)
    set(_output ${CMAKE_BINARY_DIR}/package/${_name}.gz)
    add_custom_command(OUTPUT ${_output}
        COMMAND ${CMAKE_COMMAND} -E copy ${_source} ${CMAKE_BINARY_DIR}/package/${_name}
        COMMAND gzip -9 -n -f ${CMAKE_BINARY_DIR}/package/${_name}
        DEPENDS ${_source}
        COMMENT "Compressing ${_name}"
        VERBATIM)
    list(APPEND _compressed ${_output})
endforeach()
add_custom_target(mapvale_package_docs ALL DEPENDS ${_compressed})
install(FILES ${CMAKE_BINARY_DIR}/package/mapvale.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${_docdir})

# The licence, where Debian and most distributions look for it, in the
# machine-readable copyright format: LICENSE is its licence text. The libraries the
# application links come with their own packages and copyright files.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _licence)
string(STRIP "${_licence}" _licence)
# Continuation lines start with a space; an empty line is a space and a full stop.
string(REGEX REPLACE "\n\n" "\n.\n" _licence "${_licence}")
string(REGEX REPLACE "\n" "\n " _licence "${_licence}")
file(WRITE ${CMAKE_BINARY_DIR}/package/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quillfin Mapvale
Upstream-Contact: Brantor <support@quillfin.example>
Source: https://store.quillfin.example/
Comment: The libraries the application links are not part of this package; on a
 Debian system their licences are in /usr/share/doc/<library package>/copyright,
 the LGPL-3 of Qt in /usr/share/common-licenses/LGPL-3.

Files: *
Copyright: 2026 Brantor
License: LicenseRef-Brantor-proprietary
 ${_licence}
")
install(FILES ${CMAKE_BINARY_DIR}/package/copyright DESTINATION ${_docdir})

set(CPACK_PACKAGE_NAME ${MAPVALE_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Brantor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Lake charts from the chart store onto a chartplotter's memory card")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://store.quillfin.example/")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "${MAPVALE_PACKAGE_NAME}-${PROJECT_VERSION}")
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brantor <support@quillfin.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The extended description, in lines of at most 80 characters (CPack puts the
# summary above it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillfin Mapvale is the desktop companion of Quillfin chartplotters. Owners
sign in to their chart store account, pick their plotter, tick the lake charts
they bought and have them written onto the plotter's memory card. Distributors
upload product folders and create products in the store.")
# The library dependencies, as dpkg-shlibdeps finds them in the executable.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The remembered password needs a Secret Service provider.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager | keepassxc")

include(CPack)
