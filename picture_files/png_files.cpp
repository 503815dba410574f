// PNG through libpng's simplified interface.
#include "png_files.hpp"

#include "whole_files.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Runs libpng's simplified writer twice. The first call, with no buffer, only measures the encoded
// size into `size`. The second writes into a buffer of that size, and the vector is then cut to
// what was written. Row stride 0 has libpng take rows as packed, width times 3 or 4 bytes, so
// `bytes` must hold exactly that many. Either failure throws with libpng's own message.
std::vector<std::uint8_t> encode(int width, int height, bool alpha, const std::vector<std::uint8_t> &bytes)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, bytes.data(), 0, nullptr))
        throw std::runtime_error(std::string("Couldn't encode a PNG: ") + image.message);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, bytes.data(), 0, nullptr))
        throw std::runtime_error(std::string("Couldn't encode a PNG: ") + image.message);
    out.resize(size);
    return out;
}

} // namespace

// Each 0xAARRGGBB becomes R, G, B bytes, with A after them only when `alpha`: the byte order that
// PNG_FORMAT_RGB and RGBA expect. Without `alpha` the alpha byte is dropped, not blended, so
// 0x80FF2010 gives FF 20 10, or FF 20 10 80 with it.
std::vector<std::uint8_t> encode_png(const Picture &picture, bool alpha)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t argb : picture.argb) {
        bytes.insert(bytes.end(), {std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb)});
        if (alpha)
            bytes.push_back(std::uint8_t(argb >> 24));
    }
    return encode(picture.width, picture.height, alpha, bytes);
}

// Each 5-6-5 pixel is widened by expand565 and written as opaque 8-bit RGB; 0xF800, for example,
// becomes FF 00 00.
std::vector<std::uint8_t> encode_png(const Frame &frame)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t pixel : frame.pixels) {
        const std::uint32_t rgb = expand565(pixel);
        bytes.insert(bytes.end(), {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)});
    }
    return encode(frame.width, frame.height, false, bytes);
}

namespace {

// Carries libpng's error text out of on_error and holds the jump point that read_png sets; libpng
// gets its address as the error pointer.
struct ReadError {
    std::string message;
    std::jmp_buf jump;
};

// libpng's error handler must not return: this one keeps the message and jumps back to read_png's
// setjmp, which frees the structs and throws.
[[noreturn]] void on_error(png_structp png, png_const_charp message)
{
    auto *error = static_cast<ReadError *>(png_get_error_ptr(png));
    error->message = message;
    std::longjmp(error->jump, 1);
}

// An empty handler replaces libpng's default, so warnings print nothing and never stop the read.
void on_warning(png_structp, png_const_charp) {}

// The part of the file not yet read, `at` moving towards `end`.
struct MemoryRead {
    const std::uint8_t *at, *end;
};

// A request for more bytes than remain goes through png_error, which reaches on_error, so read_png
// throws "the file ends early" rather than reading past the buffer.
void read_from_memory(png_structp png, png_bytep out, png_size_t length)
{
    auto *source = static_cast<MemoryRead *>(png_get_io_ptr(png));
    if (static_cast<png_size_t>(source->end - source->at) < length)
        png_error(png, "the file ends early");
    std::memcpy(out, source->at, length);
    source->at += length;
}

} // namespace

// As a viewer shows it: the file's gAMA or sRGB taken into sRGB through
// libpng's own gamma handling (no gAMA: the samples are sRGB already);
// 16-bit samples rounded to 8 bits, palettes and grey expanded, tRNS as alpha.
Picture read_png(const std::string &name, const std::vector<std::uint8_t> &file)
{
    ReadError error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    MemoryRead source{file.data(), file.data() + file.size()};
    Picture picture;
    std::vector<std::uint8_t> bytes;
    std::vector<png_bytep> rows;
    // setjmp gives 0 when first called, so reading goes on below. Any later libpng error jumps
    // back here with 1, and the structs are destroyed before the throw. The generic reason is used
    // when no libpng message was set, as when a struct could not be created.
    if (png == nullptr || info == nullptr || setjmp(error.jump) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error(name + ": " + (error.message.empty() ? "not a PNG libpng reads" : error.message));
    }
    png_set_read_fn(png, &source, read_from_memory);
    png_read_info(png, info);
    png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_set_scale_16(png);
    png_set_packing(png);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_tRNS_to_alpha(png);
    png_set_gray_to_rgb(png);
    // The opaque 0xff filler goes after the colour bytes, and only for images that have no alpha
    // by now, so every pixel comes out as 4 bytes, as the buffer below assumes.
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // This makes png_read_image run every interlace pass, so the rows hold the whole image.
    png_set_interlace_handling(png);
    // Applies the transforms above to `info`, so the size and layout read after it are those of
    // the output.
    png_read_update_info(png, info);
    picture.width = static_cast<int>(png_get_image_width(png, info));
    picture.height = static_cast<int>(png_get_image_height(png, info));
    // One buffer of width × height × 4 bytes, with a row pointer for each row. The size_t casts
    // keep the product out of int; for 320×240 that is 307200 bytes, and row y starts at y × 1280.
    bytes.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    for (int y = 0; y < picture.height; ++y)
        rows.push_back(bytes.data() + static_cast<std::size_t>(y) * picture.width * 4);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    picture.argb.resize(static_cast<std::size_t>(picture.width) * picture.height);
    // Byte i*4+3 is alpha and moves to the top byte, so the bytes 10 20 30 FF give 0xFF102030.
    for (std::size_t i = 0; i < picture.argb.size(); ++i) // R, G, B, A in memory
        picture.argb[i] = static_cast<std::uint32_t>(bytes[i * 4 + 3]) << 24 | bytes[i * 4] << 16 |
                          bytes[i * 4 + 1] << 8 | bytes[i * 4 + 2];
    return picture;
}

// The whole file is read first, and the path then doubles as the name that begins any error
// message.
Picture read_png(const std::string &path)
{
    return read_png(path, read_file(path));
}
