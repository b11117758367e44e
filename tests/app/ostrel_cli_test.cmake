# Runs the program as a user would and compares what it prints first, byte for byte. The window closes
# at once: -hwifno-install-drv in a folder without tools/ ends the run after start-up.
set(work ${CMAKE_CURRENT_BINARY_DIR}/ostrel_cli_work)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{OSTREL_PROMPTS} no)
set(ENV{OSTREL_CAMERA_LIBRARY} /nonexistent/libveapi.so)
set(ENV{OSTREL_SIM} "")

function(expect_output_start expected)
  execute_process(COMMAND ${OSTREL} ${ARGN} -hwifno-install-drv WORKING_DIRECTORY ${work}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ostrel ${ARGN}: exit code ${rc}\n${out}\n${err}")
  endif()
  string(LENGTH "${expected}" length)
  string(SUBSTRING "${out}" 0 ${length} start)
  if(NOT start STREQUAL expected)
    message(FATAL_ERROR "ostrel ${ARGN}: printed\n[${out}]\nexpected it to begin with\n[${expected}]")
  endif()
endfunction()

set(usage "Usage: ./Ostrel [-autoclose] [-hide_ui] [-disable_bw] [-save_diag [-diag_path <filename>]] [-offline] [-do-emergency-fw-update] [-fw-prog-force CPU1|CPU2|CPU3|CPU4|CPU5|FPGA1|FPGA2|U3VMAN|U3VMOD|MMDESC]... [-fw-file CPU1|CPU2|CPU3|CPU4|CPU5|FPGA1|FPGA2|U3VMAN|U3VMOD|MMDESC <filename>]...\n")
expect_output_start("${usage}" -bogus)
expect_output_start("Unidentified parameter\n" stray)
expect_output_start("Wrong firmware type selected GetFWTypeFromCMD by parameter CPU9\nWrong firmware type selected EnableForceProg by parameter 0\n" -fw-prog-force CPU9)
expect_output_start("Camera library /nonexistent/libveapi.so could not be loaded")

# A scenario that cannot be used stops the program with one message.
set(ENV{OSTREL_SIM} ${work}/missing.xml)
execute_process(COMMAND ${OSTREL} WORKING_DIRECTORY ${work} OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 3 OR NOT err STREQUAL "Ostrel: Scenario ${work}/missing.xml: the file cannot be read\n")
  message(FATAL_ERROR "bad scenario: exit code ${rc}, printed [${err}]")
endif()

# On a PC without the camera library, the unattended report's no-camera finding says why and where it was
# looked for.
set(ENV{OSTREL_SIM} "")
set(ENV{OSTREL_UPDATE_HOST} 127.0.0.1:1)
set(ENV{XDG_RUNTIME_DIR} ${work})
file(CHMOD ${work} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND ${OSTREL} -hide_ui -save_diag -autoclose WORKING_DIRECTORY ${work}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0 OR NOT EXISTS ${work}/ostrel_report.xml)
  message(FATAL_ERROR "unattended run without the camera library: exit code ${rc}\n${out}\n${err}")
endif()
file(READ ${work}/ostrel_report.xml report)
string(FIND "${report}" "The camera library /nonexistent/libveapi.so could not be loaded (" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the report does not say why no camera was found")
endif()
# ...and the host-setup finding that the library could not be loaded lists every place it was looked for.
string(REGEX MATCH "<id>2705</id>[^<]*<sn></sn>[^<]*<param_handle></param_handle>[^<]*<is_internal>0</is_internal>[^<]*<details>The camera library /nonexistent/libveapi.so could not be loaded \\([^<\n]*\\)\nThe camera library libveapi.so could not be loaded in the library path \\(" found "${report}")
if(NOT found)
  message(FATAL_ERROR "the report lacks finding 2705 with every place the camera library was looked for")
endif()

# The GNU conventions beside the window's own options: they answer at once, open no window, exit 0.
foreach(option --help -h --version)
  execute_process(COMMAND ${OSTREL} ${option} WORKING_DIRECTORY ${work} OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc TIMEOUT 30)
  if(option STREQUAL "--version")
    set(expected "Ostrel ${VERSION}\n")
  else()
    set(expected "${usage}")
  endif()
  if(NOT rc EQUAL 0 OR NOT out STREQUAL expected OR NOT err STREQUAL "")
    message(FATAL_ERROR "ostrel ${option}: exit code ${rc}, printed [${out}] [${err}]")
  endif()
endforeach()
execute_process(COMMAND ${OSTRELCTL} --version OUTPUT_VARIABLE out RESULT_VARIABLE rc TIMEOUT 30)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "ostrelctl (Ostrel) ${VERSION}\n")
  message(FATAL_ERROR "ostrelctl --version: exit code ${rc}, printed [${out}]")
endif()

# An absolute path after -diag_path is a path on Linux (only "/" before an option word is that option).
file(MAKE_DIRECTORY ${work}/reports)
execute_process(COMMAND ${OSTREL} -hide_ui -save_diag -diag_path ${work}/reports/pc1.xml -autoclose
                WORKING_DIRECTORY ${work} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0 OR NOT EXISTS ${work}/reports/pc1.xml)
  message(FATAL_ERROR "-diag_path with an absolute path: exit code ${rc}\n${out}\n${err}")
endif()
execute_process(COMMAND ${OSTREL} -hide_ui -save_diag -diag_path ${work}/none/pc1.xml -autoclose
                WORKING_DIRECTORY ${work} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
string(FIND "${out}" "The diagnostic report could not be written to ${work}/none/pc1.xml\nNo such file or directory\n" at)
if(NOT rc EQUAL 5 OR at EQUAL -1)
  message(FATAL_ERROR "a report that cannot be written: exit code ${rc}\n${out}\n${err}")
endif()

# A display that is named but cannot be opened (a stale ssh -X, a cron line's DISPLAY=:0 after the session
# ended, a WAYLAND_DISPLAY without its compositor) is the same as none: the unattended run writes its report
# and ends with 0, and its standard error stays empty, so that a cron job mails nothing; without -hide_ui the
# program says which display it cannot open and ends with 7.
unset(ENV{QT_QPA_PLATFORM})
unset(ENV{OSTREL_PROMPTS})
foreach(display "DISPLAY=:77" "DISPLAY=localhost:10.0" "WAYLAND_DISPLAY=ostrel-test-wayland-77")
  file(REMOVE ${work}/dead.xml)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${display}
                          ${OSTREL} -hide_ui -save_diag -diag_path dead.xml -autoclose
                  WORKING_DIRECTORY ${work} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${work}/dead.xml OR NOT err STREQUAL "")
    message(FATAL_ERROR "${display} -hide_ui: exit code ${rc}, standard error [${err}]\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${display} ${OSTREL}
                  WORKING_DIRECTORY ${work} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 7 OR NOT err MATCHES "^Ostrel: the display named cannot be opened \\(${display}\\)\n")
    message(FATAL_ERROR "${display} with the window: exit code ${rc}, standard error [${err}]")
  endif()
endforeach()
