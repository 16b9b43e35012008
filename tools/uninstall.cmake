# Removes every file named in an install manifest (one absolute path a
# line, as "cmake --install" writes it), under $DESTDIR as the install put
# them, and then the manifest itself.  Only files are removed: a directory
# may hold files of other packages.
#   DESTDIR=... cmake -DMANIFEST=build/install_manifest.txt -P uninstall.cmake
if(NOT DEFINED MANIFEST)
  message(FATAL_ERROR "uninstall.cmake: MANIFEST is not set")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} does not exist (run make install first)")
endif()
file(STRINGS "${MANIFEST}" installed)
set(left "")
foreach(path IN LISTS installed)
  set(path "$ENV{DESTDIR}${path}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
      string(APPEND left "  ${path}\n")
    endif()
  else()
    message(STATUS "Already gone: ${path}")
  endif()
endforeach()
if(left)
  message(FATAL_ERROR "could not remove:\n${left}")
endif()
file(REMOVE "${MANIFEST}")
