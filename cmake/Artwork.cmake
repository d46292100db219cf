# Our artwork is drawn as SVG under resources/icons and resources/pictures and rendered into the bundle
# at build time, so no binary image is kept in the tree. The hicolor folder in
# Contents/Resources/icons is the tree the desktop registration and the install
# copy as they stand.

find_program(RSVG_CONVERT rsvg-convert REQUIRED)

set(CORVANE_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(CORVANE_ICONS_DIR ${CORVANE_BUNDLE_DIR}/Contents/Resources/icons)
set(_artwork_outputs)

# corvane_render_svg(<svg> <png> <width> <height>)
function(corvane_render_svg svg png width height)
  get_filename_component(dir ${png} DIRECTORY)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${RSVG_CONVERT} --width=${width} --height=${height} --keep-aspect-ratio --output=${png} ${svg}
    DEPENDS ${svg}
    COMMENT "Rendering ${png}"
    VERBATIM)
  set(_artwork_outputs ${_artwork_outputs} ${png} PARENT_SCOPE)
endfunction()

set(_app_svg ${CMAKE_SOURCE_DIR}/resources/icons/${CORVANE_BUNDLE_ID}.svg)
foreach(size ${CORVANE_ICON_SIZES})
  corvane_render_svg(${_app_svg}
    ${CORVANE_ICONS_DIR}/hicolor/${size}x${size}/apps/${CORVANE_BUNDLE_ID}.png ${size} ${size})
endforeach()

set(_app_scalable ${CORVANE_ICONS_DIR}/hicolor/scalable/apps/${CORVANE_BUNDLE_ID}.svg)
add_custom_command(OUTPUT ${_app_scalable}
  COMMAND ${CMAKE_COMMAND} -E copy ${_app_svg} ${_app_scalable}
  DEPENDS ${_app_svg}
  VERBATIM)
list(APPEND _artwork_outputs ${_app_scalable})

# The tray glyph as black masks at the sizes trays ask for; the app colours
# them for the panel it sits on.
foreach(size 16 22 24 32 48 64)
  corvane_render_svg(${CMAKE_SOURCE_DIR}/resources/icons/tray-glyph.svg ${CORVANE_ICONS_DIR}/tray/${size}.png ${size} ${size})
endforeach()

# Pictures at their size on the page and at twice that for dense screens.
set(CORVANE_PICTURES_DIR ${CORVANE_BUNDLE_DIR}/Contents/Resources/pictures)
file(GLOB _pictures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/pictures/*.svg)
foreach(svg ${_pictures})
  get_filename_component(name ${svg} NAME_WE)
  corvane_render_svg(${svg} ${CORVANE_PICTURES_DIR}/${name}.png 360 240)
  corvane_render_svg(${svg} ${CORVANE_PICTURES_DIR}/${name}@2x.png 720 480)
endforeach()

add_custom_target(corvane_artwork ALL DEPENDS ${_artwork_outputs})
