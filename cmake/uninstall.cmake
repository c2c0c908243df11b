# Removes every file listed in MANIFEST (the install_manifest.txt that
# `cmake --install` writes), then the toolkit's own folders that are left
# empty. Shared folders such as bin/ or share/man/man1 stay.
#   cmake -DMANIFEST=build/install_manifest.txt [-DDESTDIR=STAGE] -P cmake/uninstall.cmake
# The manifest lists the paths without DESTDIR: the files are looked for under
# DESTDIR (given, or else from the environment), as they were installed.
if(NOT DEFINED MANIFEST OR NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: no install manifest (${MANIFEST}); nothing was installed from this build folder")
endif()
if(NOT DEFINED DESTDIR)
  set(DESTDIR "$ENV{DESTDIR}")
endif()

file(STRINGS "${MANIFEST}" files)
set(dirs)
set(failed 0)
foreach(f ${files})
  set(path "${DESTDIR}${f}")
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    file(REMOVE "${path}")
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      message(WARNING "uninstall: cannot remove ${path}")
      set(failed 1)
    else()
      message(STATUS "Removed ${path}")
    endif()
  endif()
  get_filename_component(d "${f}" DIRECTORY)
  list(APPEND dirs "${d}")
endforeach()

# Our folders are the ones named after the toolkit and everything below them,
# found in the installed paths (not in DESTDIR, whatever it is called).
set(ours)
foreach(d ${dirs})
  set(walk "${d}")
  while(walk MATCHES "/(kovravoice|kovra-voice|KovraVoice)(/|$)")
    list(APPEND ours "${walk}")
    get_filename_component(walk "${walk}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES ours)
# Deepest first, so that a parent is empty once its children are gone.
list(SORT ours ORDER DESCENDING)
foreach(d ${ours})
  set(path "${DESTDIR}${d}")
  if(IS_DIRECTORY "${path}")
    file(GLOB left LIST_DIRECTORIES true "${path}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${path}")
    endif()
  endif()
endforeach()

if(failed)
  message(FATAL_ERROR "uninstall: some files could not be removed")
endif()
