// BMP files: the screen's own 5-6-5 layout, and the other depths our tools write.
#include "bmp_files.hpp"

#include "quantising.hpp"

#include "whole_files.hpp"

#include <algorithm>
#include <stdexcept>

// Bytes per pixel row, rounded up to a multiple of 4. Width 321 at 16 bits is 5,136 bits, (5,136 +
// 31) / 32 = 161 words, so 644 bytes; width 3 at 24 bits is 9 bytes, padded to 12.
std::uint64_t bmp_row_bytes(std::uint64_t width, int bits)
{
    return (width * static_cast<std::uint64_t>(bits) + 31) / 32 * 4;
}

std::vector<std::uint8_t> bmp_file(int width, int height, int bits, std::uint32_t compression,
                                   const std::vector<std::uint8_t> &between, std::uint32_t colours,
                                   const std::function<void(std::vector<std::uint8_t> &, int, int)> &pixel)
{
    // Sizes are kept in 32 bits, as the header's fields are.
    const auto row_bytes = static_cast<std::uint32_t>(bmp_row_bytes(static_cast<std::uint64_t>(width), bits));
    const std::uint32_t image_bytes = row_bytes * static_cast<std::uint32_t>(height);
    // The pixels start after the 14-byte file header, the 40-byte info header and `between`. With
    // the three 4-byte masks of a 5-6-5 file, that is 66.
    const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(between.size());
    std::vector<std::uint8_t> out{'B', 'M'};
    out.reserve(offset + image_bytes);
    // File header: the whole size, four reserved zero bytes, then where the pixels start.
    append_le32(out, offset + image_bytes);
    append_le32(out, 0);
    append_le32(out, offset);
    // The info header: its own size 40, width, height, one plane, bits per pixel, compression,
    // pixel bytes, resolution both ways, then palette entries.
    append_le32(out, 40);
    append_le32(out, static_cast<std::uint32_t>(width));
    append_le32(out, static_cast<std::uint32_t>(height)); // positive: bottom row first
    append_le16(out, 1);
    append_le16(out, static_cast<unsigned>(bits));
    append_le32(out, compression);
    append_le32(out, image_bytes);
    append_le32(out, 2835); // 72 dpi
    append_le32(out, 2835);
    append_le32(out, colours);
    // Important colours: 0 counts every colour as important.
    append_le32(out, 0);
    out.insert(out.end(), between.begin(), between.end());
    // With no pixel writer the pixel bytes are zeros, for the caller to overwrite in place as
    // encode_bmp565 does.
    if (!pixel) {
        out.resize(offset + image_bytes, 0);
        return out;
    }
    // Rows go from the last picture row to the first, matching the positive height.
    for (int y = height - 1; y >= 0; --y) {
        const std::size_t row_start = out.size();
        for (int x = 0; x < width; ++x)
            pixel(out, x, y);
        // Pads the row with zeros to row_bytes, so pixel need only append its own bytes.
        out.resize(row_start + row_bytes, 0);
    }
    return out;
}

std::vector<std::uint8_t> encode_bmp565(const Frame &frame)
{
    std::vector<std::uint8_t> masks;
    for (std::uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu})
        append_le32(masks, mask);
    // The masks pick red, green and blue out of each 16-bit pixel; the pixel bytes are left zero
    // here.
    std::vector<std::uint8_t> out = bmp_file(frame.width, frame.height, 16, 3, masks, 0, nullptr); // BI_BITFIELDS
    // Filled here, a row at a time: a whole sign is 54,080 pixels.
    const auto row_bytes = static_cast<std::size_t>(bmp_row_bytes(static_cast<std::uint64_t>(frame.width), 16));
    // The pixels are the last row_bytes × height bytes, starting at offset 66.
    std::uint8_t *pixels = out.data() + (out.size() - row_bytes * static_cast<std::size_t>(frame.height));
    for (int y = 0; y < frame.height; ++y) {
        // Picture row y goes to file row height - 1 - y, so row 0 comes last in the file.
        std::uint8_t *row = pixels + row_bytes * static_cast<std::size_t>(frame.height - 1 - y); // bottom row first
        for (int x = 0; x < frame.width; ++x) {
            // Low byte first, since the masks read a little-endian 16-bit value.
            row[2 * x] = static_cast<std::uint8_t>(frame.at(x, y));
            row[2 * x + 1] = static_cast<std::uint8_t>(frame.at(x, y) >> 8);
        }
    }
    return out;
}

namespace {

// Colours for an 8-bit picture: its own colours when they fit, 3-3-2 levels otherwise.
// Black comes first either way, so that it is the entry a colour key finds.
std::vector<std::uint32_t> palette_for(const Picture &p)
{
    // Alpha is dropped, then the colours are sorted and deduplicated, so black, if present, sorts
    // first.
    std::vector<std::uint32_t> colours;
    for (std::uint32_t argb : p.argb)
        colours.push_back(argb & 0xFFFFFF);
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    // The picture's own colours are used only when there are at most 256 and black is among them.
    // A picture of 10 colours without black gets the 3-3-2 palette.
    if (colours.size() <= 256 && !colours.empty() && colours.front() == 0)
        return colours;
    colours.clear();
    // Index i holds 3 bits of red, 3 of green and 2 of blue: i = 0xE5 is 111 001 01, which gives r
    // = 255, g = 36, b = 85.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = (i >> 5) * 255 / 7, g = (i >> 2 & 7) * 255 / 7, b = (i & 3) * 255 / 3;
        colours.push_back(r << 16 | g << 8 | b);
    }
    return colours;
}

std::uint8_t palette_index(const std::vector<std::uint32_t> &palette, std::uint32_t rgb)
{
    // The nearest entry by squared distance over R, G and B. The first of equal entries wins, and
    // an empty palette gives 0.
    int best = 0;
    long best_distance = -1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        long d = 0;
        for (int shift : {16, 8, 0}) {
            long c = static_cast<long>(palette[i] >> shift & 0xff) - static_cast<long>(rgb >> shift & 0xff);
            d += c * c;
        }
        if (best_distance < 0 || d < best_distance) {
            best_distance = d;
            best = static_cast<int>(i);
        }
    }
    return static_cast<std::uint8_t>(best);
}

} // namespace

std::vector<std::uint8_t> encode_bmp(const Picture &p, BmpDepth depth)
{
    // Pixels whose RGB is black, whatever their alpha, are the key and stay 0. Other colours that
    // round to 0 are moved off it by quantise565.
    if (depth == BmpDepth::Rgb565) {
        Quantise how;
        how.dither = Dither::Ordered;
        how.keyed = true;
        for (std::uint32_t argb : p.argb)
            how.see_through.push_back((argb & 0xFFFFFF) == 0);
        return encode_bmp565(quantise565(p, how));
    }
    // 24-bit files have no palette: between is empty and the colour count is 0.
    const std::vector<std::uint32_t> palette =
        depth == BmpDepth::Palette8 ? palette_for(p) : std::vector<std::uint32_t>();
    std::vector<std::uint8_t> between;
    for (std::uint32_t rgb : palette)
        append_le32(between, rgb); // B, G, R, 0 in the file
    // The enum's value is the bit count; compression 0 is BI_RGB, uncompressed.
    return bmp_file(p.width, p.height, static_cast<int>(depth), 0, between, static_cast<std::uint32_t>(palette.size()),
                    [&](std::vector<std::uint8_t> &out, int x, int y) {
                        const std::uint32_t rgb = p.at(x, y) & 0xFFFFFF;
                        if (depth == BmpDepth::Rgb888)
                            out.insert(out.end(), {std::uint8_t(rgb), std::uint8_t(rgb >> 8), std::uint8_t(rgb >> 16)});
                        else
                            out.push_back(palette_index(palette, rgb));
                    });
}

namespace {

std::uint32_t le32_at(const std::vector<std::uint8_t> &b, std::size_t at)
{
    // A field past the end of the bytes throws instead of being read.
    if (at + 4 > b.size())
        throw std::runtime_error("BMP cut short");
    return le32(b.data() + at);
}

} // namespace

Frame decode_bmp565(const std::vector<std::uint8_t> &b, const std::string &name)
{
    // 66 bytes hold both headers and the three masks read below.
    if (b.size() < 66 || b[0] != 'B' || b[1] != 'M')
        throw std::runtime_error(name + " is no BMP");
    const std::uint32_t offset = le32_at(b, 10);
    const auto width = static_cast<std::int32_t>(le32_at(b, 18));
    const auto height = static_cast<std::int32_t>(le32_at(b, 22));
    const unsigned bits = le16(b.data() + 28);
    // Only this writer's own layout is accepted: 16 bits, BI_BITFIELDS (3) and exactly the 5-6-5
    // masks, with width 1 to 65535 and height nonzero within ±65535.
    if (bits != 16 || le32_at(b, 30) != 3 || le32_at(b, 54) != 0xF800 || le32_at(b, 58) != 0x07E0 ||
        le32_at(b, 62) != 0x001F || width <= 0 || height == 0 || width > 65535 || height > 65535 || height < -65535)
        throw std::runtime_error(name + " is not a 5-6-5 BMP");
    Frame frame;
    frame.width = width;
    // A negative height marks the top row first; its magnitude is the row count.
    frame.height = height < 0 ? -height : height;
    const auto row = static_cast<std::size_t>(bmp_row_bytes(static_cast<std::uint64_t>(width), 16));
    // Every row must lie within the bytes; a width of 240 is 480 bytes a row.
    if (offset + row * frame.height > b.size())
        throw std::runtime_error(name + " is cut short");
    frame.pixels.resize(static_cast<std::size_t>(width) * frame.height);
    for (int y = 0; y < frame.height; ++y) {
        // The source row for y: row y itself when top-down, otherwise counted from the end.
        const std::size_t from = offset + row * (height < 0 ? y : frame.height - 1 - y);
        for (int x = 0; x < width; ++x)
            frame.pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint16_t>(le16(b.data() + from + 2 * x));
    }
    return frame;
}

Frame read_bmp565(const std::string &path)
{
    // Errors name the path.
    return decode_bmp565(read_file(path), path);
}
