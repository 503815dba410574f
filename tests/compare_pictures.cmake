# Regenerates the pictures into SCRATCH and compares them byte for byte with ASSETS.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND "${GENERATOR}" "${SCRATCH}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_pictures failed: ${rc}")
endif()
foreach(name sign.bmp logo.bmp splash.png)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${SCRATCH}/${name}" "${ASSETS}/${name}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "assets/${name} differs from what make_pictures writes: run "
                        "'make_pictures assets' and commit the result")
  endif()
endforeach()
message(STATUS "sign.bmp, logo.bmp and splash.png match the generator")
