# The resource packages the build makes for the update server, in
# build/resource-packages: the core packages "cover-engine" (the person
# cutout's model and compiled engine, see person_cutout.cmake; its version is
# its folder's tree hash) and "scripts" (the tool scripts with their Node.js
# packages and the cutout's model, as the resource folder holds them), the
# resource manifest that names them relative to itself, and the manifest's
# signature made with the key the programs trust (see packages/CMakeLists.txt).
# Serve the folder as it is and point VORLANE_RESOURCE_MANIFEST_URL at the
# manifest.
#
# The core packages "native-tools" (ffmpeg and ffprobe) and "fonts" (the CJK
# fonts) are not made: Debian's packages ffmpeg and fonts-noto-cjk provide
# them, and the installer says so.

set(VORLANE_RESOURCE_PACKAGES ${CMAKE_BINARY_DIR}/resource-packages)
set(manifest ${VORLANE_RESOURCE_PACKAGES}/resource-manifest.json)
set(entries ${CMAKE_BINARY_DIR}/resource-stamps/cover-engine.entry.json ${CMAKE_BINARY_DIR}/resource-stamps/scripts.entry.json)
set(outputs ${manifest})
set(sign_command "")
if(VORLANE_SIGN_RESOURCE_PACKAGES)
  list(APPEND outputs ${manifest}.minisig)
  set(sign_command COMMAND vorlane-sign sign ${VORLANE_SIGNING_KEY_FILE} ${manifest} "${VORLANE_UPDATE_PUBKEY}")
endif()
set(make_package ${CMAKE_SOURCE_DIR}/resources/make_resource_package.cmake)
add_custom_command(
  OUTPUT ${outputs}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${VORLANE_COVER_ENGINE} -DNAME=cover-engine -DTREE_HASH=$<TARGET_FILE:vorlane-tree-hash>
    -DOUT=${VORLANE_RESOURCE_PACKAGES} -DENTRY=${CMAKE_BINARY_DIR}/resource-stamps/cover-engine.entry.json -P ${make_package}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/resources/scripts -DNAME=scripts -DVERSION=${PROJECT_VERSION}
    -DOUT=${VORLANE_RESOURCE_PACKAGES} -DENTRY=${CMAKE_BINARY_DIR}/resource-stamps/scripts.entry.json -P ${make_package}
  COMMAND ${CMAKE_COMMAND} "-DENTRIES=${entries}" -DMANIFEST=${manifest} -P ${CMAKE_SOURCE_DIR}/resources/make_resource_manifest.cmake
  ${sign_command}
  DEPENDS vorlane_one_sentence_resources vorlane_cutout_model vorlane-sign vorlane-tree-hash ${VORLANE_COVER_ENGINE_DEPENDS}
    ${make_package} ${CMAKE_SOURCE_DIR}/resources/make_resource_manifest.cmake
    ${CMAKE_BINARY_DIR}/resource-stamps/script-modules.stamp ${VORLANE_SHIPPED_SCRIPTS}
  COMMENT "Making the signed resource packages"
  VERBATIM)
add_custom_target(vorlane_resource_packages ALL DEPENDS ${outputs})
