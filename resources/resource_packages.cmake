# The resource packages the build makes for the update server, in
# build/resource-packages: the core package "scripts" (the tool scripts with
# their Node.js packages, as the resource folder holds them), the resource
# manifest that names it relative to itself, and the manifest's signature made
# with the key the programs trust (see packages/CMakeLists.txt). Serve the
# folder as it is and point VORLANE_RESOURCE_MANIFEST_URL at the manifest.
#
# The other core packages are not made here: the cover engine needs a
# segmentation model this build has none of, ffmpeg and ffprobe (native-tools)
# and the CJK fonts come from Debian's packages.

set(VORLANE_RESOURCE_PACKAGES ${CMAKE_BINARY_DIR}/resource-packages)
set(manifest ${VORLANE_RESOURCE_PACKAGES}/resource-manifest.json)
set(outputs ${manifest})
set(sign_command "")
if(VORLANE_SIGN_RESOURCE_PACKAGES)
  list(APPEND outputs ${manifest}.minisig)
  set(sign_command COMMAND vorlane-sign sign ${VORLANE_SIGNING_KEY_FILE} ${manifest} "${VORLANE_UPDATE_PUBKEY}")
endif()
add_custom_command(
  OUTPUT ${outputs}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/resources/scripts -DNAME=scripts -DVERSION=${PROJECT_VERSION}
    -DOUT=${VORLANE_RESOURCE_PACKAGES} -P ${CMAKE_SOURCE_DIR}/resources/make_resource_package.cmake
  ${sign_command}
  DEPENDS vorlane_one_sentence_resources vorlane-sign ${CMAKE_SOURCE_DIR}/resources/make_resource_package.cmake
    ${CMAKE_BINARY_DIR}/resource-stamps/script-modules.stamp ${VORLANE_SHIPPED_SCRIPTS}
  COMMENT "Making the signed resource packages"
  VERBATIM)
add_custom_target(vorlane_resource_packages ALL DEPENDS ${outputs})
