# libkovravoice.so.1: the code of the three static libraries (platform, modem,
# tamrocore) in one shared library, for programs in C and in other languages
# (Python's ctypes or cffi). It exports the API of the public headers and
# nothing else: it is built with hidden visibility, and the headers declare
# their API between KOVRA_BEGIN_DECLS and KOVRA_END_DECLS (platform/api.h),
# with C linkage, so the names are the plain ones of the headers. Target
# kovravoice, also KovraVoice::shared.
#
# libkovravoice.a: the same code as one static library, which pkg-config
# gives with --static.
set(KOVRA_SHARED_SOURCES)
foreach(lib platform modem tamrocore)
  get_target_property(dir ${lib} SOURCE_DIR)
  get_target_property(sources ${lib} SOURCES)
  foreach(source ${sources})
    list(APPEND KOVRA_SHARED_SOURCES ${dir}/${source})
  endforeach()
endforeach()
add_library(kovravoice SHARED ${KOVRA_SHARED_SOURCES})
add_library(KovraVoice::shared ALIAS kovravoice)
set_target_properties(kovravoice PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
add_library(kovravoice_static STATIC ${KOVRA_SHARED_SOURCES})
set_target_properties(kovravoice_static PROPERTIES OUTPUT_NAME kovravoice)
target_include_directories(kovravoice_static PRIVATE ${PROJECT_SOURCE_DIR} ${SNDFILE_INCLUDE_DIRS})
target_compile_options(kovravoice_static PRIVATE ${PROGRAM_FLAGS})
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
