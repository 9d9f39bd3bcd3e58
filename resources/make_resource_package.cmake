# Zips one folder as the resource package NAME-VERSION.zip (its content at the
# top level) and writes the manifest that lists it.
#
#   cmake -DSOURCE=<folder> -DNAME=<name> -DVERSION=<version> -DOUT=<folder> -P make_resource_package.cmake

foreach(variable SOURCE NAME VERSION OUT)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is required")
  endif()
endforeach()

file(MAKE_DIRECTORY ${OUT})
set(package ${NAME}-${VERSION}.zip)
file(REMOVE ${OUT}/${package})
file(GLOB entries RELATIVE ${SOURCE} ${SOURCE}/* ${SOURCE}/.[!.]*)
list(SORT entries)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}/${package} --format=zip ${entries}
  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "zipping ${SOURCE} failed")
endif()
file(SIZE ${OUT}/${package} size)
file(SHA256 ${OUT}/${package} digest)
file(WRITE ${OUT}/resource-manifest.json.part
  "{\"format_version\":1,\"resources\":[{\"name\":\"${NAME}\",\"version\":\"${VERSION}\",\"size\":${size},\"sha256\":\"${digest}\",\"url\":\"${package}\"}]}\n")
file(RENAME ${OUT}/resource-manifest.json.part ${OUT}/resource-manifest.json)
