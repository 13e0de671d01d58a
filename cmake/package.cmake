# Installing (`cmake --install`) and the Debian package (`make deb`, CPack):
# the programs, and their manual pages compressed as Debian keeps them.
include(GNUInstallDirs)

install(TARGETS diskset-install cardset winprobe treedel diskpack
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: docs/man/NAME.SECTION, installed as manSECTION/NAME.SECTION.gz.
file(GLOB DISKSET_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.[1-8])
set(DISKSET_MAN_GZ)
foreach(page ${DISKSET_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section ${name})
  set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9n -c ${page} > ${gz}
    DEPENDS ${page} VERBATIM)
  list(APPEND DISKSET_MAN_GZ ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${DISKSET_MAN_GZ})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME diskset)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "diskset developers <diskset@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "installer engine and tools of a PC sound-card disk set, on a virtual DOS machine")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "diskset-install runs a product's installation script (INSTALL.DAT) from\n"
    "its distribution disks, given as folders or floppy images; cardset,\n"
    "winprobe and treedel are the disk set's tools; diskpack builds disk sets.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libncursesw6 (>= 6.4), libtinfo6 (>= 6.4), libtomlplusplus3 (>= 3.3), libpng16-16 (>= 1.6), zlib1g, mtools, dosfstools")
# The console font of the screen pictures (--screenshot).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "console-setup-linux")
set(CPACK_STRIP_FILES ON)
include(CPack)
