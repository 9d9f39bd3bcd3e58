# What the program ships in its resource folder, made in the build's resource
# folder beside the program (build/bin/resources). The install rules and the
# setup payload take that folder as it is, so the build runs the program with
# the same files an installed program has:
#   scripts/             the tool scripts, with the Node.js packages of
#                        resources/scripts (installed by setup.sh) copied in,
#                        and the person cutout's model (person_cutout.cmake)
#   indextts/cli.py      the local speech engine's command line
#   icons/vorlaneai.png  the program icon, for the menu entry of an unpacked install
#   vezozevudav-framework/, sound-effects/, avatars/   see one_sentence_resources.cmake

set(VORLANE_RESOURCE_OUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/resources)
set(VORLANE_SCRIPTS_SOURCE ${CMAKE_SOURCE_DIR}/resources/scripts)
set(VORLANE_SCRIPTS_OUT ${VORLANE_RESOURCE_OUT}/scripts)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/resource-stamps)

# The scripts start with their interpreter's line and may be run as programs.
set(script_permissions FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(VORLANE_SHIPPED_SCRIPTS "")
foreach(script extract_cover_person.py segment.py vl_publish_runtime.cjs douyin_playwright_extractor.cjs douyin_search_extractor.py voice_clone.py
    video_text_extractor.py video_page_resolver.cjs)
  configure_file(${VORLANE_SCRIPTS_SOURCE}/${script} ${VORLANE_SCRIPTS_OUT}/${script} COPYONLY ${script_permissions})
  list(APPEND VORLANE_SHIPPED_SCRIPTS ${VORLANE_SCRIPTS_OUT}/${script})
endforeach()
include(${CMAKE_SOURCE_DIR}/resources/person_cutout.cmake)
configure_file(${CMAKE_SOURCE_DIR}/resources/indextts/cli.py ${VORLANE_RESOURCE_OUT}/indextts/cli.py COPYONLY ${script_permissions})
configure_file(${CMAKE_SOURCE_DIR}/app/icons/icon.png ${VORLANE_RESOURCE_OUT}/icons/vorlaneai.png COPYONLY)

# A copy, not a link: the folder is what gets installed.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/resource-stamps/script-modules.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORLANE_SCRIPTS_OUT}/node_modules
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VORLANE_SCRIPTS_SOURCE}/node_modules ${VORLANE_SCRIPTS_OUT}/node_modules
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/resource-stamps/script-modules.stamp
  DEPENDS ${VORLANE_SCRIPTS_SOURCE}/package-lock.json ${VORLANE_SCRIPTS_SOURCE}/node_modules/.package-lock.json
  COMMENT "Copying the Node.js packages of the tool scripts"
  VERBATIM)
add_custom_target(vorlane_script_modules ALL DEPENDS ${CMAKE_BINARY_DIR}/resource-stamps/script-modules.stamp)

include(${CMAKE_SOURCE_DIR}/resources/one_sentence_resources.cmake)
add_dependencies(vorlane_one_sentence_resources vorlane_script_modules)
