#include "jpeg_header.hpp"

#include <cmath>
#include <csetjmp>
#include <cstdio> // before jpeglib.h, which needs FILE

#include <jpeglib.h>

namespace {

// libjpeg's state and ours. libjpeg reports a failure by calling
// error_exit, which jumps back to reading_header: nothing between them owns
// anything to destroy.
struct Reading {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf failed{};
};

[[noreturn]] void failed(j_common_ptr info)
{
    std::longjmp(static_cast<Reading *>(info->client_data)->failed, 1);
}

void said(j_common_ptr)
{
    // libjpeg's warnings are not the user's line
}

bool reading_header(Reading &reading, const Input &input, JpegHeader &header)
{
    jpeg_decompress_struct &info = reading.info;
    info.err = jpeg_std_error(&reading.errors);
    reading.errors.error_exit = failed;
    reading.errors.output_message = said;
    if (setjmp(reading.failed) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.client_data = &reading; // kept by jpeg_create_decompress
    jpeg_create_decompress(&info);
    // libjpeg's own source on the bytes: past their end, an end-of-image
    // marker; a marker's contents skipped unread.
    jpeg_mem_src(&info, input.bytes(), static_cast<unsigned long>(input.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    header.read = true;
    header.width = static_cast<long>(info.image_width);
    header.height = static_cast<long>(info.image_height);
    header.progressive = info.progressive_mode != 0;
    header.multiple_scans = jpeg_has_multiple_scans(&info) != 0;
    // What libjpeg's coefficient controller allocates for such a file: each
    // component's blocks in whole MCUs, 64 coefficients of 2 bytes a block.
    double blocks = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info &component = info.comp_info[c];
        const auto round_up = [](double value, double to) { return std::ceil(value / to) * to; };
        blocks += round_up(component.width_in_blocks, component.h_samp_factor) *
                  round_up(component.height_in_blocks, component.v_samp_factor);
    }
    header.coefficient_bytes = blocks * sizeof(JBLOCK);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

JpegHeader jpeg_header(const Input &input)
{
    Reading reading;
    JpegHeader header;
    if (!reading_header(reading, input, header))
        header = JpegHeader();
    return header;
}
