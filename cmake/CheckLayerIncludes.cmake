# cmake -DSOURCE_DIR=... -P CheckLayerIncludes.cmake: fails when a source of the engine
# (demo, fx, scene, script) includes a header of the OpenGL device or SDL's: the engine talks
# to the device through src/gr and to the window through src/platform.
set(bad "")
foreach(dir demo fx scene script)
  file(GLOB_RECURSE files "${SOURCE_DIR}/src/${dir}/*.h" "${SOURCE_DIR}/src/${dir}/*.cpp")
  foreach(f ${files})
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](gl/|GL/|EGL/|SDL)")
    foreach(line ${lines})
      file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
      list(APPEND bad "${rel}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "The engine includes the device's or the window's headers:\n  ${text}")
endif()
message(STATUS "The engine includes no header of the OpenGL device or of SDL")
