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
    jpeg_source_mgr source{};
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf failed{};
    const Input *input = nullptr;
    std::uint64_t at = 0;
    std::vector<std::uint8_t> block;
};

const JOCTET end_of_image[] = {0xff, JPEG_EOI};

void start_source(j_decompress_ptr)
{
}

// The next block of the file; past its end (or where it can't be read) an
// end-of-image marker, as libjpeg's own sources give.
boolean fill_source(j_decompress_ptr info)
{
    Reading &reading = *static_cast<Reading *>(info->client_data);
    try {
        reading.block = reading.input->read(reading.at, 64 * 1024);
    } catch (const Failure &) {
        reading.block.clear();
    }
    reading.at += reading.block.size();
    if (reading.block.empty()) {
        reading.source.next_input_byte = end_of_image;
        reading.source.bytes_in_buffer = sizeof end_of_image;
    } else {
        reading.source.next_input_byte = reading.block.data();
        reading.source.bytes_in_buffer = reading.block.size();
    }
    return TRUE;
}

// A marker's contents, skipped without being read.
void skip_source(j_decompress_ptr info, long count)
{
    Reading &reading = *static_cast<Reading *>(info->client_data);
    if (count <= 0)
        return;
    const auto skipped = static_cast<std::size_t>(count);
    if (skipped <= reading.source.bytes_in_buffer) {
        reading.source.next_input_byte += skipped;
        reading.source.bytes_in_buffer -= skipped;
        return;
    }
    reading.at += skipped - reading.source.bytes_in_buffer;
    reading.source.bytes_in_buffer = 0;
}

void end_source(j_decompress_ptr)
{
}

[[noreturn]] void failed(j_common_ptr info)
{
    std::longjmp(static_cast<Reading *>(info->client_data)->failed, 1);
}

void said(j_common_ptr)
{
    // libjpeg's warnings are not the user's line
}

bool reading_header(Reading &reading, JpegHeader &header)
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
    reading.source.init_source = start_source;
    reading.source.fill_input_buffer = fill_source;
    reading.source.skip_input_data = skip_source;
    reading.source.resync_to_restart = jpeg_resync_to_restart;
    reading.source.term_source = end_source;
    info.src = &reading.source;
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
    reading.input = &input;
    JpegHeader header;
    if (!reading_header(reading, header))
        header = JpegHeader();
    return header;
}
