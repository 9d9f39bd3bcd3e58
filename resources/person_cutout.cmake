# The person cutout's model and engine, made by the build.
#
# In the resource folder the program ships (build/bin/resources/scripts):
#   extract_cover_person.py, segment.py    the cutout tool and its engine (shipped_resources.cmake)
#   models/selfie_segmentation.onnx        the person-segmentation model of the npm package
#                                          @mediapipe/selfie_segmentation (Apache-2.0; setup.sh
#                                          installs resources/person-cutout's packages), turned
#                                          from TensorFlow Lite into ONNX for OpenCV's dnn module
#   models/LICENSE-selfie_segmentation.txt its licence
#
# The core resource package "cover-engine" (build/resource-trees/cover-engine,
# zipped by resource_packages.cmake):
#   models/core_segment_engine_v2.onnx       the engine's model (the same network)
#   python-runtime/bin/python3               the engine's Python: the system's, see person-cutout/python3
#   python-runtime/extract_cover_person.py   the tool
#   python-runtime/_compiled/extract_cover_person.so, python-runtime/modules/segment.so
#                                            the tool and its engine compiled with Cython for that Python
# The tool of the resource folder hands the work to that engine when the
# package is installed whole.

set(VORLANE_CUTOUT_SOURCE ${CMAKE_SOURCE_DIR}/resources/person-cutout)
set(VORLANE_CUTOUT_TFLITE ${VORLANE_CUTOUT_SOURCE}/node_modules/@mediapipe/selfie_segmentation/selfie_segmentation.tflite)
set(VORLANE_CUTOUT_MODEL ${VORLANE_SCRIPTS_OUT}/models/selfie_segmentation.onnx)
set(VORLANE_CUTOUT_LICENSE ${VORLANE_SCRIPTS_OUT}/models/LICENSE-selfie_segmentation.txt)

# Debian's python3-onnx, python3-flatbuffers and python3-numpy are installed for the system's Python.
find_program(VORLANE_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
find_program(VORLANE_CYTHON cython3 REQUIRED)

add_custom_command(
  OUTPUT ${VORLANE_CUTOUT_MODEL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORLANE_SCRIPTS_OUT}/models
  COMMAND ${VORLANE_SYSTEM_PYTHON} -B ${VORLANE_CUTOUT_SOURCE}/tflite_to_onnx.py ${VORLANE_CUTOUT_TFLITE} ${VORLANE_CUTOUT_MODEL}
  DEPENDS ${VORLANE_CUTOUT_SOURCE}/tflite_to_onnx.py ${VORLANE_CUTOUT_SOURCE}/package-lock.json ${VORLANE_CUTOUT_TFLITE}
  COMMENT "Converting the person-segmentation model to ONNX"
  VERBATIM)
configure_file(${VORLANE_CUTOUT_SOURCE}/LICENSE-selfie_segmentation.txt ${VORLANE_CUTOUT_LICENSE} COPYONLY)
add_custom_target(vorlane_cutout_model ALL DEPENDS ${VORLANE_CUTOUT_MODEL})
list(APPEND VORLANE_SHIPPED_SCRIPTS ${VORLANE_CUTOUT_MODEL} ${VORLANE_CUTOUT_LICENSE})

# The compiled engine, for the system's Python.
set(Python3_EXECUTABLE ${VORLANE_SYSTEM_PYTHON})
find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)
set(VORLANE_COVER_ENGINE ${CMAKE_BINARY_DIR}/resource-trees/cover-engine)
# What makes the package's folder: the files below and the two module targets.
set(VORLANE_COVER_ENGINE_DEPENDS "")
set(generated ${CMAKE_BINARY_DIR}/cover-engine-sources)
foreach(pair "extract_cover_person:_compiled" "segment:modules")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 module)
  list(GET pair 1 folder)
  add_custom_command(
    OUTPUT ${generated}/${module}.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
    COMMAND ${VORLANE_CYTHON} -3 -o ${generated}/${module}.c ${VORLANE_SCRIPTS_SOURCE}/${module}.py
    DEPENDS ${VORLANE_SCRIPTS_SOURCE}/${module}.py
    COMMENT "Compiling the cover engine's ${module}.py"
    VERBATIM)
  Python3_add_library(vorlane_cover_engine_${module} MODULE ${generated}/${module}.c)
  # Cython's own C, not ours: its warnings are not the project's; no debug
  # information goes into the package.
  target_compile_options(vorlane_cover_engine_${module} PRIVATE -w -g0 -O2)
  target_link_options(vorlane_cover_engine_${module} PRIVATE -s)
  set_target_properties(vorlane_cover_engine_${module} PROPERTIES
    OUTPUT_NAME ${module} PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${VORLANE_COVER_ENGINE}/python-runtime/${folder})
  list(APPEND VORLANE_COVER_ENGINE_DEPENDS vorlane_cover_engine_${module})
endforeach()

set(engine_model ${VORLANE_COVER_ENGINE}/models/core_segment_engine_v2.onnx)
add_custom_command(
  OUTPUT ${engine_model} ${VORLANE_COVER_ENGINE}/models/LICENSE-core_segment_engine_v2.txt
    ${VORLANE_COVER_ENGINE}/python-runtime/bin/python3 ${VORLANE_COVER_ENGINE}/python-runtime/extract_cover_person.py
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORLANE_COVER_ENGINE}/models ${VORLANE_COVER_ENGINE}/python-runtime/bin
  COMMAND ${CMAKE_COMMAND} -E copy ${VORLANE_CUTOUT_MODEL} ${engine_model}
  COMMAND ${CMAKE_COMMAND} -E copy ${VORLANE_CUTOUT_SOURCE}/LICENSE-selfie_segmentation.txt ${VORLANE_COVER_ENGINE}/models/LICENSE-core_segment_engine_v2.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${VORLANE_CUTOUT_SOURCE}/python3 ${VORLANE_COVER_ENGINE}/python-runtime/bin/python3
  COMMAND ${CMAKE_COMMAND} -E copy ${VORLANE_SCRIPTS_SOURCE}/extract_cover_person.py ${VORLANE_COVER_ENGINE}/python-runtime/extract_cover_person.py
  DEPENDS ${VORLANE_CUTOUT_MODEL} ${VORLANE_CUTOUT_SOURCE}/LICENSE-selfie_segmentation.txt ${VORLANE_CUTOUT_SOURCE}/python3
    ${VORLANE_SCRIPTS_SOURCE}/extract_cover_person.py
  COMMENT "Assembling the cover engine"
  VERBATIM)
list(APPEND VORLANE_COVER_ENGINE_DEPENDS ${engine_model} ${VORLANE_COVER_ENGINE}/models/LICENSE-core_segment_engine_v2.txt
  ${VORLANE_COVER_ENGINE}/python-runtime/bin/python3 ${VORLANE_COVER_ENGINE}/python-runtime/extract_cover_person.py)
