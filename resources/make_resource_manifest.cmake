# Writes the resource manifest that lists the packages whose entries
# make_resource_package.cmake wrote, in the order given.
#
#   cmake -DENTRIES=<entry;entry...> -DMANIFEST=<file> -P make_resource_manifest.cmake

if(NOT ENTRIES OR NOT MANIFEST)
  message(FATAL_ERROR "ENTRIES and MANIFEST are required")
endif()
set(listed "")
foreach(entry ${ENTRIES})
  file(READ ${entry} text)
  if(listed)
    string(APPEND listed ",")
  endif()
  string(APPEND listed "${text}")
endforeach()
file(WRITE ${MANIFEST}.part "{\"format_version\":1,\"resources\":[${listed}]}\n")
file(RENAME ${MANIFEST}.part ${MANIFEST})
