// Test-only library, preloaded into splash (LD_PRELOAD): a Linux console's
// font as its Unicode map, for a pseudo-terminal, which has none. It answers
// GIO_UNIMAP on a terminal as the kernel does, from the map SPLASH_UNIMAP
// names (a file of code points in hex, one a line, as psfgettable lists a
// font's table): the pairs that fit, their count, and ENOMEM when there was
// too little room. Every other call goes to the C library.
#include <dlfcn.h>
#include <errno.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    const char *named = std::getenv("SPLASH_UNIMAP");
    if (request == GIO_UNIMAP && named != nullptr && isatty(fd)) {
        std::vector<unsigned short> map;
        std::ifstream in(named);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#')
                map.push_back(static_cast<unsigned short>(std::strtoul(line.c_str(), nullptr, 16)));
        unimapdesc *asked = static_cast<unimapdesc *>(argument);
        const std::size_t room = asked->entry_ct;
        for (std::size_t i = 0; i < map.size() && i < room; ++i) {
            asked->entries[i].unicode = map[i];
            asked->entries[i].fontpos = static_cast<unsigned short>(i % 512); // not read by the view
        }
        asked->entry_ct = static_cast<unsigned short>(map.size());
        if (map.size() > room) {
            errno = ENOMEM;
            return -1;
        }
        return 0;
    }
    using Ioctl = int (*)(int, unsigned long, ...);
    static const Ioctl next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, argument);
}
