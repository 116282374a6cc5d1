# The zip of the Windows programs, the same bytes each time from the same
# build: run as a script (cmake -P) by the package step and by its test.
#
#   cmake -DZIP=OUT.zip -DTOP=FOLDER -DSTRIP=STRIP -DBSDTAR=BSDTAR -DSOURCE=SOURCE_DIR
#         "-DPROGRAMS=a.exe;b.exe" "-DFILES=README.md;LICENSE" -P PackZip.cmake
#
# Each program stripped of its debugging information (the sections its
# self-test covers stay as they are; no time stamp in its header), and the
# files, in the folder TOP, in name order, every entry dated alike: from
# SOURCE_DATE_EPOCH when it is set, otherwise the source's last commit,
# otherwise 1980-01-01 (the first date a zip can hold). The entries are
# described to bsdtar in an mtree list, so that nothing of the staged files
# beyond their contents reaches the zip: no access or change times, owner 0.
# Dates are written in UTC whatever the machine's zone.
foreach(variable ZIP TOP STRIP BSDTAR SOURCE PROGRAMS FILES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "PackZip.cmake: -D${variable}= is missing")
  endif()
endforeach()
set(FIRST_ZIP_DATE 315532800)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ct OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE found ERROR_QUIET)
  if(NOT found EQUAL 0 OR epoch STREQUAL "")
    set(epoch ${FIRST_ZIP_DATE})
  endif()
endif()
if(epoch LESS ${FIRST_ZIP_DATE})
  set(epoch ${FIRST_ZIP_DATE})
endif()

set(stage ${ZIP}.stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${TOP})
set(entries)
foreach(program ${PROGRAMS})
  get_filename_component(name ${program} NAME)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${STRIP} -o ${stage}/${TOP}/${name} ${program}
                  RESULT_VARIABLE stripped)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "PackZip.cmake: ${STRIP} failed on ${program}")
  endif()
  list(APPEND entries ${name})
endforeach()
foreach(file ${FILES})
  get_filename_component(name ${file} NAME)
  file(COPY_FILE ${file} ${stage}/${TOP}/${name})
  list(APPEND entries ${name})
endforeach()
list(SORT entries)
set(mtree "#mtree\n${TOP} type=dir mode=0755 uid=0 gid=0 time=${epoch}.0\n")
foreach(name ${entries})
  string(APPEND mtree "${TOP}/${name} type=file mode=0644 uid=0 gid=0 time=${epoch}.0 contents=${TOP}/${name}\n")
endforeach()
file(WRITE ${stage}/entries.mtree "${mtree}")
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${BSDTAR} -cf ${ZIP} --format zip @entries.mtree
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "PackZip.cmake: bsdtar could not write ${ZIP}")
endif()
file(REMOVE_RECURSE ${stage})
