# Zips one folder as the resource package NAME-VERSION.zip (its content at the
# top level) and writes its manifest entry into ENTRY. Without VERSION the
# version is the folder's tree hash, as TREE_HASH (the build's
# vorlane-tree-hash) reckons it: the cover engine's version is its fingerprint.
#
#   cmake -DSOURCE=<folder> -DNAME=<name> (-DVERSION=<version> | -DTREE_HASH=<tool>) -DOUT=<folder> -DENTRY=<file> -P make_resource_package.cmake

foreach(variable SOURCE NAME OUT ENTRY)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is required")
  endif()
endforeach()
if(NOT VERSION)
  if(NOT TREE_HASH)
    message(FATAL_ERROR "VERSION or TREE_HASH is required")
  endif()
  execute_process(COMMAND ${TREE_HASH} ${SOURCE} OUTPUT_VARIABLE VERSION OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE hashed)
  if(NOT hashed EQUAL 0 OR NOT VERSION MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "the tree hash of ${SOURCE} failed")
  endif()
endif()

file(MAKE_DIRECTORY ${OUT})
set(package ${NAME}-${VERSION}.zip)
# Zips of earlier versions of the package go.
file(GLOB earlier ${OUT}/${NAME}-*.zip)
if(earlier)
  file(REMOVE ${earlier})
endif()
file(GLOB entries RELATIVE ${SOURCE} ${SOURCE}/* ${SOURCE}/.[!.]*)
list(SORT entries)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}/${package} --format=zip ${entries}
  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "zipping ${SOURCE} failed")
endif()
file(SIZE ${OUT}/${package} size)
file(SHA256 ${OUT}/${package} digest)
file(WRITE ${ENTRY} "{\"name\":\"${NAME}\",\"version\":\"${VERSION}\",\"size\":${size},\"sha256\":\"${digest}\",\"url\":\"${package}\"}")
