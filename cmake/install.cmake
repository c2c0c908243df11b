# What `cmake --install` (and so `make install` and the Debian packages) puts
# where: the programs and their man pages, the shared library, the static
# libraries with their headers under include/kovravoice, a CMake package
# config, a pkg-config file, the sample voice files and the license.
#
# Each file belongs to one component, and each component is one Debian
# package: programs (kovra-voice), library (libkovravoice1: the shared
# library) and dev (libkovravoice-dev: headers, static libraries, the
# shared library's link name, CMake and pkg-config files).
include(CMakePackageConfigHelpers)

set(KOVRA_PROGRAM_TARGETS tamro voicedemo modemsim answerd)
install(TARGETS ${KOVRA_PROGRAM_TARGETS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
set(KOVRA_LIBRARY_TARGETS platform modem tamrocore)
if(TARGET kovravoice)
  list(APPEND KOVRA_LIBRARY_TARGETS kovravoice)
endif()
install(TARGETS ${KOVRA_LIBRARY_TARGETS} EXPORT KovraVoiceTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev)
if(TARGET kovravoice_static)
  install(TARGETS kovravoice_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  list(APPEND KOVRA_LIBRARY_TARGETS kovravoice_static)
endif()

# Public headers, a folder a library under include/kovravoice, laid out as the
# sources include them ("modem/port.h" includes "platform/fossil.h"). The platform interfaces are there because modem/port.h and
# modem/state.h include them and programs use the keyboard and the delay; the
# termios helper is internal to the driver.
set(KOVRA_PUBLIC_HEADERS
  modem/call.h
  modem/command.h
  modem/port.h
  modem/profile.h
  modem/results.h
  modem/state.h
  modem/voice.h
  platform/api.h
  platform/breakkey.h
  platform/delay.h
  platform/fossil.h
  platform/keyboard.h
  platform/shutdown.h
  platform/wait.h
  audio/audioin.h
  audio/codec.h
  audio/convert.h
  audio/destfile.h
  audio/modemfile.h
  audio/resample.h
  audio/voc.h
  audio/voicefile.h
  audio/wav.h)
foreach(header ${KOVRA_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${KOVRA_INCLUDEDIR}/${folder} COMPONENT dev)
endforeach()

# find_package(KovraVoice): KovraVoice::modem (which brings
# KovraVoice::platform), KovraVoice::platform, KovraVoice::tamrocore, and
# KovraVoice::shared (all three in the shared library).
install(EXPORT KovraVoiceTargets NAMESPACE KovraVoice:: DESTINATION ${KOVRA_CMAKEDIR} COMPONENT dev)
configure_package_config_file(cmake/KovraVoiceConfig.cmake.in
  ${CMAKE_BINARY_DIR}/KovraVoiceConfig.cmake INSTALL_DESTINATION ${KOVRA_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KovraVoiceConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KovraVoiceConfig.cmake
              ${CMAKE_BINARY_DIR}/KovraVoiceConfigVersion.cmake
  DESTINATION ${KOVRA_CMAKEDIR} COMPONENT dev)

# pkg-config (kovravoice). The prefix is taken from where the .pc file lies, so
# the file stays right under `cmake --install --prefix`, DESTDIR and dpkg -x.
file(RELATIVE_PATH KOVRA_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KOVRA_PC_TO_PREFIX "${KOVRA_PC_TO_PREFIX}")
configure_file(cmake/kovravoice.pc.in ${CMAKE_BINARY_DIR}/kovravoice.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kovravoice.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Man pages, compressed as Debian installs them (-n: no name or time stamp,
# so the same page gives the same bytes).
set(KOVRA_MAN_PAGES tamro voicedemo modemsim answerd)
set(KOVRA_MAN_GZ)
foreach(page ${KOVRA_MAN_PAGES})
  set(gz ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9 -n -c '${PROJECT_SOURCE_DIR}/man/${page}.1' > '${gz}'"
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1
    VERBATIM)
  list(APPEND KOVRA_MAN_GZ ${gz})
endforeach()
add_custom_target(manpages ALL DEPENDS ${KOVRA_MAN_GZ})
install(FILES ${KOVRA_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)

install(FILES samples/greet1.dat samples/greet.dat samples/caller.dat
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kovra-voice/samples COMPONENT programs)
install(FILES CHANGES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)

# Every package has the license as its copyright file and the Debian
# changelog (compressed, as Debian installs it), in a doc folder of its name.
set(KOVRA_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${KOVRA_CHANGELOG_GZ}
  COMMAND sh -c "gzip -9 -n -c '${PROJECT_SOURCE_DIR}/cmake/deb/changelog' > '${KOVRA_CHANGELOG_GZ}'"
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/deb/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${KOVRA_CHANGELOG_GZ})
foreach(pair programs:kovra-voice library:libkovravoice1 dev:libkovravoice-dev)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${package})
  if(component STREQUAL programs)
    set(docdir ${CMAKE_INSTALL_DOCDIR})
  endif()
  install(FILES LICENSE DESTINATION ${docdir} RENAME copyright COMPONENT ${component})
  install(FILES ${KOVRA_CHANGELOG_GZ} DESTINATION ${docdir} COMPONENT ${component})
endforeach()

# answerd: the systemd unit (one instance a modem, answerd@ttyACM0) under
# PREFIX/lib/systemd/system, naming the program where this install puts it
# (the prefix as `cmake --install --prefix` gives it), and the settings:
# SYSCONFDIR/kovra-voice/answerd.conf (/etc/kovra-voice under /usr, the
# Debian package's conffile), the same text as the example under
# DOCDIR/examples, both with the paths of this install (the greeting from the
# installed samples). answerd-web@ttyACM0, its web page, likewise.
set(KOVRA_SYSCONF_REL ${CMAKE_INSTALL_SYSCONFDIR})
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KOVRA_SYSCONF_REL /etc)
endif()
# Each file is written to the build folder with this
# install's paths in place of the packages' (/usr/bin, /usr/share, /etc).
set(KOVRA_PATHS_CODE "
  if(IS_ABSOLUTE \"${KOVRA_SYSCONF_REL}\")
    set(sysconf \"${KOVRA_SYSCONF_REL}\")
  else()
    set(sysconf \"\${CMAKE_INSTALL_PREFIX}/${KOVRA_SYSCONF_REL}\")
  endif()")
foreach(pair answerd@.service:answerd@.service answerd-web@.service:answerd-web@.service answerd.conf:answerd.conf)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 source)
  install(CODE "${KOVRA_PATHS_CODE}
    file(READ \"${PROJECT_SOURCE_DIR}/answerd/${source}\" text)
    string(REPLACE \"/usr/bin/answerd\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/answerd\" text \"\${text}\")
    string(REPLACE \"/usr/share/kovra-voice\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/kovra-voice\" text \"\${text}\")
    string(REPLACE \"/etc/kovra-voice\" \"\${sysconf}/kovra-voice\" text \"\${text}\")
    file(WRITE \"${CMAKE_BINARY_DIR}/${source}\" \"\${text}\")" COMPONENT programs)
endforeach()
foreach(unitfile answerd@.service answerd-web@.service)
  install(FILES ${CMAKE_BINARY_DIR}/${unitfile} DESTINATION lib/systemd/system COMPONENT programs)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/answerd.conf DESTINATION ${KOVRA_SYSCONF_REL}/kovra-voice COMPONENT programs)
install(FILES ${CMAKE_BINARY_DIR}/answerd.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT programs)

# `cmake --build BUILD --target installables`: everything the install takes
# from the build and nothing else (no tests), so that `make install` works
# from any state of the build folder.
add_custom_target(installables)
add_dependencies(installables ${KOVRA_PROGRAM_TARGETS} ${KOVRA_LIBRARY_TARGETS} manpages changelog)

# `cmake --build BUILD --target uninstall` (and `make uninstall`): removes what
# the last install from this build folder put in place.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)
