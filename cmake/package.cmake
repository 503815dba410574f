# The SD card's package: one zip holding a splash/ folder with the launcher,
# the program, its pictures and the menu's icon.
#   cmake --build build --target package
install(PROGRAMS dist/splash.gpe DESTINATION splash)
install(TARGETS splash RUNTIME DESTINATION splash)
# The pictures: cmake/pictures.cmake.

set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Named for what it runs on: built with a console SDK, the GP2X; with Debian's
# cross compilers and the handheld's own C library and SDL, the card, which
# runs on the console's stock firmware and on ARM Linux with an EABI kernel
# (the emulated console among them).
set(SPLASH_PACKAGE_NAME "splash-${PROJECT_VERSION}-gp2x")
if(CMAKE_CROSSCOMPILING AND GP2X_LIBC)
  set(SPLASH_PACKAGE_NAME "splash-${PROJECT_VERSION}-gp2x-firmware-and-arm-linux-eabi")
  # Its layout is the SDK zip's: a note inside says what it runs on, how it
  # goes onto the card and how the menu starts it.
  configure_file(dist/README-card.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION splash)
elseif(CMAKE_CROSSCOMPILING AND GP2X_TOOLCHAIN_PREFIX MATCHES "^arm-linux-gnueabi(hf)?-$")
  string(REGEX REPLACE "-$" "" _triplet "${GP2X_TOOLCHAIN_PREFIX}")
  set(SPLASH_PACKAGE_NAME "splash-${PROJECT_VERSION}-${_triplet}")
endif()
if(NOT CMAKE_CROSSCOMPILING)
  set(SPLASH_PACKAGE_NAME "splash-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_PACKAGE_FILE_NAME "${SPLASH_PACKAGE_NAME}")
set(CPACK_STRIP_FILES ON)
include(CPack)
