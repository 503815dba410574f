#include "opening.hpp"

#include "bmp_files.hpp"
#include "sdl_on_demand.hpp"
#include "surfaces.hpp"

#include <gmodule.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

const long max_side = 100000;
const double max_decoded_pixels = 16384.0 * 16384;
const long max_kept_side = 16384;
const double max_kept_decoded_bytes = 256.0 * 1024 * 1024;
const double max_file_bytes = 256.0 * 1024 * 1024;
const double max_decoding_seconds = 20;

using vips::VImage;
using vips::VSource;

namespace {

unsigned le16(const unsigned char *b) { return b[0] | b[1] << 8; }
long be32(const unsigned char *b) { return static_cast<long>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }
long le32(const unsigned char *b) { return static_cast<long>(static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24)); }

// The loaders allowed, by their type's name, and the kind each reads. libvips
// marks the SVG, JPEG 2000, JPEG XL and PNM loaders untrusted: they are let
// through by name, and fuzzed here.
const std::map<std::string, Kind> loaders = {
    {"VipsForeignLoadJpegSource", Kind::Jpeg},   {"VipsForeignLoadPngSource", Kind::Png},
    {"VipsForeignLoadNsgifSource", Kind::Gif},   {"VipsForeignLoadWebpSource", Kind::WebP},
    {"VipsForeignLoadTiffSource", Kind::Tiff},   {"VipsForeignLoadHeifSource", Kind::Heif},
    {"VipsForeignLoadJxlSource", Kind::JpegXl},  {"VipsForeignLoadJp2kSource", Kind::Jpeg2000},
    {"VipsForeignLoadSvgSource", Kind::Svg},     {"VipsForeignLoadPpmSource", Kind::Pnm},
};

std::string first_line(const std::string &text)
{
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line.empty() ? "it is damaged" : line;
}

// The bytes of an input, read where they are asked for: from its file, or
// from the memory it was given in. A read past the end gives what there is.
class Bytes {
public:
    // Holds the name and the memory's place, not `opened`, which may move on.
    explicit Bytes(const Opened &opened) : name_(opened.name), file_name_(opened.file)
    {
        if (file_name_.empty()) {
            memory_ = opened.bytes.data();
            size_ = opened.bytes.size();
            return;
        }
        file_.open(file_name_, std::ios::binary);
        if (!file_)
            throw Failure(name_ + ": " + std::strerror(errno));
        file_.seekg(0, std::ios::end);
        size_ = static_cast<std::uint64_t>(file_.tellg());
    }
    std::uint64_t size() const { return size_; }
    std::vector<std::uint8_t> read(std::uint64_t at, std::size_t count) const
    {
        if (at >= size_)
            return {};
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - at));
        if (file_name_.empty())
            return {memory_ + at, memory_ + at + count};
        std::vector<std::uint8_t> got(count);
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(at));
        file_.read(reinterpret_cast<char *>(got.data()), static_cast<std::streamsize>(count));
        if (file_.gcount() != static_cast<std::streamsize>(count))
            throw Failure(name_ + ": could not be read whole");
        return got;
    }

private:
    std::string name_, file_name_;
    const std::uint8_t *memory_ = nullptr;
    mutable std::ifstream file_;
    std::uint64_t size_ = 0;
};

bool ends_with(const std::string &text, const std::string &end)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
}

// Kinds that only SDL_image 1.2 read, and GIMP's own: said by name, with what to do.
void refuse_other_kinds(const std::string &name, const Bytes &input)
{
    const std::vector<std::uint8_t> head = input.read(0, 128);
    const unsigned char *b = head.data();
    const std::size_t n = head.size();
    const auto starts = [&](const char *text) {
        const std::size_t length = std::strlen(text);
        return n >= length && std::memcmp(b, text, length) == 0;
    };
    const std::vector<std::uint8_t> tail = input.read(input.size() >= 18 ? input.size() - 18 : 0, 18);
    std::string kind;
    if (starts("gimp xcf "))
        kind = "a GIMP XCF file";
    else if (starts("/* XPM */") || ends_with(name, ".xpm"))
        kind = "an XPM picture";
    else if (starts("P7 332") || ends_with(name, ".xv"))
        kind = "an XV thumbnail";
    else if ((n >= 12 && starts("FORM") && (std::memcmp(b + 8, "ILBM", 4) == 0 || std::memcmp(b + 8, "PBM ", 4) == 0)) ||
             ends_with(name, ".lbm") || ends_with(name, ".iff"))
        kind = "an IFF ILBM picture";
    else if ((n >= 128 && b[0] == 0x0A && b[1] <= 5 && b[2] == 1) || ends_with(name, ".pcx"))
        kind = "a PCX picture";
    else if ((tail.size() == 18 && std::memcmp(tail.data(), "TRUEVISION-XFILE.", 17) == 0) || ends_with(name, ".tga"))
        kind = "a TGA picture";
    if (!kind.empty())
        throw Failure(name + ": " + kind + ", which is not read here: save it as PNG");
    // Common kinds that libvips reads only through loaders not allowed here.
    if (starts("8BPS") || ends_with(name, ".psd"))
        kind = "a Photoshop PSD file";
    else if (starts("%PDF-") || ends_with(name, ".pdf"))
        kind = "a PDF document";
    else if (ends_with(name, ".ico") || ends_with(name, ".cur"))
        kind = "a Windows icon";
    else if (starts("%!PS") || ends_with(name, ".eps"))
        kind = "a PostScript file";
    else if (ends_with(name, ".cr2") || ends_with(name, ".cr3") || ends_with(name, ".nef") || ends_with(name, ".arw") ||
             ends_with(name, ".dng") || ends_with(name, ".orf") || ends_with(name, ".raf") || ends_with(name, ".rw2"))
        kind = "a camera's raw file";
    if (!kind.empty())
        throw Failure(name + ": " + kind + ", which is not read here: export it as PNG or JPEG first");
}

// The chunks before a PNG's pixels, walked before libpng sees them: libpng
// allocates a chunk's whole claimed length before it finds the file shorter
// (fuzzing found a 1 KB file whose iTXt chunk claims 1.7 GB: 18 s and 1.7 GB
// in libvips). Notes what the file says of its colours on the way. Only the
// chunks' headers are read, and the gAMA's value.
PngColours walk_png(const std::string &name, const Bytes &input)
{
    PngColours colours;
    const std::vector<std::uint8_t> header = input.read(0, 24);
    if (header.size() == 24)
        refuse_size(name, be32(&header[16]), be32(&header[20]), max_decoded_pixels);
    const std::uint64_t size = input.size();
    for (std::uint64_t at = 8; at + 8 <= size;) {
        const std::vector<std::uint8_t> chunk = input.read(at, 12);
        const unsigned long length = static_cast<unsigned long>(be32(&chunk[0]));
        const std::string type(reinterpret_cast<const char *>(&chunk[4]), 4);
        if (length > size - at - 8)
            throw Failure(name + ": its " + type + " chunk claims " + std::to_string(length) +
                          " bytes, more than the file holds (not a whole PNG)");
        if (type == "gAMA" && length == 4)
            colours.gamma = static_cast<double>(be32(&chunk[8])) / 100000;
        else if (type == "sRGB")
            colours.srgb = true;
        else if (type == "iCCP")
            colours.profile = true;
        else if (type == "IDAT" || type == "IEND")
            break;
        at += 12 + length;
    }
    return colours;
}

// A BMP in the screen's own layout, as this tool writes it (a 40-byte header,
// then the 5-6-5 masks, the pixels after them): our shipped pictures, or your
// last ones. Read here as the handheld's classic SDL 1.2 reads it, so that it
// comes back unchanged, and without loading SDL; only the bytes its header
// says it holds are read. Anything else, or anything amiss: an empty picture,
// for SDL_image to read or to refuse.
Picture screen_layout(const Opened &opened, const Bytes &input, const std::vector<std::uint8_t> &header)
{
    const unsigned char *b = header.data();
    if (header.size() < 26 || le32(b + 14) != 40 || le32(b + 10) < 66 || le32(b + 18) <= 0)
        return {};
    const std::uint64_t row = (static_cast<std::uint64_t>(le32(b + 18)) * 2 + 3) / 4 * 4;
    const std::uint64_t holds = static_cast<std::uint64_t>(le32(b + 10)) + row * static_cast<std::uint64_t>(std::labs(le32(b + 22)));
    try {
        return picture_of(decode_bmp565(input.read(0, static_cast<std::size_t>(std::min(holds, input.size()))), opened.name));
    } catch (const std::runtime_error &) {
        return {};
    }
}

// Any other BMP, as SDL_image reads it.
Picture read_by_sdl_image(const Opened &opened)
{
    const SdlCalls &calls = sdl(opened.name);
    SDL_RWops *source = opened.file.empty()
                            ? calls.RWFromConstMem(opened.bytes.data(), static_cast<int>(opened.bytes.size()))
                            : calls.RWFromFile(opened.file.c_str(), "rb");
    SDL_Surface *surface = source != nullptr ? calls.IMG_LoadTyped_RW(source, 1, const_cast<char *>("BMP")) : nullptr;
    if (surface == nullptr)
        throw Failure(opened.name + ": not a BMP SDL_image reads (" + calls.GetError() + ")");
    try {
        refuse_size(opened.name, surface->w, surface->h, max_decoded_pixels);
        Picture picture = read_surface(opened.name, surface);
        calls.FreeSurface(surface);
        return picture;
    } catch (const Failure &) {
        calls.FreeSurface(surface);
        throw;
    }
}

Opened open_bmp(Opened opened, const Bytes &input)
{
    const std::vector<std::uint8_t> header = input.read(0, 26);
    const unsigned char *b = header.data();
    if (header.size() >= 26) { // its size, before SDL_image allocates it
        const bool os2 = le32(b + 14) == 12;
        refuse_size(opened.name, os2 ? le16(b + 18) : le32(b + 18), os2 ? le16(b + 20) : le32(b + 22),
                    max_decoded_pixels);
    }
    if (input.size() > static_cast<std::uint64_t>(INT32_MAX))
        throw Failure(opened.name + ": too large a file");
    opened.bmp = screen_layout(opened, input, header);
    if (opened.bmp.argb.empty())
        opened.bmp = read_by_sdl_image(opened);
    opened.kind = Kind::Bmp;
    opened.width = opened.bmp.width;
    opened.height = opened.bmp.height;
    opened.bytes.clear();
    return opened;
}

void drop_log(const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

// Only the loaders named above; nothing reaches ImageMagick.
void allow_only_our_loaders()
{
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const auto &loader : loaders)
        vips_operation_block_set(loader.first.c_str(), FALSE);
}

// libvips loads every module of its folder at start-up: HEIF and JPEG XL,
// which are read here, and ImageMagick, PDF and OpenSlide, whose loaders are
// blocked here anyway, at some 30 ms and 7 MB a run. It is started without
// them (start_reading), and the two read here are loaded once a picture that
// the loaders built into libvips do not take asks for them.
bool load_our_modules()
{
    static bool loaded = false;
    if (loaded || std::string(SPLASH_VIPS_MODULE_DIR).empty())
        return false;
    loaded = true;
    for (const char *module : {"vips-heif.so", "vips-jxl.so"}) {
        const std::string path = std::string(SPLASH_VIPS_MODULE_DIR) + "/" + module;
        if (GModule *opened = g_module_open(path.c_str(), G_MODULE_BIND_LAZY))
            g_module_make_resident(opened);
    }
    allow_only_our_loaders();
    return true;
}

// What both ways of opening share, once the input is named.
Opened open_input(Opened opened)
{
    const std::string &name = opened.name;
    const Bytes input(opened);
    const std::vector<std::uint8_t> head = input.read(0, 8);
    if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M')
        return open_bmp(std::move(opened), input);
    if (head.empty()) // found by fuzzing: libvips makes no source of nothing
        throw Failure(name + ": an empty file, not a picture");
    if (head.size() == 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        opened.png = walk_png(name, input);
    const char *loader = nullptr;
    VSource source = [&] {
        try {
            return source_of(opened);
        } catch (const vips::VError &error) {
            throw Failure(name + ": " + vips_reason(error));
        }
    }();
    loader = vips_foreign_find_load_source(source.get_source());
    if ((loader == nullptr || loaders.count(loader) == 0) && load_our_modules())
        loader = vips_foreign_find_load_source(source.get_source());
    vips_error_clear();
    if (loader == nullptr || loaders.count(loader) == 0) {
        refuse_other_kinds(name, input);
        throw Failure(name + ": not a picture read here (JPEG, PNG, GIF, WebP, TIFF, HEIC, AVIF, JPEG XL, "
                             "JPEG 2000, SVG, PNM or BMP)");
    }
    opened.loader = loader;
    opened.kind = loaders.at(loader);
    try {
        // Read once: its image is what decoding takes, where it needs no
        // shrinking on load.
        opened.unread = VImage::new_from_source(
            source, "", VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
    } catch (const vips::VError &error) {
        throw Failure(name + ": not a " + kind_name(opened.kind) + " libvips reads (" + vips_reason(error) + ")");
    }
    const VImage &header = opened.unread;
    opened.width = header.width();
    opened.height = header.height();
    opened.has_profile = header.get_typeof(VIPS_META_ICC_NAME) != 0;
    opened.cmyk_without_profile = !opened.has_profile && header.interpretation() == VIPS_INTERPRETATION_CMYK;
    if (header.get_typeof(VIPS_META_ORIENTATION) != 0)
        opened.orientation = std::clamp(header.get_int(VIPS_META_ORIENTATION), 1, 8);
    if (opened.kind == Kind::Heif && header.get_typeof("heif-compression") != 0) {
        const std::string compression = header.get_string("heif-compression");
        opened.kind = compression == "hevc" ? Kind::Heic : compression == "av1" ? Kind::Avif : Kind::Heif;
    }
    // A JPEG can be read up to 8 times smaller a side; an SVG at any size.
    if (!opened.is_svg())
        refuse_size(name, opened.width, opened.height, max_decoded_pixels * (opened.kind == Kind::Jpeg ? 64 : 1));
    return opened;
}

} // namespace

const char *kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Bmp: return "BMP";
    case Kind::Jpeg: return "JPEG";
    case Kind::Png: return "PNG";
    case Kind::Gif: return "GIF";
    case Kind::WebP: return "WebP";
    case Kind::Tiff: return "TIFF";
    case Kind::Heif: return "HEIF";
    case Kind::Heic: return "HEIC";
    case Kind::Avif: return "AVIF";
    case Kind::JpegXl: return "JPEG XL";
    case Kind::Jpeg2000: return "JPEG 2000";
    case Kind::Svg: return "SVG";
    case Kind::Pnm: return "PNM";
    }
    return "picture";
}

std::string vips_reason(const vips::VError &error)
{
    vips_error_clear();
    return first_line(error.what());
}

void refuse_size(const std::string &name, long width, long height, double pixels_allowed)
{
    width = std::labs(width);
    height = std::labs(height);
    if (width > max_side || height > max_side || static_cast<double>(width) * height > pixels_allowed)
        throw Failure(name + ": too large, " + std::to_string(width) + "x" + std::to_string(height) + " (at most " +
                      std::to_string(max_side) + " pixels a side and 268 million pixels decoded)");
    if (width == 0 || height == 0)
        throw Failure(name + ": a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels, which is none");
}

void start_reading(const char *program)
{
    // A prefix without modules, unless one is set: see load_our_modules.
    if (!std::string(SPLASH_VIPS_MODULE_DIR).empty())
        setenv("VIPSHOME", "/dev/null", 0);
    if (VIPS_INIT(program) != 0)
        throw Failure(std::string("Couldn't start libvips: ") + first_line(vips_error_buffer()));
    allow_only_our_loaders();
    vips_cache_set_max(0); // each operation runs once
    // libvips' and its loaders' warnings would be lines of their own; what
    // matters reaches the user as the failure's one line.
    g_log_set_default_handler(drop_log, nullptr);
    for (const char *domain : {"VIPS", "GLib", "GLib-GObject", "GdkPixbuf", "librsvg"})
        g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                              G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          drop_log, nullptr);
}

Opened open_picture(const std::string &name, std::vector<std::uint8_t> bytes)
{
    Opened opened;
    opened.name = name;
    opened.bytes = std::move(bytes);
    return open_input(std::move(opened));
}

Opened open_picture_file(const std::string &file)
{
    struct stat info{};
    if (stat(file.c_str(), &info) != 0)
        throw Failure(file + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        throw Failure(file + ": is a folder, not a picture");
    if (static_cast<double>(info.st_size) > max_file_bytes)
        throw Failure(file + ": too large a file, " + std::to_string(info.st_size) + " bytes (at most 256 MiB)");
    Opened opened;
    opened.name = file;
    opened.file = file;
    return open_input(std::move(opened));
}

VSource source_of(const Opened &opened)
{
    return opened.file.empty() ? VSource::new_from_memory(opened.bytes.data(), opened.bytes.size())
                               : VSource::new_from_file(opened.file.c_str());
}
