# `make package` / cpack: three Debian packages of what `cmake --install`
# installs under /usr, one a component (cmake/install.cmake):
#   kovra-voice        the programs, their man pages, the sample voice files
#   libkovravoice1     the shared library libkovravoice.so.1
#   libkovravoice-dev  headers, static libraries, the shared library's link
#                      name, the CMake package and the pkg-config file
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library dev)
set(CPACK_PACKAGE_NAME kovra-voice)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Kovra voice-modem toolkit developers")
set(CPACK_PACKAGE_CONTACT "Kovra voice-modem toolkit developers <kovra-voice@example.org>"
  CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/kovra-voice")
# The Depends fields from the shared libraries each package links
# (dpkg-shlibdeps), and the packages among themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

# The Description fields: the summary is the first line of each package's
# own; CPack indents the lines after it and turns the empty ones into " ."
# paragraph breaks. CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY before every
# component's description unless it is left at CPack's default: so it is.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(KOVRA_DEB_ABOUT
"The Kovra voice-modem toolkit works with voice modems on a serial line:
the Kovra modem's 2-bit and 3-bit ADPCM voice files, converted bit-exact
with its codec to and from VOC and WAV; a modem library (serial port, AT
command channel with the V.253 voice commands, DLE-shielded voice streams);
modemsim, a virtual voice modem on a pseudo-terminal with a scripted
caller; and answerd, an answering machine on top of the library.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME kovra-voice)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION comm)
# /etc/kovra-voice/answerd.conf is a conffile (the owner's changes are kept
# on upgrade); the maintainer scripts tell systemd of answerd@.service and
# stop its instances on removal, as debhelper's snippets do.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/deb/kovra-voice/conffiles ${PROJECT_SOURCE_DIR}/cmake/deb/kovra-voice/postinst
  ${PROJECT_SOURCE_DIR}/cmake/deb/kovra-voice/prerm ${PROJECT_SOURCE_DIR}/cmake/deb/kovra-voice/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
"voice-modem toolkit: voice file converter, virtual modem, demos
${KOVRA_DEB_ABOUT}

This package holds the programs: tamro (voice files to and from VOC and
WAV; WAV, AIFF, FLAC, Ogg and more at any rate into voice files), voicedemo
(greeting, touch-tone menu, recording and playback on a modem), modemsim
and answerd, with their man pages and sample voice files.

License: MIT.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkovravoice1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# A shlibs file for the programs that link it, and the ldconfig trigger
# instead of CPack's maintainer scripts that call ldconfig themselves.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/deb/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb/postbuild.cmake)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
"voice-modem toolkit: shared library
${KOVRA_DEB_ABOUT}

This package holds the shared library libkovravoice.so.1: the modem library
and the voice file codec and converter (VOC and WAV), with C linkage, for
programs in C and in other languages (Python's ctypes or cffi).

License: MIT.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkovravoice-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS library)
# The static libraries need libsndfile and libsoxr at link time.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libsndfile1-dev, libsoxr-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"voice-modem toolkit: development files
${KOVRA_DEB_ABOUT}

This package holds what programs of one's own need: the headers (under
/usr/include/kovravoice), the static libraries, the link name of the shared
library, a CMake package (find_package(KovraVoice)) and a pkg-config file
(kovravoice).

License: MIT.")
include(CPack)
