# The one-sentence render framework and its sounds, installed by the build
# into the resource folder beside the program (build/bin/resources):
#   vezozevudav-framework/assets/gsap.min.js       the scene pages' animation runtime (npm gsap)
#   vezozevudav-framework/scripts/render-project.mjs  our project render script
#   vezozevudav-framework/node_modules/playwright-core  what the script drives Chromium with
#   sound-effects/*.wav, avatars/chatUserActionRequired.mp3  made by ffmpeg here
# The framework's npm packages are installed by setup.sh from its package.json.

set(VORLANE_RESOURCE_OUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/resources)
# The build's stamps stay out of the folder that is installed.
set(VORLANE_RESOURCE_STAMPS ${CMAKE_BINARY_DIR}/resource-stamps)
set(VORLANE_FRAMEWORK_SOURCE ${CMAKE_SOURCE_DIR}/resources/vezozevudav-framework)
set(VORLANE_FRAMEWORK_OUT ${VORLANE_RESOURCE_OUT}/vezozevudav-framework)
set(VORLANE_FRAMEWORK_MODULES ${VORLANE_FRAMEWORK_SOURCE}/node_modules)

configure_file(${VORLANE_FRAMEWORK_SOURCE}/scripts/render-project.mjs ${VORLANE_FRAMEWORK_OUT}/scripts/render-project.mjs COPYONLY)
configure_file(${VORLANE_FRAMEWORK_SOURCE}/scripts/render-component-frames.mjs ${VORLANE_FRAMEWORK_OUT}/scripts/render-component-frames.mjs COPYONLY)
configure_file(${VORLANE_FRAMEWORK_SOURCE}/package.json ${VORLANE_FRAMEWORK_OUT}/package.json COPYONLY)

add_custom_command(
  OUTPUT ${VORLANE_FRAMEWORK_OUT}/assets/gsap.min.js ${VORLANE_RESOURCE_STAMPS}/framework-modules.stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORLANE_FRAMEWORK_OUT}/assets
  COMMAND ${CMAKE_COMMAND} -E copy ${VORLANE_FRAMEWORK_MODULES}/gsap/dist/gsap.min.js ${VORLANE_FRAMEWORK_OUT}/assets/gsap.min.js
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORLANE_FRAMEWORK_OUT}/node_modules/playwright-core
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VORLANE_FRAMEWORK_MODULES}/playwright-core ${VORLANE_FRAMEWORK_OUT}/node_modules/playwright-core
  COMMAND ${CMAKE_COMMAND} -E touch ${VORLANE_RESOURCE_STAMPS}/framework-modules.stamp
  DEPENDS ${VORLANE_FRAMEWORK_SOURCE}/package-lock.json ${VORLANE_FRAMEWORK_MODULES}/gsap/dist/gsap.min.js
  COMMENT "Installing the one-sentence render framework"
  VERBATIM)

find_program(VORLANE_FFMPEG_FOR_SOUNDS ffmpeg REQUIRED)
set(VORLANE_SOUND_STAMP ${VORLANE_RESOURCE_STAMPS}/sounds.stamp)
add_custom_command(
  OUTPUT ${VORLANE_SOUND_STAMP}
  COMMAND ${CMAKE_COMMAND} -DFFMPEG=${VORLANE_FFMPEG_FOR_SOUNDS} -DOUT=${VORLANE_RESOURCE_OUT} -P ${CMAKE_SOURCE_DIR}/resources/sounds/make_sounds.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${VORLANE_SOUND_STAMP}
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/sounds/make_sounds.cmake
  COMMENT "Making the built-in sound effects"
  VERBATIM)

add_custom_target(vorlane_one_sentence_resources ALL
  DEPENDS ${VORLANE_FRAMEWORK_OUT}/assets/gsap.min.js ${VORLANE_RESOURCE_STAMPS}/framework-modules.stamp ${VORLANE_SOUND_STAMP})
