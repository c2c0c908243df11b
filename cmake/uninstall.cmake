# Removes every file listed in MANIFEST (the install_manifest.txt that
# `cmake --install` writes, DESTDIR included), then the folders of the toolkit's
# own that are left empty. Shared folders such as bin/ or share/man/man1 stay.
#   cmake -DMANIFEST=build/install_manifest.txt -P cmake/uninstall.cmake
if(NOT DEFINED MANIFEST OR NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: no install manifest (${MANIFEST}); nothing was installed from this build folder")
endif()

file(STRINGS "${MANIFEST}" files)
set(dirs)
set(failed 0)
foreach(f ${files})
  if(IS_SYMLINK "${f}" OR EXISTS "${f}")
    file(REMOVE "${f}")
    if(IS_SYMLINK "${f}" OR EXISTS "${f}")
      message(WARNING "uninstall: cannot remove ${f}")
      set(failed 1)
    else()
      message(STATUS "Removed ${f}")
    endif()
  endif()
  get_filename_component(d "${f}" DIRECTORY)
  list(APPEND dirs "${d}")
endforeach()

# Our folders are the ones named after the toolkit and everything below them.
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
  if(IS_DIRECTORY "${d}")
    file(GLOB left LIST_DIRECTORIES true "${d}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${d}")
    endif()
  endif()
endforeach()

if(failed)
  message(FATAL_ERROR "uninstall: some files could not be removed")
endif()
