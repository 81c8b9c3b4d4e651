# Install layout and the Debian package (`make package`, CPack's DEB generator).
include(GNUInstallDirs)

# The AppStream component id: names the metainfo file.
set(DZ_APP_ID "org.dizevidezo.dizevidezo")

# dz_install_man(<page.N.in>): configures a man page with the project's version, gzips it as
# Debian wants (-n: no time stamp) and installs it into its section.
function(dz_install_man source)
    get_filename_component(page ${source} NAME_WLE)
    string(REGEX MATCH "[0-9]$" section ${page})
    configure_file(${source} ${CMAKE_CURRENT_BINARY_DIR}/${page} @ONLY)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz
        COMMAND gzip -9nkf ${page}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page}
        VERBATIM)
    add_custom_target(man_${page} ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

# The package's documents: the copyright notice and, for a native package, the change log.
set(DZ_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/dizevidezo)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${DZ_DOC_DIR})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(dz_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${DZ_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dizevidezo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Dizevidezo maintainers <maintainers@users.noreply.c-seed-c434b308.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "price-history CSV files from Forexite's daily quote archives")
set(CPACK_PACKAGE_DESCRIPTION "Dizevidezo builds local price-history files from the free daily quote archives
of the Forexite service: 16 currency pairs, silver and gold, from 2001 on, in
timeframes from 1 minute to 1 day, one CSV file per instrument. It downloads
each day's ZIP archive once, keeps it in a cache, and appends the day's lines
to the files. The window's interface is Japanese.

The package holds the window program dizevidezo and the command-line tool
dizevidezo-cli, which runs the same fetch for scripts and cron.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from dpkg-shlibdeps; the SVG plugin (the window's icon) is loaded
# at run time, so no library names it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic")
include(CPack)
