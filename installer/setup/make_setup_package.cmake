# Makes the setup package: the install tree of an unpacked install
#   vorlaneai            the program, stripped
#   resources/...        the build's resource folder
# zipped and appended to the (stripped) setup program.
#
#   cmake -DSTAGE=<work folder> -DPROGRAM=<vorlaneai> -DRESOURCES=<bin/resources>
#         -DSTUB=<vorlane-app-setup> -DSTRIP=<strip> -DOUTPUT=<app-setup> -P make_setup_package.cmake

foreach(variable STAGE PROGRAM RESOURCES STUB STRIP OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is required")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/tree)
file(COPY ${PROGRAM} DESTINATION ${STAGE}/tree)
file(COPY ${RESOURCES} DESTINATION ${STAGE}/tree)
get_filename_component(program_name ${PROGRAM} NAME)
execute_process(COMMAND ${STRIP} --strip-unneeded ${STAGE}/tree/${program_name} RESULT_VARIABLE stripped)
file(COPY ${STUB} DESTINATION ${STAGE})
get_filename_component(stub_name ${STUB} NAME)
execute_process(COMMAND ${STRIP} --strip-unneeded ${STAGE}/${stub_name} RESULT_VARIABLE stub_stripped)
if(NOT stripped EQUAL 0 OR NOT stub_stripped EQUAL 0)
  message(FATAL_ERROR "strip failed")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${STAGE}/payload.zip --format=zip ${program_name} resources
  WORKING_DIRECTORY ${STAGE}/tree RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "zipping the install tree failed")
endif()
execute_process(COMMAND ${STAGE}/${stub_name} --attach-payload ${STAGE}/${stub_name} ${STAGE}/payload.zip ${OUTPUT} RESULT_VARIABLE attached)
if(NOT attached EQUAL 0)
  message(FATAL_ERROR "attaching the install tree failed")
endif()
file(REMOVE_RECURSE ${STAGE})
