# Installs the build in BUILD_DIR into the fresh prefix PREFIX and checks
# the layout: the programs in BINDIR, the manual pages in MANDIR/man1 and
# man5, the sample dictionary in DATADIR/english2velorin, and that the
# installed programs run on the installed sample.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DSOURCE_DIR=... -DBINDIR=bin
#         -DMANDIR=share/man -DDATADIR=share -P check_install.cmake

foreach(var BUILD_DIR PREFIX SOURCE_DIR BINDIR MANDIR DATADIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_install.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

set(failures "")
foreach(program english2velorin english2velorin-check english2velorin-lookup)
  set(path ${PREFIX}/${BINDIR}/${program})
  if(NOT EXISTS ${path} OR IS_DIRECTORY ${path})
    string(APPEND failures "missing program ${path}\n")
  endif()
endforeach()
foreach(page man1/english2velorin.1 man1/english2velorin-check.1 man1/english2velorin-lookup.1 man5/units.dat.5)
  set(path ${PREFIX}/${MANDIR}/${page})
  if(NOT EXISTS ${path})
    string(APPEND failures "missing manual page ${path}\n")
  else()
    file(READ ${path} installed)
    get_filename_component(name ${page} NAME)
    file(READ ${SOURCE_DIR}/man/${name} shipped)
    if(NOT installed STREQUAL shipped)
      string(APPEND failures "${path} differs from man/${name}\n")
    endif()
  endif()
endforeach()
set(sample ${PREFIX}/${DATADIR}/english2velorin/units.dat)
if(NOT EXISTS ${sample})
  string(APPEND failures "missing sample dictionary ${sample}\n")
else()
  file(READ ${sample} installed)
  file(READ ${SOURCE_DIR}/data/units.dat shipped)
  if(NOT installed STREQUAL shipped)
    string(APPEND failures "${sample} differs from data/units.dat\n")
  endif()
endif()
if(failures)
  message(FATAL_ERROR "installed layout under ${PREFIX} is wrong:\n${failures}")
endif()

# The installed checker finds nothing in the installed sample.
execute_process(COMMAND ${PREFIX}/${BINDIR}/english2velorin-check ${sample}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "installed checker on ${sample}: status ${status}\n${out}${err}")
endif()

# Started as the README says, beside a copy of the installed sample, the
# installed translator finds a term and quits in order.
set(work ${PREFIX}/work)
file(MAKE_DIRECTORY ${work})
file(COPY ${sample} DESTINATION ${work})
file(WRITE ${work}/session.txt "n\n#q\n")
execute_process(COMMAND ${PREFIX}/${BINDIR}/english2velorin
  WORKING_DIRECTORY ${work} INPUT_FILE ${work}/session.txt
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL ""
   OR NOT out MATCHES "english entry>Thank you for using English2Velorin\\. Goodbye\\.$")
  message(FATAL_ERROR "installed translator in ${work}: status ${status}\n${out}${err}")
endif()
# The installed lookup finds a term of the installed sample.
execute_process(COMMAND ${PREFIX}/${BINDIR}/english2velorin-lookup -d ${sample} water
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "^water\t[^\t\n]+\t[^\t\n]+\n$")
  message(FATAL_ERROR "installed lookup on ${sample}: status ${status}\n${out}${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
