# The install tree keeps the bundle layout the rest of the system expects:
# Corvane.app/Contents/{Info.json,MacOS/,Resources/}. Each program that lives in
# the bundle gets its executable placed under Contents/MacOS.

set(CORVANE_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Corvane.app)
set(CORVANE_BUNDLE_ID "at.halvorn.Corvane" CACHE STRING "Main bundle identifier (also ZEBIdentifierPrefix)")
set(CORVANE_GROUP_ID "HV7C2Q9N3K.at.halvorn.Corvane" CACHE STRING "App group identifier: team id followed by the identifier prefix")

# corvane_stamp_bundle(<bundle dir> NAME <CFBundleName> EXECUTABLE <exe> IDENTIFIER <id>)
function(corvane_stamp_bundle dir)
  cmake_parse_arguments(A "" "NAME;EXECUTABLE;IDENTIFIER;DISPLAY_NAME" "" ${ARGN})
  if(NOT A_DISPLAY_NAME)
    set(A_DISPLAY_NAME ${A_NAME})
  endif()
  set(BUNDLE_NAME ${A_NAME})
  set(BUNDLE_DISPLAY_NAME ${A_DISPLAY_NAME})
  set(BUNDLE_EXECUTABLE ${A_EXECUTABLE})
  set(BUNDLE_IDENTIFIER ${A_IDENTIFIER})
  set(BUNDLE_SHORT_VERSION ${PROJECT_VERSION})
  set(BUNDLE_VERSION ${CORVANE_BUILD_NUMBER})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/Info.json.in ${dir}/Contents/Info.json @ONLY)
  file(MAKE_DIRECTORY ${dir}/Contents/Resources ${dir}/Contents/MacOS)
endfunction()

corvane_stamp_bundle(${CORVANE_BUNDLE_DIR}
  NAME Corvane EXECUTABLE Corvane IDENTIFIER ${CORVANE_BUNDLE_ID})

# Resources of the main bundle are copied in at configure time and on change.
if(EXISTS ${CMAKE_SOURCE_DIR}/resources/bundle)
  file(GLOB_RECURSE _res CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/resources/bundle ${CMAKE_SOURCE_DIR}/resources/bundle/*)
  foreach(r ${_res})
    configure_file(${CMAKE_SOURCE_DIR}/resources/bundle/${r} ${CORVANE_BUNDLE_DIR}/Contents/Resources/${r} COPYONLY)
  endforeach()
endif()

# Constants compiled into every program.
configure_file(${CMAKE_SOURCE_DIR}/cmake/CorvaneBuildConfig.h.in
  ${CMAKE_BINARY_DIR}/generated/CorvaneBuildConfig.h @ONLY)
