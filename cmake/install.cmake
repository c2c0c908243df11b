# What `cmake --install` (and so `make install` and the Debian package) puts
# where: the programs and their man pages, the static libraries with their
# headers under include/kovravoice, a CMake package config, a pkg-config file,
# the sample voice files and the license.
include(CMakePackageConfigHelpers)

install(TARGETS tamro voicedemo modemsim answerd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS platform modem tamrocore EXPORT KovraVoiceTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Public headers, a folder a library under include/kovravoice, laid out as the
# sources include them ("modem/port.h" includes "platform/fossil.h"). The platform interfaces are there because modem/port.h and
# modem/state.h include them and programs use the keyboard and the delay; the
# termios helper is internal to the driver.
install(FILES
  modem/call.h
  modem/command.h
  modem/port.h
  modem/profile.h
  modem/state.h
  modem/voice.h
  DESTINATION ${KOVRA_INCLUDEDIR}/modem)
install(FILES
  platform/breakkey.h
  platform/delay.h
  platform/fossil.h
  platform/keyboard.h
  platform/shutdown.h
  platform/wait.h
  DESTINATION ${KOVRA_INCLUDEDIR}/platform)
install(FILES
  converter/codec.h
  converter/convert.h
  converter/voc.h
  converter/voicefile.h
  converter/wav.h
  DESTINATION ${KOVRA_INCLUDEDIR}/converter)

# find_package(KovraVoice): KovraVoice::modem (which brings
# KovraVoice::platform), KovraVoice::platform and KovraVoice::tamrocore.
install(EXPORT KovraVoiceTargets NAMESPACE KovraVoice:: DESTINATION ${KOVRA_CMAKEDIR})
configure_package_config_file(cmake/KovraVoiceConfig.cmake.in
  ${CMAKE_BINARY_DIR}/KovraVoiceConfig.cmake INSTALL_DESTINATION ${KOVRA_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KovraVoiceConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KovraVoiceConfig.cmake
              ${CMAKE_BINARY_DIR}/KovraVoiceConfigVersion.cmake
  DESTINATION ${KOVRA_CMAKEDIR})

# pkg-config (kovravoice). The prefix is taken from where the .pc file lies, so
# the file stays right under `cmake --install --prefix`, DESTDIR and dpkg -x.
file(RELATIVE_PATH KOVRA_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KOVRA_PC_TO_PREFIX "${KOVRA_PC_TO_PREFIX}")
configure_file(cmake/kovravoice.pc.in ${CMAKE_BINARY_DIR}/kovravoice.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kovravoice.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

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
install(FILES ${KOVRA_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES samples/greet1.dat samples/greet.dat samples/caller.dat
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kovra-voice/samples)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# answerd: the systemd unit (one instance a modem, answerd@ttyACM0) under
# PREFIX/lib/systemd/system, naming the program where this install puts it
# (the prefix as `cmake --install --prefix` gives it), and the example
# settings.
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/answerd/answerd@.service\" unit)
  string(REPLACE \"/usr/bin/answerd\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/answerd\" unit \"\${unit}\")
  file(WRITE \"${CMAKE_BINARY_DIR}/answerd@.service\" \"\${unit}\")")
install(FILES ${CMAKE_BINARY_DIR}/answerd@.service DESTINATION lib/systemd/system)
install(FILES answerd/answerd.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES CHANGES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cmake --build BUILD --target uninstall` (and `make uninstall`): removes what
# the last install from this build folder put in place.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)
