#include "sdl_on_demand.hpp"

#include "failure.hpp"

#include <dlfcn.h>

#include <string>

namespace {

// SDL_image 1.2's shared library; it names SDL 1.2's, which comes with it
// (the classic library, or sdl12-compat's where LD_LIBRARY_PATH points there).
const char *const sdl_image_library = "libSDL_image-1.2.so.0";

// Each call looked up as the linker would have bound it: in the whole
// process, so that a library preloaded in front of SDL still comes first.
template <typename Call> bool look_up(Call &call, const char *name)
{
    call = reinterpret_cast<Call>(dlsym(RTLD_DEFAULT, name));
    return call != nullptr;
}

} // namespace

const SdlCalls &sdl(const std::string &what_for)
{
    static SdlCalls calls{};
    static std::string reason; // empty once loaded
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (dlopen(sdl_image_library, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            const char *error = dlerror();
            reason = error != nullptr ? error : sdl_image_library;
        } else if (!(look_up(calls.RWFromFile, "SDL_RWFromFile") && look_up(calls.RWFromConstMem, "SDL_RWFromConstMem") &&
                     look_up(calls.LoadBMP_RW, "SDL_LoadBMP_RW") && look_up(calls.IMG_LoadTyped_RW, "IMG_LoadTyped_RW") &&
                     look_up(calls.FreeSurface, "SDL_FreeSurface") && look_up(calls.LockSurface, "SDL_LockSurface") &&
                     look_up(calls.UnlockSurface, "SDL_UnlockSurface") && look_up(calls.MapRGB, "SDL_MapRGB") &&
                     look_up(calls.GetRGB, "SDL_GetRGB") && look_up(calls.GetRGBA, "SDL_GetRGBA") &&
                     look_up(calls.GetError, "SDL_GetError") && look_up(calls.Linked_Version, "SDL_Linked_Version"))) {
            reason = std::string(sdl_image_library) + " lacks a call SDL 1.2 has";
        }
    }
    if (!reason.empty())
        throw Failure(what_for + ": can't load SDL_image 1.2, which reads BMPs here (" + reason +
                      "; Debian's package is libsdl-image1.2)");
    return calls;
}
