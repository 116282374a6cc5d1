# The zip of the Windows programs: each stripped of its debugging
# information (the sections its self-test covers stay as they are; no time
# stamp in its header), with README.md and LICENSE, in a folder named for the
# version, every member dated 1980-01-01. The programs are the same bytes
# from the same source; the zip is not quite (cmake's zip writer stores the
# files' access times too).
set(MELDIX_WINDOWS_PROGRAMS meldix meldix-list meldix-sfx meldix-pack meldix-unpack)
set(zip_name meldix-${PROJECT_VERSION}-windows-x86_64)
set(zip_folder ${PROJECT_BINARY_DIR}/zip/${zip_name})
set(zip_file ${PROJECT_BINARY_DIR}/${zip_name}.zip)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/zip)
set(zip_commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_folder} COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_folder})
set(zip_members)
foreach(program ${MELDIX_WINDOWS_PROGRAMS})
  list(APPEND zip_commands COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_STRIP} -o ${zip_folder}/${program}.exe $<TARGET_FILE:${program}>)
  list(APPEND zip_members ${zip_name}/${program}.exe)
endforeach()
add_custom_command(OUTPUT ${zip_file}
  ${zip_commands}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${zip_folder}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${zip_file} --format=zip "--mtime=1980-01-01 00:00:00 UTC" ${zip_members}
          ${zip_name}/README.md ${zip_name}/LICENSE
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/zip
  DEPENDS ${MELDIX_WINDOWS_PROGRAMS} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  COMMENT "Packing ${zip_name}.zip"
  VERBATIM)
add_custom_target(meldix-windows-zip ALL DEPENDS ${zip_file})
