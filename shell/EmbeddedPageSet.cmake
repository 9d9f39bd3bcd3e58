# Builds a web project with Vite and compiles its output into a static library:
# the Brotli-compressed page set with its lookup table (embedded_asset_table())
# and the window icon, as raw 32 x 32 RGBA (vorlane_default_icon_rgba) and as
# PNG (vorlane_window_icon_png .. vorlane_window_icon_png_end).
#
#   vorlane_embedded_page_set(<library> WEB_DIR <folder> DIST_DIR <folder>
#     GENERATED_DIR <folder> ICON_RGBA <file> ICON_PNG <file> [COMMENT <text>])
function(vorlane_embedded_page_set library)
  cmake_parse_arguments(PAGE "" "WEB_DIR;DIST_DIR;GENERATED_DIR;ICON_RGBA;ICON_PNG;COMMENT" "" ${ARGN})
  set(stamp ${PAGE_DIST_DIR}.stamp)
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${PAGE_WEB_DIR}/src/* ${PAGE_WEB_DIR}/public/*)
  list(APPEND web_sources ${PAGE_WEB_DIR}/index.html ${PAGE_WEB_DIR}/package.json
    ${PAGE_WEB_DIR}/package-lock.json ${PAGE_WEB_DIR}/vite.config.ts)
  if(NOT PAGE_COMMENT)
    set(PAGE_COMMENT "Building the front end")
  endif()
  if(VORLANE_BUILD_WEB)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E env VORLANE_WEB_OUT_DIR=${PAGE_DIST_DIR} npm run --silent build
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      WORKING_DIRECTORY ${PAGE_WEB_DIR}
      DEPENDS ${web_sources}
      COMMENT ${PAGE_COMMENT}
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PAGE_DIST_DIR}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      VERBATIM)
  endif()

  set(assets_cpp ${PAGE_GENERATED_DIR}/embedded_assets_table.cpp)
  set(assets_bin ${PAGE_GENERATED_DIR}/embedded_assets.bin)
  set(assets_asm ${PAGE_GENERATED_DIR}/embedded_assets.S)
  add_custom_command(
    OUTPUT ${assets_cpp} ${assets_bin} ${assets_asm}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PAGE_GENERATED_DIR}
    COMMAND embed_assets ${PAGE_DIST_DIR} ${assets_cpp} ${assets_bin} ${assets_asm}
    DEPENDS embed_assets ${stamp}
    COMMENT "Embedding ${PAGE_DIST_DIR}"
    VERBATIM)

  set(icon_asm ${PAGE_GENERATED_DIR}/icons.S)
  file(WRITE ${icon_asm}.in
"    .section .rodata
    .balign 16
    .global vorlane_default_icon_rgba
vorlane_default_icon_rgba:
    .incbin \"${PAGE_ICON_RGBA}\"
    .global vorlane_window_icon_png
vorlane_window_icon_png:
    .incbin \"${PAGE_ICON_PNG}\"
    .global vorlane_window_icon_png_end
vorlane_window_icon_png_end:
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${icon_asm}.in ${icon_asm} COPYONLY)
  set_source_files_properties(${icon_asm} PROPERTIES OBJECT_DEPENDS "${PAGE_ICON_RGBA};${PAGE_ICON_PNG}")
  set_source_files_properties(${assets_asm} PROPERTIES OBJECT_DEPENDS ${assets_bin})

  add_library(${library} STATIC ${assets_cpp} ${assets_asm} ${icon_asm})
  target_link_libraries(${library} PUBLIC vorlane_shell)
endfunction()
