# Installing the host tools, their manual pages and the DOS stub, and the
# Debian package made of them with CPack.
include(GNUInstallDirs)

install(TARGETS meldix meldix-pack meldix-sfx meldix-list RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(CMAKE_STRIP)
  install(CODE "
    foreach(tool meldix-pack meldix-sfx meldix-list)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${tool}\"
                      RESULT_VARIABLE stripped)
      if(NOT stripped EQUAL 0)
        message(FATAL_ERROR \"cannot strip \${tool}\")
      endif()
    endforeach()")
endif()

# Manual pages go in compressed, as Debian keeps them; -n leaves the time and
# name out of the gzip header, so that the same page gives the same bytes.
set(MELDIX_MAN_PAGES meldix meldix-pack meldix-sfx meldix-list)
set(MELDIX_MAN_PAGES_GZ)
foreach(page ${MELDIX_MAN_PAGES})
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1
    COMMENT "Compressing the manual page ${page}.1")
  list(APPEND MELDIX_MAN_PAGES_GZ ${compressed})
endforeach()
add_custom_target(meldix-man-pages ALL DEPENDS ${MELDIX_MAN_PAGES_GZ})
install(FILES ${MELDIX_MAN_PAGES_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The DOS program itself, for those who make self-extracting files with other
# tools or want to look at it; only when this build makes it.
if(MELDIX_STUB_FROM_DOS)
  install(FILES ${PROJECT_BINARY_DIR}/MELDIX.EXE DESTINATION ${CMAKE_INSTALL_DATADIR}/meldix)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/meldix)

set(MELDIX_PACKAGE_MAINTAINER "MELDIX team <meldix@localhost>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME meldix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the MELDIX team")
set(CPACK_PACKAGE_CONTACT ${MELDIX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting archives for MS-DOS: stub and host tools")
set(CPACK_PACKAGE_DESCRIPTION
    "MELDIX makes self-extracting archives for MS-DOS 2.0 and later: a small DOS program with an archive appended, which extracts, types or tests its members with CRC-16 checks. meldix-pack makes such files from host files, meldix-list reports their layout and checks them, meldix-sfx wraps a bare archive, and meldix runs a self-extracting file on Linux as DOS would.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# build/meldix checks its own read-only segments when it starts, and strip
# rewrites them; so CPack strips nothing, and the install strips the other
# tools alone.
set(CPACK_STRIP_FILES OFF)
include(CPack)

if(MELDIX_TESTS)
  add_test(NAME DebianPackage.InstallsAndRuns
           COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/TestDebianPackage.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                   $<BOOL:${MELDIX_STUB_FROM_DOS}>)
  set_tests_properties(DebianPackage.InstallsAndRuns PROPERTIES TIMEOUT 300)
endif()
