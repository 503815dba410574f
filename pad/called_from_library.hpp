// For preloaded wrappers of SDL calls: SDL 1.2 calls some of its own public
// functions (SDL_EventState flushes the queue through SDL_PollEvent, for one).
// Those calls are not the program's, so every wrapper hands them straight to
// the library's own function.
#pragma once

#include <SDL.h>
#include <dlfcn.h>

// The SDL library's own definition of `name`, past every preloaded wrapper.
inline void *library_function(const char *name)
{
    Dl_info library;
    // Nobody wraps SDL_Linked_Version: it is found in the library itself.
    if (dladdr(reinterpret_cast<void *>(&SDL_Linked_Version), &library) == 0)
        return nullptr;
    void *handle = dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

// True when `return_address` lies in the SDL library. A program calls from the
// same few places every frame, so the last answer is kept: dladdr is not cheap.
inline bool called_from_library(const void *return_address)
{
    static const void *last_address = nullptr;
    static bool last_answer = false;
    if (return_address == last_address)
        return last_answer;
    Dl_info caller, library;
    last_answer = dladdr(return_address, &caller) != 0 &&
                  dladdr(reinterpret_cast<void *>(&SDL_Linked_Version), &library) != 0 &&
                  caller.dli_fbase == library.dli_fbase;
    last_address = return_address;
    return last_answer;
}
