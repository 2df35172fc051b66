# Helpers shared by every CMakeLists of the project.

# The folder of each subsystem that holds what only one system builds: the
# Linux code on its libraries in posix/, the Windows code on the system's own
# services in win/, with the same file names where the job is the same.
if(WIN32)
  set(VQ_OS_DIR win)
else()
  set(VQ_OS_DIR posix)
endif()

# vq_library(<name> DIRS <dir>... [DEPS ...]): one static library from every
# .cpp of each <dir> and of its system folder (<dir>/posix or <dir>/win).
function(vq_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources "")
  foreach(d IN LISTS ARG_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/${VQ_OS_DIR}/*.cpp)
    list(APPEND sources ${s})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # A subsystem without code yet still links its dependencies through.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vq_program(<name> [GUI] SOURCES ... DEPS ... [RESOURCES name=file ...]):
# an executable carrying the version note and the listed resources. GUI: on
# Windows a program of the graphical subsystem (no console window of its own).
function(vq_program name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPS;RESOURCES" ${ARGN})
  set(extra "")
  foreach(res IN LISTS ARG_RESOURCES)
    string(REPLACE "=" ";" pair "${res}")
    list(GET pair 0 resname)
    list(GET pair 1 resfile)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_res_${resname}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DNAME=${resname} -DINPUT=${resfile} -DOUTPUT=${out}
              -P ${PROJECT_SOURCE_DIR}/cmake/embed_resource.cmake
      DEPENDS ${resfile} ${PROJECT_SOURCE_DIR}/cmake/embed_resource.cmake
      VERBATIM)
    list(APPEND extra ${out})
  endforeach()
  add_executable(${name} ${ARG_SOURCES} ${extra} $<TARGET_OBJECTS:vq_version_note>)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(ARG_GUI)
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  # The C++ runtime inside the program: one shared library fewer to load at
  # every start (the sanitizers need the shared one).
  if(VQ_LAZY_LIBS AND NOT VQ_SANITIZE)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# vq_test(<subsystem> DEPS ... [LINUX_ONLY <file>... REASON <text>]): one
# GoogleTest program from tests/<subsystem>/*_test.cpp, every test registered
# with CTest under the label <subsystem>. In the Windows build the LINUX_ONLY
# files are left out, and one skipped test per file says why, and the tests of
# programs that name the same WINDOWS_LOCK never run at the same time.
function(vq_test subsystem)
  cmake_parse_arguments(ARG "" "REASON;WINDOWS_LOCK" "DEPS;LINUX_ONLY" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  if(WIN32 AND ARG_LINUX_ONLY)
    set(skips "#include <gtest/gtest.h>\n")
    foreach(f IN LISTS ARG_LINUX_ONLY)
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/${f})
      string(REGEX REPLACE "[^A-Za-z0-9]" "_" name "${f}")
      string(APPEND skips "TEST(SoLinux, ${name}) { GTEST_SKIP() << \"${f}: ${ARG_REASON}\"; }\n")
    endforeach()
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${subsystem}_so_linux.cpp CONTENT "${skips}")
    list(APPEND sources ${CMAKE_CURRENT_BINARY_DIR}/${subsystem}_so_linux.cpp)
  endif()
  set(target test_${subsystem})
  set(lock "")
  if(WIN32 AND ARG_WINDOWS_LOCK)
    set(lock RESOURCE_LOCK ${ARG_WINDOWS_LOCK})
  endif()
  add_executable(${target} ${sources} $<TARGET_OBJECTS:vq_version_note>)
  target_link_libraries(${target} PRIVATE vq_testsupport ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # GCC 12 at -O2 reports out-of-bounds copies in inlined std::string
  # concatenations of temporaries that do not exist (false positives).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-restrict -Wno-stringop-overflow)
  endif()
  # The test framework's headers dominate the compile time of every test file.
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    # Under Wine a program's first start in a run can take seconds.
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${subsystem} TIMEOUT 300 ${lock}
    TEST_PREFIX "${subsystem}.")
endfunction()
