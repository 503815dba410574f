// For libraries preloaded into splash that wrap its SDL calls (the pad, the
// tests' frame probe).
#pragma once

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

// Everything here has internal linkage on purpose: dlsym(RTLD_NEXT) looks past
// the object that holds the calling code, so each wrapper library needs its own
// copy, not one merged across libraries by the dynamic linker.
namespace {

// The next definition of `name` after the caller's: a wrapper's real function.
// `who` names the wrapper in the message should there be none.
template <typename Fn> Fn next_symbol(const char *who, const char *name)
{
    void *symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "%s: no %s to wrap\n", who, name);
        std::_Exit(3);
    }
    return reinterpret_cast<Fn>(symbol);
}

// SDL 1.2 calls some of its own public functions (SDL_EventState flushes the
// queue through SDL_PollEvent, for one). Those calls are not the program's,
// so every wrapper hands them straight to the library's own function.

// The SDL library's own definition of `name`, past every preloaded wrapper.
void *library_function(const char *name)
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
bool called_from_library(const void *return_address)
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

} // namespace
