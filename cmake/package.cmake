# `make package` / cpack: one Debian package, kovra-voice, of everything that
# `cmake --install` installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kovra-voice)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Kovra voice-modem toolkit developers")
set(CPACK_PACKAGE_CONTACT "Kovra voice-modem toolkit developers <kovra-voice@example.org>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "voice-modem toolkit: ADPCM voice file converter, modem library, virtual modem")
# The Description field: the summary above is its first line; CPack indents
# these lines and turns the empty ones into " ." paragraph breaks.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"tamro converts the Kovra voice modem's 2-bit and 3-bit ADPCM voice files to
and from Creative Voice Files (VOC), bit-exact with the modem's codec.
voicedemo drives a voice modem on a serial line: greeting, touch-tone menu,
recording, tones and playback. modemsim is a virtual voice modem on a
pseudo-terminal with a scripted caller, for running voice programs without
hardware. answerd is an answering machine and call screener that runs as a
systemd service (answerd@ttyACM0), with its call log in SQLite.

Also included: the modem library (static, with headers under
/usr/include/kovravoice, a CMake package config and a pkg-config file), the
sample voice files and the man pages.

License: MIT.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comms)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Depends field from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
