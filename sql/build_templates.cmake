# Builds the template backups of the account set with the embedded engine:
# quillfzdb (an empty company) and DemoAcnt (the demo shop), both with the
# logical files quillfz_data and quillfz_log, and puts the upgrade scripts
# beside them. Run with cmake -P and:
#   QUILL    the quill command (its "sql" sub-command runs the scripts)
#   ACCTGEN  the quill_acctgen generator of the demo data
#   SQL_DIR  the sql/ source folder
#   WORK_DIR a scratch server home (emptied first)
#   OUT_DIR  where the templates go
cmake_minimum_required(VERSION 3.25)

foreach(var QUILL ACCTGEN SQL_DIR WORK_DIR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_templates.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/Data ${WORK_DIR}/BackUp ${OUT_DIR})

function(run_quill_sql)
  execute_process(COMMAND ${QUILL} sql --home ${WORK_DIR} --create -W -s "|" ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "quill sql ${ARGN} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()

execute_process(COMMAND ${ACCTGEN} --out ${WORK_DIR}/demo_data.sql
                RESULT_VARIABLE result ERROR_VARIABLE summary)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "quill_acctgen failed: ${summary}")
endif()
string(STRIP "${summary}" summary)
message(STATUS "demo data: ${summary}")

file(GLOB account_scripts ${SQL_DIR}/account/*.sql)
list(SORT account_scripts)

foreach(template quillfzdb DemoAcnt)
  set(data ${WORK_DIR}/Data/${template})
  run_quill_sql(-Q "CREATE DATABASE [${template}] ON (NAME = quillfz_data, FILENAME = '${data}.mdf') LOG ON (NAME = quillfz_log, FILENAME = '${data}.ldf')")
  set(scripts ${account_scripts})
  if(template STREQUAL "DemoAcnt")
    list(APPEND scripts ${SQL_DIR}/demo/demo_procs.sql ${WORK_DIR}/demo_data.sql)
  endif()
  foreach(script ${scripts})
    run_quill_sql(-d ${template} -i ${script})
  endforeach()
  # The engine writes backups only into its home's folders; the finished
  # file is renamed into place, so that an interrupted build never leaves a
  # template that looks complete.
  run_quill_sql(-Q "BACKUP DATABASE [${template}] TO DISK = '${WORK_DIR}/BackUp/${template}' WITH FORMAT")
  file(RENAME ${WORK_DIR}/BackUp/${template} ${OUT_DIR}/${template})
endforeach()

file(GLOB upgrade_scripts ${SQL_DIR}/upgrade/*.sql)
file(COPY ${upgrade_scripts} DESTINATION ${OUT_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
