/*
 * Opens a picture in two steps: find_picture or find_picture_file fixes its kind from its bytes
 * through find_kind, then open_found refuses what its file declares and either reads a BMP whole
 * by its own route or loads every other kind's header once through the loader found for it,
 * refusing the sizes that header gives. ask_file checks a path without reading it, so a folder,
 * FIFO or device is refused before anything can wait on it. open_found needs a find step before
 * it: it relies on the kind and, for all but a BMP, the loader that step set.
 */
#include "opening.hpp"

#include "bmp_opening.hpp"
#include "heif_transform.hpp"
#include "kinds.hpp"
#include "libvips.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

using vips::VImage;

Opened find_picture(const std::string &name, std::vector<std::uint8_t> bytes)
{
    Opened opened;
    opened.name = name;
    opened.bytes = std::move(bytes);
    // find_kind throws Failure for bytes of no kind read here, so an Opened returned from here has
    // its kind set.
    find_kind(opened, Input(opened));
    return opened;
}

FileAsked ask_file(const std::string &path)
{
    FileAsked asked;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the descriptor serves only
    // fstat and is closed at once.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info{};
    const int stated = fd >= 0 ? fstat(fd, &info) : -1;
    // errno is taken before close can change it: from open when fd is negative, else from fstat.
    asked.error = stated != 0 ? errno : 0;
    if (fd >= 0)
        close(fd);
    if (stated != 0)
        return asked;
    // The size is kept whatever the file's type, but only a regular file's size is compared with
    // the limit.
    asked.size = info.st_size;
    asked.not_a_file = S_ISREG(info.st_mode)  ? ""
                       : S_ISDIR(info.st_mode)  ? "it is a folder, not a file"
                       : S_ISFIFO(info.st_mode) ? "it is a FIFO (a named pipe), not a file"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "it is a device, not a file"
                       : S_ISSOCK(info.st_mode)                         ? "it is a socket, not a file"
                                                                        : "it is not a regular file";
    return asked;
}

Opened find_picture_file(const std::string &file)
{
    const FileAsked asked = ask_file(file);
    if (asked.error != 0)
        throw Failure(file + ": " + std::strerror(asked.error));
    if (!asked.not_a_file.empty())
        throw Failure(file + ": " + asked.not_a_file);
    // Compared as a double against 256 MiB, so a file of 268435457 bytes is refused and one of
    // 268435456 passes.
    if (static_cast<double>(asked.size) > max_file_bytes)
        throw Failure(file + ": too large a file, " + std::to_string(asked.size) + " bytes (at most 256 MiB)");
    Opened opened;
    opened.name = file;
    // With `file` set and `bytes` empty, the picture is read from the file, not from memory.
    opened.file = file;
    find_kind(opened, Input(opened));
    return opened;
}

Opened open_found(Opened opened)
{
    const std::string &name = opened.name;
    const Input input(opened);
    // What the file declares is refused before any decoder allocates for it.
    refuse_declared_sizes(opened, input);
    if (opened.kind == Kind::Bmp) {
        read_bmp(opened, input, bmp_declared(input));
        return opened;
    }
    // Besides a BMP, only a TIFF whose first directory libtiff can't read is left without a loader
    // by find_kind, hence this message.
    if (opened.loader.empty())
        throw Failure(name + ": not a TIFF libvips reads (its first directory is damaged or cut short)");
    try {
        // Read once: its image is what decoding takes.
        opened.unread = loaded_by_its_loader(
            opened, VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
    } catch (const vips::VError &error) {
        throw Failure(name + ": not " + a_kind(opened.kind) + " libvips reads (" + vips_reason(error) + ")");
    }
    const VImage &header = opened.unread;
    opened.width = header.width();
    opened.height = header.height();
    // The profile and CMYK are noted from the header before kind_in_header, which may tell a HEIF
    // row apart as HEIC or AVIF.
    opened.has_profile = header.get_typeof(VIPS_META_ICC_NAME) != 0;
    opened.cmyk_without_profile = !opened.has_profile && header.interpretation() == VIPS_INTERPRETATION_CMYK;
    opened.kind = kind_in_header(opened.kind, header);
    // A HEIF (a HEIC, an AVIF) is turned by its own transform, which libheif
    // applies; an EXIF orientation it may carry as well is never applied over
    // it (see the README).
    if (opened.kind == Kind::Heif || opened.kind == Kind::Heic || opened.kind == Kind::Avif)
        opened.heif_transformed = heif_transformed(input);
    else if (header.get_typeof(VIPS_META_ORIENTATION) != 0)
        opened.orientation = std::clamp(header.get_int(VIPS_META_ORIENTATION), 1, 8);
    // The sizes that only the read header gives are refused now, still before any pixel is
    // decoded.
    refuse_header_sizes(opened, input, header);
    return opened;
}

Opened open_picture(const std::string &name, std::vector<std::uint8_t> bytes)
{
    return open_found(find_picture(name, std::move(bytes)));
}
