# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr/local   (or DESTDIR=... for a staging root)
#   cpack --config build/CPackConfig.cmake       → quellmark_<version>_<arch>.deb
#
# An installed program keeps its database in the user's data folder
# ($XDG_DATA_HOME/Quellmark, see programFolder()); the portable folder that
# ./run builds keeps it beside the program.
include(GNUInstallDirs)

install(TARGETS quellmark quellmark-db RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/quellmark.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/quellmark.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quellmark)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quellmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quellmark")
set(CPACK_PACKAGE_CONTACT "Quellmark <quellmark@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Farmer household archive of a rural credit cooperative (农户信用档案)")
set(CPACK_PACKAGE_DESCRIPTION "Quellmark keeps the archive of farmer households of a rural credit cooperative:\n\
personal and family data, land, debts, credit assessment and photo, the department\n\
tree, user accounts, backup and restore, and export to Excel workbooks. Chinese\n\
user interface, one SQLite database file.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quellmark)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.com/quellmark")
# The libraries the two programs link (Qt 6 Core/Gui/Widgets/PrintSupport,
# SQLite, libsodium, zlib ...) come from dpkg-shlibdeps; what is
# loaded at run time without being linked is named here: the SVG plugin for
# the icon, Qt's Chinese translation, the Chinese fonts, and libpq (loaded
# when a server is first used, core/db/ServerLibrary).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-translations-l10n, fonts-noto-cjk, libpq5")
# xdg-utils: xdg-open, by which "在电子表格中打开" finds the spreadsheet program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sqlite3, xdg-utils")

include(CPack)
