# Installing the host tools, their manual pages and the DOS stub, and the
# Debian package made of them with CPack.
include(GNUInstallDirs)

install(TARGETS meldix meldix-pack meldix-sfx meldix-list meldix-unpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The installed programs go without symbols and debug information. build/meldix
# checks its own read-only segments when it starts, and these hold the ELF
# header that strip rewrites, so it is sealed again once stripped.
if(CMAKE_STRIP)
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    foreach(tool meldix meldix-pack meldix-sfx meldix-list meldix-unpack)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all --remove-section=.comment \"\${bin}/\${tool}\" RESULT_VARIABLE stripped)
      if(NOT stripped EQUAL 0)
        message(FATAL_ERROR \"cannot strip \${tool}\")
      endif()
    endforeach()
    execute_process(COMMAND \"$<TARGET_FILE:meldix-seal>\" \"\${bin}/meldix\" RESULT_VARIABLE sealed OUTPUT_QUIET)
    if(NOT sealed EQUAL 0)
      message(FATAL_ERROR \"cannot seal the stripped meldix\")
    endif()")
endif()

# meldix-dosbox, with the version written in.
configure_file(${PROJECT_SOURCE_DIR}/tools/dosbox/meldix-dosbox.in ${PROJECT_BINARY_DIR}/meldix-dosbox @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS ${PROJECT_BINARY_DIR}/meldix-dosbox DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages go in compressed, as Debian keeps them; -n leaves the time and
# name out of the gzip header, so that the same page gives the same bytes.
set(MELDIX_MAN_PAGES meldix meldix-pack meldix-sfx meldix-list meldix-unpack meldix-dosbox)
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

# The DOS programs themselves, for those who make self-extracting files with
# other tools or want to look at them: each stub this build makes, MELDIX86.EXE
# for every PC and MELDIX.EXE for a 386 or later.
set(MELDIX_PACKAGED_STUBS)
if(TARGET meldix-dos8086)
  install(FILES ${PROJECT_BINARY_DIR}/MELDIX86.EXE DESTINATION ${CMAKE_INSTALL_DATADIR}/meldix)
  list(APPEND MELDIX_PACKAGED_STUBS 8086)
endif()
if(TARGET meldix-dos)
  install(FILES ${PROJECT_BINARY_DIR}/MELDIX.EXE DESTINATION ${CMAKE_INSTALL_DATADIR}/meldix)
  list(APPEND MELDIX_PACKAGED_STUBS 386)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/meldix)

# The maintainer: the one given, else the packager's own address as Debian's
# tools take it (DEBFULLNAME and DEBEMAIL, or EMAIL), else an address under
# .invalid, a name reserved never to reach anyone, rather than one that seems
# to.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(maintainer_address "$ENV{DEBEMAIL}")
elseif(DEFINED ENV{EMAIL} AND NOT "$ENV{EMAIL}" STREQUAL "")
  set(maintainer_address "$ENV{EMAIL}")
endif()
if(NOT DEFINED maintainer_address)
  set(maintainer_default "the MELDIX team <maintainers@meldix.invalid>")
elseif(maintainer_address MATCHES "<")
  set(maintainer_default "${maintainer_address}")
elseif(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
  set(maintainer_default "$ENV{DEBFULLNAME} <${maintainer_address}>")
else()
  set(maintainer_default "the MELDIX team <${maintainer_address}>")
endif()
# Build folders made before keep the old default, which was on localhost.
if(MELDIX_PACKAGE_MAINTAINER STREQUAL "MELDIX team <meldix@localhost>")
  unset(MELDIX_PACKAGE_MAINTAINER CACHE)
endif()
set(MELDIX_PACKAGE_MAINTAINER "${maintainer_default}" CACHE STRING "Maintainer field of the Debian package")

# The Debian copyright file (the licence of LICENSE) and the changelog, which
# Debian keeps compressed for a package without a separate Debian revision.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE MELDIX_LICENSE_TEXT)
string(STRIP "${MELDIX_LICENSE_TEXT}" MELDIX_LICENSE_TEXT)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  COMMENT "Compressing the changelog")
add_custom_target(meldix-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/meldix)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME meldix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the MELDIX team")
set(CPACK_PACKAGE_CONTACT ${MELDIX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting archives for MS-DOS: stub and host tools")
# Debian shows the description on 80-column terminals: lines of at most 79.
set(CPACK_PACKAGE_DESCRIPTION
    "MELDIX makes self-extracting archives for MS-DOS 2.0 and later: a small DOS
program with an archive appended, which extracts, types or tests its members
with CRC-16 checks. meldix-unpack extracts, lists and tests such files on
Linux, meldix-pack makes them from host files, meldix-list reports their
layout and checks them, meldix-sfx wraps a bare archive, meldix runs a
self-extracting file on Linux as DOS would, and meldix-dosbox runs it in
DOSBox.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS dosbox)  # for meldix-dosbox alone
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install strips and seals (above); CPack's own strip would break the seal.
set(CPACK_STRIP_FILES OFF)
include(CPack)

if(MELDIX_TESTS)
  # The stubs as one word: 8086,386, 386, or none.
  string(JOIN "," packaged_stubs ${MELDIX_PACKAGED_STUBS})
  if(NOT packaged_stubs)
    set(packaged_stubs none)
  endif()
  meldix_add_suite_test(DebianPackage.InstallsAndRuns
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/TestDebianPackage.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
            ${packaged_stubs} ${MELDIX_SKIP_EXIT_CODE}
    PROPERTIES TIMEOUT 300)
  if(NOT MELDIX_STUB_FROM_DOS)
    # The installed tools pack with the placeholder stub too (see tests/).
    set_tests_properties(DebianPackage.InstallsAndRuns PROPERTIES ENVIRONMENT MELDIX_ALLOW_PLACEHOLDER_STUB=1)
  endif()
endif()
