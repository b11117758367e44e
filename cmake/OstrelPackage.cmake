# What a Debian package of Ostrel holds, and how CPack makes it (cpack -G DEB in the build folder, or
# scripts/package).
set(OSTREL_PACKAGE_PUBLISHER_KEY "" CACHE FILEPATH
    "PEM file of the publisher's public key that the package installs as /etc/ostrel/publisher_key.pem")

# ostrel-debug-write is a test helper: it stays in the build tree.
install(TARGETS ostrel ostrelctl ostrel-report ostrel-update-server RUNTIME DESTINATION bin)
install(FILES packaging/bash-completion/ostrelctl DESTINATION share/bash-completion/completions)
install(TARGETS ostrel_hwinfo LIBRARY DESTINATION ${OSTREL_INSTALL_LIBDIR}/ostrel)
install(FILES demo/tools/fw_update_tools_map.xml DESTINATION ${OSTREL_INSTALL_DATADIR}/ostrel)
# One active rule, for the user at the seat; the group rule gives every member of plugdev every camera, so it
# is an example to enable by hand.
install(FILES packaging/udev/70-velmora-usb3.rules DESTINATION lib/udev/rules.d)
install(FILES packaging/examples/70-velmora-usb3-group.rules packaging/examples/README.udev
        DESTINATION ${OSTREL_INSTALL_DATADIR}/doc/ostrel/examples)
install(FILES docs/ostrelctl.schema.json DESTINATION ${OSTREL_INSTALL_DATADIR}/ostrel)
# The camera watch: a service and its timer, neither enabled on install (see the README's Fleets).
install(FILES packaging/systemd/ostrel-watch.service packaging/systemd/ostrel-watch.timer
        DESTINATION lib/systemd/system)
install(PROGRAMS packaging/systemd/ostrel-watch DESTINATION libexec/ostrel)
install(FILES packaging/systemd/ostrel.sysusers DESTINATION lib/sysusers.d RENAME ostrel.conf)
install(FILES packaging/systemd/ostrel.tmpfiles DESTINATION lib/tmpfiles.d RENAME ostrel.conf)
install(FILES packaging/ostrel.desktop DESTINATION ${OSTREL_INSTALL_DATADIR}/applications)
install(FILES src/ui/icons/ostrel.svg DESTINATION ${OSTREL_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_BINARY_DIR}/packaging/com.velmora.Ostrel.metainfo.xml DESTINATION ${OSTREL_INSTALL_DATADIR}/metainfo)
install(FILES packaging/debian/copyright DESTINATION ${OSTREL_INSTALL_DATADIR}/doc/ostrel)
if(OSTREL_PACKAGE_PUBLISHER_KEY)
  install(FILES ${OSTREL_PACKAGE_PUBLISHER_KEY} DESTINATION /etc/ostrel RENAME publisher_key.pem)
  set(OSTREL_CONFFILES "/etc/ostrel/publisher_key.pem\n")
endif()

# Debian wants the manual page and the changelog compressed, without time stamps.
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
set(manual_pages ostrel ostrelctl ostrel-report ostrel-update-server)
set(manual_outputs)
# The pages and the AppStream metadata name the project's version (@PROJECT_VERSION@ in their sources).
configure_file(packaging/com.velmora.Ostrel.metainfo.xml ${packaging_out}/com.velmora.Ostrel.metainfo.xml @ONLY)
foreach(page ${manual_pages})
  configure_file(packaging/${page}.1 ${packaging_out}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${packaging_out}/${page}.1.gz
                     COMMAND gzip -9nc ${packaging_out}/${page}.1 > ${packaging_out}/${page}.1.gz
                     DEPENDS ${packaging_out}/${page}.1 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} VERBATIM)
  list(APPEND manual_outputs ${packaging_out}/${page}.1.gz)
  install(FILES ${packaging_out}/${page}.1.gz DESTINATION share/man/man1)
endforeach()
add_custom_command(OUTPUT ${packaging_out}/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}
                   COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/debian/changelog > ${packaging_out}/changelog.gz
                   DEPENDS packaging/debian/changelog WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} VERBATIM)
# The icon as the hicolor theme's bitmaps too, for menus that do not draw SVG.
set(icon_outputs)
foreach(size 16 32 48 64 128 256)
  set(png ${packaging_out}/icons/${size}x${size}/ostrel.png)
  add_custom_command(OUTPUT ${png}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${size}x${size}
                     COMMAND rsvg-convert -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/src/ui/icons/ostrel.svg
                     DEPENDS src/ui/icons/ostrel.svg WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} VERBATIM)
  list(APPEND icon_outputs ${png})
  install(FILES ${png} DESTINATION ${OSTREL_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(ostrel_package_docs ALL DEPENDS ${manual_outputs} ${packaging_out}/changelog.gz ${icon_outputs})
install(FILES ${packaging_out}/changelog.gz DESTINATION ${OSTREL_INSTALL_DATADIR}/doc/ostrel)

file(WRITE ${packaging_out}/conffiles "${OSTREL_CONFFILES}")
set(control_extra ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
if(OSTREL_CONFFILES)
  list(APPEND control_extra ${packaging_out}/conffiles)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel for Velmora industrial cameras")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Ostrel lists the Velmora USB3 and PCI Express cameras of a PC and their\n"
    "properties, diagnoses the PC and each camera's connection, explains every\n"
    "finding with solution steps, saves an XML diagnostic report, updates and\n"
    "repairs camera firmware, and runs unattended from the command line.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora <support@velmora.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.velmora.com/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${control_extra})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
