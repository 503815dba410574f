#include "libvips.hpp"

#include <gmodule.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

namespace {

// Only the loaders of the kinds read here (kinds.cpp); nothing reaches ImageMagick.
void allow_only_our_loaders()
{
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const KindOf &kind : kinds)
        if (kind.loader != nullptr)
            vips_operation_block_set(kind.loader, FALSE);
}

// gdk-pixbuf, which librsvg asks for an SVG's embedded pictures, keeps to
// the kinds read here as files: its built-in PNG and JPEG and, of its
// modules, GIF's alone; TGA, XPM, ICO, ANI and the rest are out of reach.
// Set before librsvg first asks gdk-pixbuf for a loader.
void only_our_pixbuf_loaders()
{
    std::string kept;
    std::ifstream cache(SPLASH_PIXBUF_LOADERS_CACHE);
    std::string entry, line;
    auto keep_if_ours = [&] {
        if (entry.rfind("\"", 0) == 0 && entry.find("libpixbufloader-gif.so\"") != std::string::npos)
            kept += entry + "\n";
        entry.clear();
    };
    while (std::getline(cache, line)) {
        if (line.empty())
            keep_if_ours();
        else if (line[0] != '#')
            entry += line + "\n";
    }
    keep_if_ours();
    const int fd = memfd_create("pixbuf-loaders", 0);
    if (fd < 0)
        return;
    if (write(fd, kept.data(), kept.size()) != static_cast<ssize_t>(kept.size()))
        return;
    setenv("GDK_PIXBUF_MODULE_FILE", ("/proc/self/fd/" + std::to_string(fd)).c_str(), 1);
}

// What reaches the log: only what ends the process, on its standard error,
// which a picture's reading process folds into the user's line (a failed
// allocation says so there).
void log_fatal_only(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) != 0)
        std::fprintf(stderr, "%s: %s\n", domain != nullptr ? domain : "GLib", message);
}

// libvips, started once. It loads every module of its folder at start-up:
// those of kinds read here (HEIF, JPEG XL), and ImageMagick, PDF and
// OpenSlide, whose loaders are blocked here anyway, at some 30 ms and 7 MB a
// run. It is started without them, and those the kinds' rows name are loaded
// once a picture that the loaders built into libvips do not take asks for them.
void start_libvips()
{
    static const bool started = [] {
        only_our_pixbuf_loaders();
        if (!std::string(SPLASH_VIPS_MODULE_DIR).empty())
            setenv("VIPSHOME", "/dev/null", 0); // a prefix without modules, unless one is set
        if (VIPS_INIT("splash-pictures") != 0)
            throw Failure(std::string("Couldn't start libvips: ") + first_line(vips_error_buffer()));
        allow_only_our_loaders();
        vips_cache_set_max(0); // each operation runs once
        // One worker thread: a picture fitted to a place this small costs no
        // more time so (bench/README.md), less memory, and fewer threads
        // against the limit on processes.
        vips_concurrency_set(1);
        // libvips' and its loaders' warnings would be lines of their own;
        // what matters reaches the user as the failure's one line.
        g_log_set_default_handler(log_fatal_only, nullptr);
        return true;
    }();
    (void)started;
}

// The modules the kinds' rows name, once: false when they were loaded
// already, or when libvips loads its modules itself.
bool load_our_modules()
{
    static bool loaded = false;
    if (loaded || std::string(SPLASH_VIPS_MODULE_DIR).empty())
        return false;
    loaded = true;
    std::set<std::string> modules;
    for (const KindOf &kind : kinds)
        if (kind.module != nullptr && modules.insert(kind.module).second) {
            const std::string path = std::string(SPLASH_VIPS_MODULE_DIR) + "/" + kind.module;
            if (GModule *opened = g_module_open(path.c_str(), G_MODULE_BIND_LAZY))
                g_module_make_resident(opened);
        }
    allow_only_our_loaders(); // the modules' loaders are blocked as they come
    return true;
}

} // namespace

vips::VSource source_of(const Opened &opened)
{
    start_libvips();
    return opened.file.empty() ? vips::VSource::new_from_memory(opened.bytes.data(), opened.bytes.size())
                               : vips::VSource::new_from_file(opened.file.c_str());
}

bool allowed_loader(const vips::VSource &source, std::string &loader, Kind &kind)
{
    start_libvips();
    const char *found = vips_foreign_find_load_source(source.get_source());
    if ((found == nullptr || !kind_read_by(found, kind)) && load_our_modules())
        found = vips_foreign_find_load_source(source.get_source());
    vips_error_clear();
    if (found == nullptr || !kind_read_by(found, kind))
        return false;
    loader = found;
    return true;
}

vips::VImage loaded_by_its_loader(const Opened &opened, vips::VOption *options)
{
    vips::VImage image;
    vips::VImage::call(opened.loader.c_str(),
                       (options != nullptr ? options : vips::VImage::option())->set("source", source_of(opened))->set("out", &image));
    return image;
}

vips::VImage image_copied(const std::string &name, const void *data, std::size_t bytes, int width, int height,
                          int bands, VipsBandFormat format)
{
    start_libvips();
    VipsImage *copied = vips_image_new_from_memory_copy(data, bytes, width, height, bands, format);
    if (copied == nullptr)
        throw Failure(name + ": " + vips_reason(vips::VError(vips_error_buffer())));
    return vips::VImage(copied);
}

std::string vips_reason(const vips::VError &error)
{
    vips_error_clear();
    return first_line(error.what());
}
