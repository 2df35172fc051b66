# The Linux build: the platform layer on POSIX, and the libraries the code is
# built on (curl, OpenSSL, ISA-L, libarchive, FLTK), some opened on first use.

add_library(vq_version_note OBJECT platform/posix/version_note.c)
target_compile_definitions(vq_version_note PRIVATE
  VQ_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} VQ_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  VQ_VERSION_PATCH=${PROJECT_VERSION_PATCH} VQ_VERSION_BUILD=${PROJECT_VERSION_TWEAK})

vq_library(vq_platform DIRS platform DEPS Threads::Threads ${CMAKE_DL_LIBS})

# Start-up cost: with VQ_LAZY_LIBS the programs open the display libraries,
# the transfer library, the cryptographic, checksum and archive libraries only when a run needs
# them (through stubs generated from the libraries' exports), and link the
# toolkit, its image libraries and the C++ runtime statically. Otherwise
# every library is linked as usual.
set(vq_stubs_s ${CMAKE_CURRENT_BINARY_DIR}/lazy_stubs.S)
set(vq_stubs_cpp ${CMAKE_CURRENT_BINARY_DIR}/lazy_table.cpp)
if(VQ_LAZY_LIBS)
  set(vq_groups "")
  foreach(group IN ITEMS
      "janela=libX11.so.6,libXext.so.6,libXft.so.2,libXrender.so.1,libXfixes.so.3,libXcursor.so.1,libXinerama.so.1,libfontconfig.so.1"
      "transferencia=libcurl.so.4"
      "criptografia=libssl.so.3,libcrypto.so.3"
      "crc=libisal.so.2"
      "arquivo=libarchive.so.13")
    string(REPLACE "=" ";" pair "${group}")
    list(GET pair 0 name)
    list(GET pair 1 libs)
    string(REPLACE "," ";" libs "${libs}")
    set(entries "")
    foreach(soname IN LISTS libs)
      find_library(vq_lib_${soname} NAMES ${soname} REQUIRED)
      list(APPEND entries "${soname}:${vq_lib_${soname}}")
      # The package's dependencies cannot be read from the programs: name them.
      execute_process(COMMAND dpkg-query -S ${vq_lib_${soname}} OUTPUT_VARIABLE pkg ERROR_QUIET
        OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(pkg MATCHES "^([^:,]+)")
        set_property(GLOBAL APPEND PROPERTY VQ_LAZY_PACKAGES ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(JOIN entries "," entries)
    list(APPEND vq_groups "${name}=${entries}")
  endforeach()
  add_custom_command(OUTPUT ${vq_stubs_s} ${vq_stubs_cpp}
    COMMAND python3 ${PROJECT_SOURCE_DIR}/cmake/lazy_stubs.py ${vq_stubs_s} ${vq_stubs_cpp} ${vq_groups}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/lazy_stubs.py
    VERBATIM)
  target_sources(vq_platform PRIVATE ${vq_stubs_s} ${vq_stubs_cpp})
  # Only the stubs a program calls are kept.
  target_link_options(vq_platform INTERFACE -Wl,--gc-sections)
else()
  file(WRITE ${vq_stubs_cpp} "#include \"platform/posix/lazy_libraries.h\"\n"
    "namespace vq::plat::detail {\nconst BibliotecaTardia kBibliotecasTardias[1] = {{\"\", \"\"}};\n"
    "const int kNumeroBibliotecasTardias = 0;\n}\n")
  target_sources(vq_platform PRIVATE ${vq_stubs_cpp})
endif()

# The status window's toolkit. Debian's CMake package of FLTK points at files it
# does not ship, so take the flags from fltk-config; libpng writes screenshots.
find_program(VQ_FLTK_CONFIG fltk-config REQUIRED)
execute_process(COMMAND ${VQ_FLTK_CONFIG} --use-images --ldflags
  OUTPUT_VARIABLE vq_fltk_ldflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(vq_fltk_ldflags UNIX_COMMAND "${vq_fltk_ldflags}")
add_library(vq_fltk INTERFACE)
if(VQ_LAZY_LIBS)
  # The display libraries come through the stubs; the rest has static archives.
  foreach(a IN ITEMS fltk_images fltk png16 jpeg z)
    find_library(vq_static_${a} NAMES lib${a}.a REQUIRED)
    target_link_libraries(vq_fltk INTERFACE ${vq_static_${a}})
  endforeach()
  target_link_libraries(vq_fltk INTERFACE m)
else()
  target_link_libraries(vq_fltk INTERFACE ${vq_fltk_ldflags} png)
endif()

# Libraries that the stubs stand for are only compiled against when lazy.
add_library(vq_curl INTERFACE)
add_library(vq_openssl INTERFACE)
add_library(vq_isal INTERFACE)
add_library(vq_archive INTERFACE)
if(VQ_LAZY_LIBS)
  target_include_directories(vq_curl INTERFACE ${CURL_INCLUDE_DIRS})
  target_include_directories(vq_openssl INTERFACE ${OPENSSL_INCLUDE_DIR})
  target_include_directories(vq_isal INTERFACE ${ISAL_INCLUDE_DIRS})
  target_include_directories(vq_archive INTERFACE ${LIBARCHIVE_INCLUDE_DIRS})
else()
  target_link_libraries(vq_curl INTERFACE CURL::libcurl)
  target_link_libraries(vq_openssl INTERFACE OpenSSL::Crypto OpenSSL::SSL)
  target_link_libraries(vq_isal INTERFACE PkgConfig::ISAL)
  target_link_libraries(vq_archive INTERFACE PkgConfig::LIBARCHIVE)
endif()
