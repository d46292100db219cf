# Build helpers shared by every folder. A module folder holds one CMakeLists.txt
# that calls corvane_library(); its sources are picked up by glob so that adding
# a file never means editing a list somebody else also edits.

set(CORVANE_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)

set(CORVANE_WARNINGS -Wall -Wextra)

# Headers every translation unit pulls in anyway, precompiled once for all
# the targets of a kind: a per-target copy costs ~150 MB of disk each.
# Executables are compiled with -fPIC (not -fPIE) so the header built for
# the static libraries stays valid for them.
set(CORVANE_PCH_CORE <QtCore/QObject> <QtCore/QString> <QtCore/QList> <QtCore/QHash>
    <QtCore/QVariant> <QtCore/QDateTime> <QtCore/QUrl> <QtCore/QByteArray> <functional>
    <memory> <optional> <string> <vector>)
# What the windows and their tests add: the widgets most of them use.
set(CORVANE_PCH_WIDGETS <QtCore/QFile> <QtCore/QDir> <QtCore/QFileInfo> <QtCore/QPointer>
    <QtGui/QPainter> <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QLabel>
    <QtWidgets/QPushButton> <QtWidgets/QMenu> <QtWidgets/QVBoxLayout> <QtWidgets/QHBoxLayout>
    <QtWidgets/QLineEdit> <QtWidgets/QDialog>)
# What every test program adds.
set(CORVANE_PCH_TESTS <QtCore/QTemporaryDir> <QtCore/QProcess> <gtest/gtest.h> <gmock/gmock.h>)

# GIO's pkg-config flags bring -pthread (and with it _REENTRANT) to the targets
# that use it; every target gets it so that the precompiled headers fit all.
add_compile_options(-pthread)

# One carrier target per kind of target: plain, with widgets, test, widget
# test. A header is only used where the compiler finds it made with the same
# definitions, so each carrier links just the libraries whose definitions
# every target of its kind has too.
function(corvane_pch_carrier name)
  file(WRITE ${CMAKE_BINARY_DIR}/${name}.cpp "// precompiled header carrier\n")
  add_library(${name} STATIC ${CMAKE_BINARY_DIR}/${name}.cpp)
  target_link_libraries(${name} PUBLIC ${ARGN})
  target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
endfunction()
corvane_pch_carrier(corvane_pch Qt6::Core)
if(NOT CORVANE_BUILD_FUZZERS)
  target_precompile_headers(corvane_pch PRIVATE ${CORVANE_PCH_CORE})
endif()

# Sanitizer builds change flags per target; clang refuses a mismatched header.
# The kind of each target is known only once every target is defined (a
# library may link one defined later), so it is assigned at the end.
function(corvane_use_pch target)
  if(NOT CORVANE_BUILD_FUZZERS)
    set_property(GLOBAL APPEND PROPERTY CORVANE_PCH_USERS ${target})
  endif()
endfunction()

# Every target whose usage requirements (definitions, include folders) reach
# `target`: what it links, and what those pass on to their users.
function(corvane_linked_closure target out)
  set(seen)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  while(queue)
    list(POP_FRONT queue current)
    if(current MATCHES "^\\$<" OR NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND queue ${interface})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(corvane_assign_pchs)
  get_property(users GLOBAL PROPERTY CORVANE_PCH_USERS)
  list(REMOVE_DUPLICATES users)
  set(made)
  foreach(target ${users})
    corvane_linked_closure(${target} closure)
    set(kind corvane_pch)
    set(headers ${CORVANE_PCH_CORE})
    set(libs Qt6::Core)
    if(Qt6::Widgets IN_LIST closure)
      string(APPEND kind _widgets)
      list(APPEND headers ${CORVANE_PCH_WIDGETS})
      list(APPEND libs Qt6::Widgets)
    endif()
    if(GTest::gmock IN_LIST closure)
      string(APPEND kind _tests)
      list(APPEND headers ${CORVANE_PCH_TESTS})
      list(APPEND libs GTest::gtest GTest::gmock)
    endif()
    if(NOT kind IN_LIST made AND NOT kind STREQUAL "corvane_pch")
      corvane_pch_carrier(${kind} ${libs})
      target_precompile_headers(${kind} PRIVATE ${headers})
    endif()
    list(APPEND made ${kind})
    target_precompile_headers(${target} REUSE_FROM ${kind})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvane_assign_pchs)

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
