# Your own sign and logo in place of ours, converted at build time by
# splash-pictures (JPEG, PNG, HEIC, SVG, BMP... as splash-pictures --help lists):
#   cmake -DSPLASH_SIGN=my-sign.png -DSPLASH_LOGO=my-logo.png ...
# The build folder and the SD card's zip then hold the converted sign.bmp and
# logo.bmp, and a menu icon made from the sign. In a cross build the converter
# is built for and run on the build machine, in host-tools/.
set(SPLASH_SIGN "" CACHE FILEPATH "Your own sign picture, converted at build time")
set(SPLASH_LOGO "" CACHE FILEPATH "Your own logo picture, converted at build time")

if(NOT SPLASH_SIGN AND NOT SPLASH_LOGO)
  install(FILES assets/sign.bmp assets/logo.bmp assets/splash.png DESTINATION splash)
  return()
endif()
if(NOT SPLASH_SIGN OR NOT SPLASH_LOGO)
  message(FATAL_ERROR "SPLASH_SIGN and SPLASH_LOGO go together: give both pictures")
endif()
foreach(_picture "${SPLASH_SIGN}" "${SPLASH_LOGO}")
  if(NOT EXISTS "${_picture}" OR IS_DIRECTORY "${_picture}")
    message(FATAL_ERROR "No picture at ${_picture}")
  endif()
endforeach()

if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(_host_tools ${PROJECT_BINARY_DIR}/host-tools)
  ExternalProject_Add(host_splash_pictures
                      SOURCE_DIR ${PROJECT_SOURCE_DIR}
                      BINARY_DIR ${_host_tools}
                      CMAKE_ARGS -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release
                      BUILD_COMMAND ${CMAKE_COMMAND} --build ${_host_tools} --target splash-pictures
                      INSTALL_COMMAND ""
                      BUILD_BYPRODUCTS ${_host_tools}/splash-pictures
                      BUILD_ALWAYS OFF)
  set(_converter ${_host_tools}/splash-pictures)
  set(_converter_target host_splash_pictures)
else()
  if(NOT TARGET splash-pictures)
    message(FATAL_ERROR "SPLASH_SIGN and SPLASH_LOGO need splash-pictures, which needs SDL_image 1.2 "
                        "(libsdl-image1.2-dev) and libvips (libvips-dev)")
  endif()
  set(_converter $<TARGET_FILE:splash-pictures>)
  set(_converter_target splash-pictures)
endif()

set(_own ${CMAKE_BINARY_DIR}/sign.bmp ${CMAKE_BINARY_DIR}/logo.bmp ${CMAKE_BINARY_DIR}/splash.png)
add_custom_command(OUTPUT ${_own}
                   COMMAND ${_converter} --icon ${CMAKE_BINARY_DIR}/splash.png "${SPLASH_SIGN}" "${SPLASH_LOGO}"
                           ${CMAKE_BINARY_DIR}
                   DEPENDS "${SPLASH_SIGN}" "${SPLASH_LOGO}" ${_converter_target}
                   COMMENT "Converting your sign and logo")
add_custom_target(own_pictures ALL DEPENDS ${_own})
install(FILES ${_own} DESTINATION splash)
