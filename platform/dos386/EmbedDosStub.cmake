# cmake -DEMBED=TOOL -DSTUB=MELDIX.EXE -DSELF_NAME_OFFSET_FILE=FILE -DOUT=OUT.cpp -P EmbedDosStub.cmake
# Runs meldix-embed-stub with the self-name offset that the finishing step
# found, which is only known once the program is linked.
file(READ ${SELF_NAME_OFFSET_FILE} offset)
string(STRIP "${offset}" offset)
execute_process(COMMAND ${EMBED} ${STUB} ${offset} ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "meldix-embed-stub failed on ${STUB}")
endif()
