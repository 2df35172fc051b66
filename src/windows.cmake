# The Windows build: the system's services stand where the Linux build uses
# libraries (WinINet for transfers, BCrypt for cryptography, GDI for the
# window), zlib gives the CRC-32, and every program is linked statically.

# The version resource, the manifest and the background picture (loader.rc).
set(VQ_RES_DIR ${CMAKE_CURRENT_SOURCE_DIR}/loader/res)
configure_file(${VQ_RES_DIR}/loader.rc.in ${CMAKE_CURRENT_BINARY_DIR}/loader.rc @ONLY)
add_library(vq_version_note OBJECT ${CMAKE_CURRENT_BINARY_DIR}/loader.rc)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/loader.rc APPEND PROPERTY OBJECT_DEPENDS
  ${VQ_RES_DIR}/background.jpg ${VQ_RES_DIR}/vqLoaderQX.manifest)

vq_library(vq_platform DIRS platform DEPS Threads::Threads ws2_32 iphlpapi userenv shlwapi version shell32 ole32 uuid)
# Random bytes (BCrypt), the instance markers' windows, the shell's "open", a child's memory.
target_link_libraries(vq_platform PUBLIC bcrypt user32 shell32 psapi advapi32)

add_library(vq_fltk INTERFACE)
target_link_libraries(vq_fltk INTERFACE gdi32 gdiplus user32 comctl32 comdlg32 ole32 shlwapi)
add_library(vq_curl INTERFACE)
target_link_libraries(vq_curl INTERFACE wininet crypt32)
add_library(vq_openssl INTERFACE)
target_link_libraries(vq_openssl INTERFACE bcrypt crypt32)
add_library(vq_isal INTERFACE)
target_link_libraries(vq_isal INTERFACE ZLIB::ZLIB)
add_library(vq_archive INTERFACE)
target_link_libraries(vq_archive INTERFACE ZLIB::ZLIB)
