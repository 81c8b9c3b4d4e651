# Install layout; debian/ makes the Debian package from it (`make package`).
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
