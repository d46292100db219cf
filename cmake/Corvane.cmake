# Build helpers shared by every folder. A module folder holds one CMakeLists.txt
# that calls corvane_library(); its sources are picked up by glob so that adding
# a file never means editing a list somebody else also edits.

set(CORVANE_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)

set(CORVANE_WARNINGS -Wall -Wextra)

# GIO's pkg-config flags bring -pthread (and with it _REENTRANT) to the targets
# that use it; every target gets it so that the one precompiled header fits all.
add_compile_options(-pthread)

# Headers every translation unit pulls in anyway; precompiled once per target.
set(CORVANE_PCH_CORE <QtCore/QObject> <QtCore/QString> <QtCore/QList> <QtCore/QHash>
    <QtCore/QVariant> <QtCore/QDateTime> <QtCore/QUrl> <QtCore/QByteArray> <functional>
    <memory> <optional> <string> <vector>)

# One precompiled header for every target: a per-target copy costs ~150 MB of
# disk each. Executables are compiled with -fPIC (not -fPIE) so the header
# built for the static libraries stays valid for them.
file(WRITE ${CMAKE_BINARY_DIR}/corvane_pch.cpp "// precompiled header carrier\n")
add_library(corvane_pch STATIC ${CMAKE_BINARY_DIR}/corvane_pch.cpp)
target_link_libraries(corvane_pch PUBLIC Qt6::Core)
target_compile_options(corvane_pch PRIVATE ${CORVANE_WARNINGS})
set_target_properties(corvane_pch PROPERTIES AUTOMOC OFF)
if(NOT CORVANE_BUILD_FUZZERS)
  target_precompile_headers(corvane_pch PRIVATE ${CORVANE_PCH_CORE})
endif()

function(corvane_use_pch target)
  # Sanitizer builds change flags per target; clang refuses a mismatched header.
  if(NOT CORVANE_BUILD_FUZZERS)
    target_precompile_headers(${target} REUSE_FROM corvane_pch)
  endif()
endfunction()

# Adds every immediate child folder that has a CMakeLists.txt.
function(corvane_add_children)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# corvane_library(NAME <target> [SOURCES_DIR <dir>] [RECURSE] [LIBS ...] [EXCLUDE regex])
function(corvane_library)
  cmake_parse_arguments(A "RECURSE;NO_PCH" "NAME;SOURCES_DIR;EXCLUDE" "LIBS" ${ARGN})
  if(NOT A_SOURCES_DIR)
    set(A_SOURCES_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(A_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_SOURCES_DIR}/*.cpp ${A_SOURCES_DIR}/*.h ${A_SOURCES_DIR}/*.c)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${A_SOURCES_DIR}/*.cpp ${A_SOURCES_DIR}/*.h ${A_SOURCES_DIR}/*.c)
  endif()
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  add_library(${A_NAME} STATIC ${srcs})
  target_include_directories(${A_NAME} PUBLIC ${CORVANE_SRC_ROOT} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${A_NAME} PRIVATE ${CORVANE_WARNINGS})
  target_link_libraries(${A_NAME} PUBLIC ${A_LIBS})
  if(NOT A_NO_PCH)
    corvane_use_pch(${A_NAME})
  endif()
endfunction()

# Executables share the libraries' precompiled header (see corvane_pch).
function(corvane_executable_flags target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -fPIC)
endfunction()

# corvane_test(NAME <target> [GUI] [LIBS ...] [LABELS ...] [TIMEOUT s])
# Every *.cpp in the calling folder becomes part of one test program whose cases
# CTest runs one by one.
function(corvane_test)
  cmake_parse_arguments(A "GUI;NO_PCH" "NAME;TIMEOUT" "LIBS;LABELS;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_executable(${A_NAME} ${srcs})
  target_compile_options(${A_NAME} PRIVATE ${CORVANE_WARNINGS})
  if(A_GUI)
    target_link_libraries(${A_NAME} PRIVATE corvane_test_main_gui)
  else()
    target_link_libraries(${A_NAME} PRIVATE corvane_test_main)
  endif()
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gmock)
  corvane_executable_flags(${A_NAME})
  if(NOT A_NO_PCH)
    corvane_use_pch(${A_NAME})
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Suites named *Child are entry points that tests start in a second
  # process; they are not tests of their own.
  gtest_discover_tests(${A_NAME}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "-*Child.*"
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
endfunction()
