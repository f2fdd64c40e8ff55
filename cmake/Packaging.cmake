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
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/quellmark-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quellmark.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.example.quellmark.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quellmark)

# Made at build: the changelog compressed as Debian keeps it, and the manual
# pages, whose command list comes from quellmark-db's own --help.
set(quellmark_generated ${CMAKE_BINARY_DIR}/packaging)
add_custom_command(
  OUTPUT ${quellmark_generated}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${quellmark_generated}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${quellmark_generated}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_command(
  OUTPUT ${quellmark_generated}/man/quellmark.1.gz ${quellmark_generated}/man/quellmark-db.1.gz
  COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/man/make-man.sh ${PROJECT_VERSION} ${quellmark_generated}/man $<TARGET_FILE:quellmark-db>
  DEPENDS quellmark-db ${CMAKE_SOURCE_DIR}/packaging/man/make-man.sh ${CMAKE_SOURCE_DIR}/packaging/man/quellmark.1.in
          ${CMAKE_SOURCE_DIR}/packaging/man/quellmark-db.1.in ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(quellmark_package_files ALL DEPENDS ${quellmark_generated}/changelog.gz
                  ${quellmark_generated}/man/quellmark.1.gz ${quellmark_generated}/man/quellmark-db.1.gz)
install(FILES ${quellmark_generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quellmark)
install(FILES ${quellmark_generated}/man/quellmark.1.gz ${quellmark_generated}/man/quellmark-db.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quellmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quellmark")
set(CPACK_PACKAGE_CONTACT "Quellmark <quellmark@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Farmer household archive of a rural credit cooperative (农户信用档案)")
# Debian wants the description's lines shorter than 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "Quellmark keeps the archive of farmer households of a rural credit\n\
cooperative: personal and family data, land, debts, credit assessment and\n\
photo, the department tree, user accounts, backup and restore, export to\n\
Excel workbooks and import of spreadsheets. Chinese user interface; one\n\
SQLite database file, or a PostgreSQL server shared by every branch.")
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
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-translations-l10n, fonts-noto-cjk, fonts-droid-fallback, libpq5, libzstd1")
# xdg-utils: xdg-open, by which "在电子表格中打开" finds the spreadsheet program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sqlite3, xdg-utils")

include(CPack)
