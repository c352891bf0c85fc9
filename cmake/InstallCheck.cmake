# Installation end to end, run by CTest as a script:
#   cmake -DSOURCE=... -DWORK=... -DGENERATOR=... -DBUILD_TYPE=... -DCXX=... -DCC=... -DPROGRAM=... -P InstallCheck.cmake
# The program looks for its installed data under the prefix it was configured with, so this builds
# the program once more, configured for a prefix under WORK, installs it there (and once more under
# a DESTDIR), and checks the installed tree: the program, every file of data/ and the manual. The
# installed program then runs from a folder without data/: --version, and an offline run whose
# cell dump must equal the one the tested build makes from the source tree's data/.
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE WORK GENERATOR BUILD_TYPE CXX CC PROGRAM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "InstallCheck.cmake needs -D${var}=...")
  endif()
endforeach()

set(build ${WORK}/build)
set(prefix ${WORK}/prefix)
set(stage ${WORK}/stage)
set(elsewhere ${WORK}/elsewhere)
file(REMOVE_RECURSE ${prefix} ${stage} ${elsewhere})
file(MAKE_DIRECTORY ${elsewhere})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run("configure" ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} -DCMAKE_INSTALL_PREFIX=${prefix} -DBUILD_TESTING=OFF)
run("build" ${CMAKE_COMMAND} --build ${build} --target zkvsquorb --parallel 4)
run("install" ${CMAKE_COMMAND} --install ${build})
run("install under DESTDIR" ${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${build})

# The installed tree, in both places.
file(GLOB data RELATIVE ${SOURCE}/data ${SOURCE}/data/*)
list(LENGTH data count)
if(count LESS 8)
  message(FATAL_ERROR "${SOURCE}/data holds ${count} files")
endif()
foreach(root ${prefix} ${stage}${prefix})
  set(wanted bin/zkvsquorb share/man/man6/zkvsquorb.6 share/applications/zkvsquorb.desktop)
  foreach(f ${data})
    list(APPEND wanted share/zkvsquorb/data/${f})
  endforeach()
  foreach(f ${wanted})
    if(NOT EXISTS ${root}/${f})
      message(FATAL_ERROR "not installed: ${root}/${f}")
    endif()
  endforeach()
endforeach()
run("the installed manual" ${CMAKE_COMMAND} -E compare_files ${SOURCE}/doc/zkvsquorb.6
    ${prefix}/share/man/man6/zkvsquorb.6)
# The desktop entry starts the installed program in its window.
file(READ ${prefix}/share/applications/zkvsquorb.desktop entry)
if(NOT entry MATCHES "\nExec=zkvsquorb --window\n" OR NOT entry MATCHES "\nTerminal=false\n")
  message(FATAL_ERROR "the desktop entry does not start the window:\n${entry}")
endif()

# The installed program, from a folder without data/.
execute_process(COMMAND ${prefix}/bin/zkvsquorb --version WORKING_DIRECTORY ${elsewhere}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^zkvsquorb [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "zkvsquorb --version: status ${rc}, printed '${out}'")
endif()
set(settings --from 95.5 --to 96.5 --fps 5)
execute_process(COMMAND ${prefix}/bin/zkvsquorb --dump installed.bin ${settings} WORKING_DIRECTORY ${elsewhere}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  # Any message here is a file of the show that was not found.
  message(FATAL_ERROR "the installed program: status ${rc}:\n${out}\n${err}")
endif()
run("the tested build" ${PROGRAM} --data ${SOURCE} --dump ${elsewhere}/reference.bin ${settings})
run("the installed program's frames against the tested build's" ${CMAKE_COMMAND} -E compare_files
    ${elsewhere}/installed.bin ${elsewhere}/reference.bin)
file(GLOB left RELATIVE ${elsewhere} ${elsewhere}/*)
if(NOT left STREQUAL "installed.bin;reference.bin")
  message(FATAL_ERROR "the runs left behind: ${left}")
endif()
message(STATUS "installed into ${prefix} and ${stage}${prefix}; the installed program found its data")
