# libkovravoice.so.1: the code of the three static libraries (platform, modem,
# tamrocore) in one shared library, for programs in other languages (Python's
# ctypes or cffi). The public functions have C linkage, so their names are
# the plain ones of the headers. Target kovravoice, also KovraVoice::shared.
add_library(kovravoice SHARED)
add_library(KovraVoice::shared ALIAS kovravoice)
foreach(lib platform modem tamrocore)
  get_target_property(dir ${lib} SOURCE_DIR)
  get_target_property(sources ${lib} SOURCES)
  foreach(source ${sources})
    target_sources(kovravoice PRIVATE ${dir}/${source})
  endforeach()
endforeach()
set_target_properties(kovravoice PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME shared)
target_include_directories(kovravoice PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${KOVRA_INCLUDEDIR}>)
target_include_directories(kovravoice PRIVATE ${SNDFILE_INCLUDE_DIRS})
target_compile_features(kovravoice PUBLIC cxx_std_17)
target_compile_options(kovravoice PRIVATE ${PROGRAM_FLAGS})
target_link_libraries(kovravoice PRIVATE sndfile soxr)
# Every symbol resolved when the library is linked: a ctypes user gets no
# undefined symbol at load time.
target_link_options(kovravoice PRIVATE -Wl,--no-undefined)
