# Installing (`cmake --install`) and the Debian package (`make deb`, CPack):
# the programs, their manual pages compressed as Debian keeps them, and the
# package's documents (copyright, changelog, README, the script guide and
# the demo product as an example).
include(GNUInstallDirs)

# Who answers for the package: its Maintainer field, the changelog's
# signature and the copyright file's contact.
set(DISKSET_MAINTAINER "diskset developers <developers@diskset.org>"
    CACHE STRING "The Debian package's maintainer (name <address>)")

# The installer and diskpack are commands; the DOS tools are run by the
# installer (and by hand, from their folder) and so stay out of the PATH.
install(TARGETS diskset-install diskpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS cardset winprobe treedel RUNTIME DESTINATION ${DISKSET_TOOL_INSTALL_DIR})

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

# /usr/share/doc/diskset: the copyright file in Debian's machine-readable
# form, the changelog compressed, the guides, and the demo under examples.
set(DISKSET_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/diskset)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/doc/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
              ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/script-guide.md
        DESTINATION ${DISKSET_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/demo DESTINATION ${DISKSET_DOC_DIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME diskset)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME diskset)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DISKSET_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "installer engine and tools of a PC sound-card disk set, on a virtual DOS machine")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "diskset-install runs a product's installation script (INSTALL.DAT) from\n"
    "its distribution disks, given as folders or floppy images; cardset,\n"
    "winprobe and treedel are the disk set's tools; diskpack builds disk sets.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libncursesw6 (>= 6.4), libtinfo6 (>= 6.4), libpng16-16 (>= 1.6), zlib1g, mtools, dosfstools")
# The console font of the screen pictures (--screenshot).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "console-setup-linux")
set(CPACK_STRIP_FILES ON)
include(CPack)
