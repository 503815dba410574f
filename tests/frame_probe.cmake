# Preloaded into splash by the tests: keeps its frames, never posts events.
# Also built for the target in a cross build with SPLASH_TARGET_TEST_TOOLS.
add_library(frame-probe SHARED ${CMAKE_CURRENT_LIST_DIR}/frame_probe.cpp)
set_target_properties(frame-probe PROPERTIES CXX_STANDARD 17 CXX_EXTENSIONS OFF)
target_include_directories(frame-probe PRIVATE ${PROJECT_SOURCE_DIR}/pad)
target_compile_options(frame-probe PRIVATE $<TARGET_PROPERTY:sdl12,INTERFACE_COMPILE_OPTIONS>)
# Linked to SDL by its name at run time, so that the processes around splash
# (a shell, a launcher) that inherit LD_PRELOAD can load it too.
target_link_libraries(frame-probe PRIVATE picture_files -l:libSDL-1.2.so.0 ${CMAKE_DL_LIBS} splash_warnings splash_sanitize)
