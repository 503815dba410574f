# SDL 1.2 as the interface target `sdl12`: through pkg-config's `sdl`, else
# through `sdl-config`. A cross build always asks sdl-config: the SDK's own,
# found by the toolchain file or named with -DSDL_CONFIG=..., since the build
# machine's pkg-config knows only the build machine's SDL.
add_library(sdl12 INTERFACE)

if(NOT SDL_CONFIG AND NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(SDL12 QUIET sdl)
  endif()
  if(SPLASH_STATIC)
    set(_sdl_libs ${SDL12_STATIC_LDFLAGS})
  else()
    set(_sdl_libs ${SDL12_LDFLAGS})
  endif()
endif()

if(SDL12_FOUND AND NOT SDL_CONFIG AND NOT CMAKE_CROSSCOMPILING)
  target_compile_options(sdl12 INTERFACE ${SDL12_CFLAGS})
  set(_sdl_found "pkg-config sdl ${SDL12_VERSION}")
else()
  find_program(SDL_CONFIG sdl-config)
  if(NOT SDL_CONFIG)
    message(FATAL_ERROR "SDL 1.2 not found: install libsdl1.2-dev (pkg-config sdl or sdl-config), "
                        "or name your SDK's sdl-config with -DSDL_CONFIG=/path/to/sdl-config")
  endif()
  execute_process(COMMAND "${SDL_CONFIG}" --cflags OUTPUT_VARIABLE _sdl_cflags
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc1)
  if(SPLASH_STATIC)
    execute_process(COMMAND "${SDL_CONFIG}" --static-libs OUTPUT_VARIABLE _sdl_libs
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc2)
  else()
    execute_process(COMMAND "${SDL_CONFIG}" --libs OUTPUT_VARIABLE _sdl_libs
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc2)
  endif()
  if(NOT _rc1 EQUAL 0 OR NOT _rc2 EQUAL 0)
    message(FATAL_ERROR "Couldn't ask ${SDL_CONFIG} for SDL's flags")
  endif()
  separate_arguments(_sdl_cflags UNIX_COMMAND "${_sdl_cflags}")
  separate_arguments(_sdl_libs UNIX_COMMAND "${_sdl_libs}")
  if(CMAKE_SYSROOT)
    # A sysroot's sdl-config speaks of the target's own /usr: take it inside the sysroot.
    foreach(_list _sdl_cflags _sdl_libs)
      set(_flags)
      foreach(_flag IN LISTS ${_list})
        if(_flag MATCHES "^-([IL])(/.*)$")
          string(FIND "${CMAKE_MATCH_2}" "${CMAKE_SYSROOT}/" _at)
          if(NOT _at EQUAL 0)
            set(_flag "-${CMAKE_MATCH_1}${CMAKE_SYSROOT}${CMAKE_MATCH_2}")
          endif()
        endif()
        list(APPEND _flags "${_flag}")
      endforeach()
      set(${_list} ${_flags})
    endforeach()
  endif()
  target_compile_options(sdl12 INTERFACE ${_sdl_cflags})
  set(_sdl_found "${SDL_CONFIG}")
endif()

if(SPLASH_STATIC)
  # SDL itself goes into the program; what it needs from the system (the C
  # library, sound and display libraries) stays dynamic.
  list(TRANSFORM _sdl_libs REPLACE "^-lSDL$" "-Wl,-Bstatic;-lSDL;-Wl,-Bdynamic")
endif()
target_link_libraries(sdl12 INTERFACE ${_sdl_libs})
message(STATUS "SDL 1.2: ${_sdl_found}")
