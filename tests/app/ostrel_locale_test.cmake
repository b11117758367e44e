# The unattended demo run under a comma-decimal locale (de_DE), a 12-hour locale (en_US) and a locale whose
# 'i' upper-cases to another letter (tr_TR) writes the same report as under the C locale, apart from the
# run's own times and process ids. The two locales are made
# for the test with localedef into a folder of its own (LOCPATH), so no system locale is needed.
set(work ${CMAKE_CURRENT_BINARY_DIR}/ostrel_locale_work)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/locales)
foreach(locale de_DE en_US tr_TR)
  execute_process(COMMAND localedef -i ${locale} -f UTF-8 ${work}/locales/${locale}.UTF-8 RESULT_VARIABLE rc
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT EXISTS ${work}/locales/${locale}.UTF-8/LC_NUMERIC)
    message(FATAL_ERROR "localedef could not make ${locale}.UTF-8 (exit ${rc})")
  endif()
endforeach()

set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{OSTREL_PROMPTS} no)
set(ENV{OSTREL_SIM} ${DEMO}/scenario.xml)
set(ENV{OSTREL_UPDATE_HOST} 127.0.0.1:1)
set(ENV{LOCPATH} ${work}/locales)

string(RANDOM LENGTH 12 ALPHABET 0123456789abcdef run_tag)

function(report name locale)
  set(run ${work}/${name})
  file(MAKE_DIRECTORY ${run}/tools ${run}/temp)
  file(CHMOD ${run} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)  # a runtime folder is private
  file(CREATE_LINK ${HWINFO} ${run}/tools/libostrel_hwinfo.so SYMBOLIC)
  file(COPY ${DEMO}/tools/fw_update_tools_map.xml DESTINATION ${run}/tools)
  set(ENV{XDG_RUNTIME_DIR} ${run})
  # A channel of this run alone: another run of this test (another build folder) must not share it.
  set(ENV{OSTREL_DEBUG_CHANNEL} ostrel-locale-test-${name}-${run_tag})
  set(ENV{LC_ALL} ${locale})
  set(ENV{LANG} ${locale})
  execute_process(COMMAND ${OSTREL} -hide_ui -save_diag -autoclose WORKING_DIRECTORY ${run}
                  OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${run}/ostrel_report.xml)
    message(FATAL_ERROR "ostrel under ${locale}: exit code ${rc}, no report\n${err}")
  endif()
  file(READ ${run}/ostrel_report.xml text)
  # The run's own times, dates and process ids.
  string(REGEX REPLACE "[0-9][0-9]:[0-9][0-9]:[0-9][0-9](\\.[0-9]+)?( [AP]M)?" "TIME" text "${text}")
  string(REGEX REPLACE "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]" "DATE" text "${text}")
  string(REGEX REPLACE "<process_id>[0-9]+</process_id>" "<process_id/>" text "${text}")
  set(${name} "${text}" PARENT_SCOPE)
endfunction()

report(c C)
report(comma de_DE.UTF-8)
report(twelve en_US.UTF-8)
report(dotless tr_TR.UTF-8)
string(FIND "${c}" "GT/s" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the report holds no link speed to compare")
endif()
foreach(other comma twelve dotless)
  if(NOT "${${other}}" STREQUAL "${c}")
    file(WRITE ${work}/c.xml "${c}")
    file(WRITE ${work}/${other}.xml "${${other}}")
    message(FATAL_ERROR "the report under the ${other} locale differs from the C locale's: compare "
                        "${work}/c.xml and ${work}/${other}.xml")
  endif()
endforeach()
