# The pictures splash reads from its working folder, put beside it in the build
# folder and in the SD card's zip: ours from assets/, or your own, converted at
# build time by splash-pictures (JPEG, PNG, HEIC, SVG, BMP... as its --help lists):
#   cmake -DSPLASH_SIGN=my-sign.png -DSPLASH_LOGO=my-logo.png ...
# with the converter's options in SPLASH_CONVERTING (a list, as typed to it:
# -DSPLASH_CONVERTING="--enlarge;--dither;ordered"; ours take none). Yours
# come with a menu icon made from the sign. In a cross build the converter is
# built for and run on the build machine, in host-tools/. Configuring again
# with -USPLASH_SIGN -USPLASH_LOGO puts ours back, in the build folder too.
set(SPLASH_SIGN "" CACHE FILEPATH "Your own sign picture, converted at build time")
set(SPLASH_LOGO "" CACHE FILEPATH "Your own logo picture, converted at build time")
set(SPLASH_CONVERTING "" CACHE STRING "The converter's options for your pictures (--dither METHOD, --no-scale, --enlarge)")

if(NOT SPLASH_SIGN AND NOT SPLASH_LOGO)
  set(_pictures ${PROJECT_SOURCE_DIR}/assets/sign.bmp ${PROJECT_SOURCE_DIR}/assets/logo.bmp
                ${PROJECT_SOURCE_DIR}/assets/splash.png)
else()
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
    # Under make, make itself, which shares this build's jobs; a cmake
    # --build beneath it would build one file at a time.
    if(CMAKE_GENERATOR MATCHES "Makefiles")
      set(_host_build $(MAKE) splash-pictures)
    else()
      set(_host_build ${CMAKE_COMMAND} --build ${_host_tools} --target splash-pictures)
    endif()
    ExternalProject_Add(host_splash_pictures
                        SOURCE_DIR ${PROJECT_SOURCE_DIR}
                        BINARY_DIR ${_host_tools}
                        CMAKE_ARGS -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release
                        BUILD_COMMAND ${_host_build}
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

  set(_converted ${PROJECT_BINARY_DIR}/converted-pictures)
  # Which pictures were asked for, written only when that changes: another
  # picture is converted even when its file is older than the last conversion.
  set(_asked_for "${SPLASH_SIGN}\n${SPLASH_LOGO}\n${SPLASH_CONVERTING}\n")
  set(_was_asked_for "")
  if(EXISTS ${_converted}/asked-for.txt)
    file(READ ${_converted}/asked-for.txt _was_asked_for)
  endif()
  if(NOT _was_asked_for STREQUAL _asked_for)
    file(WRITE ${_converted}/asked-for.txt "${_asked_for}")
  endif()
  set(_pictures ${_converted}/sign.bmp ${_converted}/logo.bmp ${_converted}/splash.png)
  add_custom_command(OUTPUT ${_pictures}
                     COMMAND ${_converter} --icon ${_converted}/splash.png ${SPLASH_CONVERTING} -- "${SPLASH_SIGN}"
                             "${SPLASH_LOGO}" ${_converted}
                     DEPENDS "${SPLASH_SIGN}" "${SPLASH_LOGO}" ${_converted}/asked-for.txt ${_converter_target}
                     COMMENT "Converting your sign and logo")
endif()

# Copied on every build, so that whichever set was last asked for is the one
# beside the program; a copy is made only where the files differ.
add_custom_target(pictures_beside_splash ALL
                  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_pictures} ${PROJECT_BINARY_DIR}
                  DEPENDS ${_pictures})
add_dependencies(splash pictures_beside_splash)
install(FILES ${_pictures} DESTINATION splash)
