#include "bmp_opening.hpp"

#include "bmp_files.hpp"
#include "sdl_on_demand.hpp"
#include "surfaces.hpp"

#include <algorithm>
#include <cstdlib>

namespace {

// An RLE BMP whose runs end before their end-of-picture mark is cut short:
// SDL_image would show what is missing as black. Its runs, walked a block
// of the file at a time.
void refuse_unended_runs(const std::string &name, const Input &input, std::uint64_t at, bool four_bits)
{
    std::vector<std::uint8_t> block;
    std::uint64_t block_at = at;
    const auto byte = [&](std::uint64_t where, int &value) {
        if (where < block_at || where >= block_at + block.size()) {
            block_at = where;
            block = input.read(where, 1 << 20);
        }
        if (where >= block_at + block.size())
            return false;
        value = block[where - block_at];
        return true;
    };
    for (int count = 0, code = 0;;) {
        if (!byte(at, count) || !byte(at + 1, code))
            throw Failure(name + ": its runs end before the picture does (not a whole BMP)");
        at += 2;
        if (count != 0 || code == 0)
            continue; // a run, or a row's end
        if (code == 1)
            return; // the picture's end
        if (code == 2)
            at += 2; // a move
        else // `code` pixels as they are, to a whole 16-bit word
            at += ((four_bits ? (code + 1) / 2 : code) + 1) / 2 * 2;
    }
}

// A palette BMP whose pixel is a colour past its palette: splash's SDL 1.2
// (the classic library as Debian mends it, and sdl12-compat) refuses the
// whole file, so it is refused here too, not taken as black.
void refuse_outside_palette(const std::string &name, const Input &input, const BmpDeclared &declared)
{
    const std::vector<std::uint8_t> header = input.read(0, 50);
    if (header.size() < 50 || le32_signed(&header[14]) < 40)
        return;
    const int bits = declared.bits;
    const long colours = le32_signed(&header[46]) != 0 ? le32_signed(&header[46]) : 1L << bits;
    if (colours >= (1L << bits))
        return;
    const long width = std::labs(declared.width), height = std::labs(declared.height);
    const std::uint64_t row = bmp_row_bytes(static_cast<std::uint64_t>(width), bits);
    for (long y = 0; y < height; ++y) {
        const std::vector<std::uint8_t> pixels = input.read(declared.pixels_at + row * static_cast<std::uint64_t>(y), row);
        for (long x = 0; x < width && static_cast<std::uint64_t>(x * bits / 8) < pixels.size(); ++x) {
            const long index = pixels[static_cast<std::size_t>(x * bits / 8)] >> (8 - bits - x * bits % 8) & ((1 << bits) - 1);
            if (index >= colours)
                throw Failure(name + ": pixel (" + std::to_string(x) + "," +
                              std::to_string(declared.height > 0 ? declared.height - 1 - y : y) + ") is colour " +
                              std::to_string(index) + " of a palette of " + std::to_string(colours) +
                              ", and splash's SDL 1.2 refuses such a BMP whole");
        }
    }
}

// A BMP in the screen's own layout, as this tool writes it (a 40-byte header,
// then the 5-6-5 masks, the pixels after them): our shipped pictures, or your
// last ones. Read here as the handheld's classic SDL 1.2 reads it, so that it
// comes back unchanged, and without loading SDL; only the bytes its header
// says it holds are read. Anything else, or anything amiss: an empty picture,
// for SDL_image to read or to refuse.
Picture screen_layout(const Opened &opened, const Input &input, const BmpDeclared &declared)
{
    const std::vector<std::uint8_t> header = input.read(0, 18);
    if (!declared.whole || declared.os2 || header.size() < 18 || le32(&header[14]) != 40 || declared.pixels_at < 66 ||
        declared.pixels_at > INT32_MAX || declared.width <= 0)
        return {};
    const std::uint64_t holds = declared.pixels_at + bmp_row_bytes(static_cast<std::uint64_t>(declared.width), 16) *
                                                         static_cast<std::uint64_t>(std::labs(declared.height));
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

} // namespace

void read_bmp(Opened &opened, const Input &input, const BmpDeclared &declared)
{
    if (declared.whole) {
        if (declared.compression == 1 || declared.compression == 2)
            refuse_unended_runs(opened.name, input, declared.pixels_at, declared.compression == 2);
        // A palette's pixel is 1, 2, 4 or 8 bits, never across a byte; a
        // BMP of another depth is not one SDL reads, and is refused as such.
        if (declared.compression == 0 && !declared.os2 &&
            (declared.bits == 1 || declared.bits == 2 || declared.bits == 4 || declared.bits == 8))
            refuse_outside_palette(opened.name, input, declared);
    }
    if (input.size() > static_cast<std::uint64_t>(INT32_MAX))
        throw Failure(opened.name + ": too large a file");
    opened.bmp = screen_layout(opened, input, declared);
    if (opened.bmp.argb.empty())
        opened.bmp = read_by_sdl_image(opened);
    opened.width = opened.bmp.width;
    opened.height = opened.bmp.height;
    opened.bytes.clear();
}
