# Cross toolchain for the GP2X (ARM920T, ARMv4T, Linux), with the console's SDK:
#
#   cmake -S . -B build-gp2x -DCMAKE_TOOLCHAIN_FILE=cmake/gp2x.cmake \
#         -DGP2X_SDK_ROOT=/opt/open2x/gcc-4.1.1-glibc-2.3.6 -DSPLASH_STATIC=ON
#
# GP2X_TOOLCHAIN_PREFIX: the compilers' prefix (default arm-open2x-linux-; any
#   arm-*-linux-* prefix works), looked up in GP2X_SDK_ROOT/bin, then on PATH.
# GP2X_SDK_ROOT: the SDK's root, which holds bin/ and the target's libraries;
#   SDL is found through its sdl-config (bin/ or the sysroot's usr/bin/), or
#   through -DSDL_CONFIG=/path/to/sdl-config.
# GP2X_SYSROOT: the target's root file system, for an SDK that comes in that
#   shape (a Debian-style sysroot: usr/include, usr/lib/<triplet>, and SDL's
#   usr/bin/sdl-config, whose /usr paths are then taken inside it). The
#   compilers get --sysroot. cmake/armel-sysroot.sh makes one from Debian's
#   armel packages, for Debian's arm-linux-gnueabi- compilers.
# GP2X_SDL: SDL 1.2 built for the handheld alone, as a static libSDL.a with its
#   headers and bin/sdl-config (cmake/handheld-sdl.sh makes one from Debian's
#   source): splash then links it in (SPLASH_STATIC) and needs no libSDL on
#   the card or the console. It takes the place of the SDK's or the sysroot's SDL.
#   Built on the handheld's own C library (its file libc names it), it brings
#   that C library's compilers with it: GP2X_LIBC.
# GP2X_LIBC: a C library built for the console's ARMv4T core, with its start
#   files, GCC's helpers and compilers for it (cmake/handheld-libc.sh makes one:
#   musl, and libgcc.a of Debian's arm-none-eabi, for Debian's arm-linux-gnueabi
#   compilers). Programs are then static and ARMv4T from their first
#   instruction, and run under qemu-arm's ARMv4T core (-cpu ti925t).
# With a sysroot and qemu-arm (Debian's qemu-user) at hand, programs built
# here run under emulation (CMAKE_CROSSCOMPILING_EMULATOR, on the ARM926, the
# oldest core Debian's armel libraries run on); -DCMAKE_CROSSCOMPILING_EMULATOR
# names another.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(GP2X_TOOLCHAIN_PREFIX "arm-open2x-linux-" CACHE STRING "Prefix of the GP2X cross compilers")
set(GP2X_SDK_ROOT "" CACHE PATH "Root of the GP2X SDK (holds bin/ and the target's libraries)")
set(GP2X_SYSROOT "" CACHE PATH "The target's root file system (usr/include, usr/lib), if the SDK is one")
set(GP2X_SDL "" CACHE PATH "SDL 1.2 built for the handheld (bin/sdl-config, lib/libSDL.a), linked in")
set(GP2X_LIBC "" CACHE PATH "A C library built for the handheld's ARMv4T core (cmake/handheld-libc.sh)")
# try_compile projects read this file again: hand them the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GP2X_TOOLCHAIN_PREFIX GP2X_SDK_ROOT GP2X_SYSROOT GP2X_SDL GP2X_LIBC)
if(GP2X_SDL AND NOT GP2X_LIBC AND EXISTS "${GP2X_SDL}/libc")
  file(STRINGS "${GP2X_SDL}/libc" GP2X_LIBC LIMIT_COUNT 1)
endif()
if(GP2X_LIBC)
  if(NOT EXISTS "${GP2X_LIBC}/bin/arm-handheld-linux-musleabi-g++" OR NOT EXISTS "${GP2X_LIBC}/lib/libc.a")
    message(FATAL_ERROR "GP2X_LIBC '${GP2X_LIBC}' holds no compilers and lib/libc.a: "
                        "make one with cmake/handheld-libc.sh")
  endif()
  set(GP2X_TOOLCHAIN_PREFIX "arm-handheld-linux-musleabi-")
endif()

if(NOT GP2X_TOOLCHAIN_PREFIX MATCHES "^arm-.*linux.*-$")
  message(FATAL_ERROR "GP2X_TOOLCHAIN_PREFIX must look like arm-*-linux-*-, not '${GP2X_TOOLCHAIN_PREFIX}'")
endif()

set(_gp2x_hints)
if(GP2X_SDK_ROOT)
  set(_gp2x_hints "${GP2X_SDK_ROOT}/bin")
endif()
if(GP2X_LIBC)
  set(_gp2x_hints "${GP2X_LIBC}/bin")
endif()
find_program(GP2X_CXX NAMES ${GP2X_TOOLCHAIN_PREFIX}g++ HINTS ${_gp2x_hints} NO_CMAKE_FIND_ROOT_PATH)
find_program(GP2X_CC NAMES ${GP2X_TOOLCHAIN_PREFIX}gcc HINTS ${_gp2x_hints} NO_CMAKE_FIND_ROOT_PATH)
if(GP2X_LIBC)
  # The handheld's own C library's compilers, static, ARMv4T; on qemu-arm's
  # ARMv4T core, the console's kind.
  find_program(GP2X_QEMU qemu-arm NO_CMAKE_FIND_ROOT_PATH)
  if(GP2X_QEMU AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${GP2X_QEMU};-cpu;ti925t")
  endif()
endif()
if(NOT GP2X_CXX)
  if(NOT GP2X_SDK_ROOT AND NOT GP2X_SYSROOT)
    # Neither route's settings: name both, the one without an SDK first.
    message(FATAL_ERROR "No compilers for the handheld: without an SDK, give GP2X_SDL (what cmake/handheld-sdl.sh "
                        "makes, or ./run --card); with one, GP2X_SDK_ROOT (and GP2X_TOOLCHAIN_PREFIX if its "
                        "compilers are not ${GP2X_TOOLCHAIN_PREFIX})")
  endif()
  message(FATAL_ERROR "No ${GP2X_TOOLCHAIN_PREFIX}g++ in ${GP2X_SDK_ROOT}/bin or on PATH: "
                      "set GP2X_SDK_ROOT or GP2X_TOOLCHAIN_PREFIX")
endif()
set(CMAKE_CXX_COMPILER "${GP2X_CXX}")
if(GP2X_CC)
  set(CMAKE_C_COMPILER "${GP2X_CC}")
endif()

# The console's CPU.
set(CMAKE_CXX_FLAGS_INIT "-march=armv4t -mtune=arm920t")
set(CMAKE_C_FLAGS_INIT "-march=armv4t -mtune=arm920t")
# Only the libraries the program calls: not GCC's libstdc++, which the
# console's firmware may lack (splash uses nothing of it).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--as-needed")

if(GP2X_SDL)
  if(NOT EXISTS "${GP2X_SDL}/bin/sdl-config" OR NOT EXISTS "${GP2X_SDL}/lib/libSDL.a")
    message(FATAL_ERROR "GP2X_SDL '${GP2X_SDL}' holds no bin/sdl-config and lib/libSDL.a: "
                        "make one with cmake/handheld-sdl.sh")
  endif()
  set(SDL_CONFIG "${GP2X_SDL}/bin/sdl-config")
  set(SPLASH_STATIC ON)
  # Of SDL's functions, only those splash calls and what they call; the
  # compiler's helpers linked in too, so that the C library is all it needs.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--gc-sections -static-libgcc")
endif()
if(GP2X_SDK_ROOT)
  set(CMAKE_FIND_ROOT_PATH "${GP2X_SDK_ROOT}")
  if(NOT SDL_CONFIG)
    find_program(SDL_CONFIG sdl-config
                 HINTS "${GP2X_SDK_ROOT}/bin" "${GP2X_SDK_ROOT}/usr/bin"
                       "${GP2X_SDK_ROOT}/${GP2X_TOOLCHAIN_PREFIX}/bin"
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  endif()
endif()
if(GP2X_SYSROOT)
  if(NOT EXISTS "${GP2X_SYSROOT}/usr/include")
    message(FATAL_ERROR "GP2X_SYSROOT '${GP2X_SYSROOT}' holds no usr/include: not a root file system")
  endif()
  set(CMAKE_SYSROOT "${GP2X_SYSROOT}")
  list(APPEND CMAKE_FIND_ROOT_PATH "${GP2X_SYSROOT}")
  if(NOT SDL_CONFIG)
    find_program(SDL_CONFIG sdl-config HINTS "${GP2X_SYSROOT}/usr/bin" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  endif()
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(GP2X_QEMU qemu-arm NO_CMAKE_FIND_ROOT_PATH)
    if(GP2X_QEMU)
      set(CMAKE_CROSSCOMPILING_EMULATOR "${GP2X_QEMU};-cpu;arm926;-L;${GP2X_SYSROOT}")
    endif()
  endif()
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
