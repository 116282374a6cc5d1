# The zip of the Windows programs with README.md and LICENSE, in a folder
# named for the version: the same bytes from the same build (cmake/PackZip.cmake).
set(MELDIX_WINDOWS_PROGRAMS meldix meldix-list meldix-sfx meldix-pack meldix-unpack)
set(zip_name meldix-${PROJECT_VERSION}-windows-x86_64)
set(zip_file ${PROJECT_BINARY_DIR}/${zip_name}.zip)
set(zip_programs)
foreach(program ${MELDIX_WINDOWS_PROGRAMS})
  list(APPEND zip_programs $<TARGET_FILE:${program}>)
endforeach()
find_program(MELDIX_BSDTAR bsdtar REQUIRED)
set(zip_files ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE)
add_custom_command(OUTPUT ${zip_file}
  COMMAND ${CMAKE_COMMAND} -DZIP=${zip_file} -DTOP=${zip_name} -DSTRIP=${CMAKE_STRIP} -DBSDTAR=${MELDIX_BSDTAR} -DSOURCE=${PROJECT_SOURCE_DIR}
          "-DPROGRAMS=${zip_programs}" "-DFILES=${zip_files}" -P ${PROJECT_SOURCE_DIR}/cmake/PackZip.cmake
  DEPENDS ${MELDIX_WINDOWS_PROGRAMS} ${zip_files} ${PROJECT_SOURCE_DIR}/cmake/PackZip.cmake
  COMMENT "Packing ${zip_name}.zip"
  VERBATIM)
add_custom_target(meldix-windows-zip ALL DEPENDS ${zip_file})
# The command again, for the test that makes the zip twice and compares.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/pack-zip.cmake-arguments
     CONTENT "-DTOP=${zip_name}\n-DSTRIP=${CMAKE_STRIP}\n-DBSDTAR=${MELDIX_BSDTAR}\n-DSOURCE=${PROJECT_SOURCE_DIR}\n-DPROGRAMS=${zip_programs}\n-DFILES=${zip_files}\n")
