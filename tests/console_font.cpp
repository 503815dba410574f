// Test-only library, preloaded into splash (LD_PRELOAD): a Linux console's
// font, for a pseudo-terminal, which has none. It answers GIO_UNIMAP on a
// terminal as the kernel does, from the map SPLASH_UNIMAP names (a file of
// code points in hex, one a line, as psfgettable lists a font's table): the
// pairs that fit, their count, and ENOMEM when there was too little room.
// With SPLASH_CONSOLE_FONT_SIZE (WxH), KDFONTOP's size of the font; with
// SPLASH_VTCONSOLE, the name of the console driver bound to the terminals,
// as sysfs's /sys/class/vtconsole/vtcon0 holds it ("(S) VGA+" in VGA text
// mode). Every other call goes to the C library.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    const char *font_size = std::getenv("SPLASH_CONSOLE_FONT_SIZE");
    unsigned width = 0, height = 0;
    if (request == KDFONTOP && font_size != nullptr && std::sscanf(font_size, "%ux%u", &width, &height) == 2 &&
        isatty(fd)) {
        console_font_op *font = static_cast<console_font_op *>(argument);
        if (font->op == KD_FONT_OP_GET) {
            font->width = width;
            font->height = height;
            font->charcount = 256;
            return 0;
        }
    }
    using Ioctl = int (*)(int, unsigned long, ...);
    static const Ioctl next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, argument);
}

namespace {

// sysfs's vtconsole files, as SPLASH_VTCONSOLE has them: vtcon0 bound, with that name.
int vtconsole_file(const char *path)
{
    const char *name = std::getenv("SPLASH_VTCONSOLE");
    const char *const folder = "/sys/class/vtconsole/";
    if (name == nullptr || std::strncmp(path, folder, std::strlen(folder)) != 0)
        return -2;
    std::string text;
    if (std::strcmp(path, "/sys/class/vtconsole/vtcon0/bind") == 0)
        text = "1\n";
    else if (std::strcmp(path, "/sys/class/vtconsole/vtcon0/name") == 0)
        text = std::string(name) + "\n";
    else {
        errno = ENOENT;
        return -1;
    }
    const int fd = memfd_create("vtconsole", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    return fd;
}

} // namespace

// open and open64 alike: the console's files faked, the rest the next one's.
#define SPLASH_OPEN(name)                                                                                         \
    extern "C" int name(const char *path, int flags, ...)                                                         \
    {                                                                                                             \
        va_list arguments;                                                                                        \
        va_start(arguments, flags);                                                                               \
        const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;                 \
        va_end(arguments);                                                                                        \
        const int faked = vtconsole_file(path);                                                                   \
        if (faked != -2)                                                                                          \
            return faked;                                                                                         \
        using Open = int (*)(const char *, int, ...);                                                             \
        static const Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, #name));                                 \
        return next(path, flags, mode);                                                                           \
    }
SPLASH_OPEN(open)
SPLASH_OPEN(open64)
