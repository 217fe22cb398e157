# Runs kxdconverter without a display the way a script does and checks its
# exit status and the one line it writes on standard error.
#   -DPROGRAM=... -DWORK=<folder> -DCASE=missing|damaged|unwritable -DEXAMPLE=<recording>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(CASE STREQUAL "missing")
  set(args -Source:${WORK}/missing.kxd -Export)
  set(expect "^kxdconverter: ${WORK}/missing.kxd: kxCannotOpenFile: No such file or directory\n$")
elseif(CASE STREQUAL "damaged")
  file(WRITE ${WORK}/cut.kxd "MULTI_STREAM_FILE_VER0210 and then nothing")
  set(args -Source:${WORK}/cut.kxd -Export)
  set(expect "^kxdconverter: ${WORK}/cut.kxd: kxFileCorrupt: the file is damaged or no recording; kxdinfo \"${WORK}/cut.kxd\" tells what is wrong\n$")
elseif(CASE STREQUAL "unwritable")
  set(args -Source:${EXAMPLE} -Dest:${WORK}/no/such/folder/out.csv -Export)
  set(expect "^kxdconverter: ${WORK}/no/such/folder/out.csv: cannot create the file: No such file or directory\n$")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                        ${PROGRAM} ${args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "${CASE}: exit status 0, expected a failure; stderr: ${err}")
endif()
if(NOT err MATCHES "${expect}")
  message(FATAL_ERROR "${CASE}: standard error was\n${err}\nexpected to match\n${expect}")
endif()
file(GLOB left ${WORK}/*.csv ${WORK}/*.part*)
if(left)
  message(FATAL_ERROR "${CASE}: left ${left}")
endif()
