// One JPEG round trip in memory through libjpeg. The library reports errors
// through error_exit, whose default ends the process: every codec object
// gets its own manager that jumps back into the function that set it up.
// Those functions hold nothing but plain pointers, so the jump skips no
// destructor; the objects themselves are destroyed by their owners.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <limits>
#include <new>

#include "entrycheck.h"
#include "qvutils/errors.h"
#include "zazor/unblot.h"

namespace zazor {
namespace {

struct CodecError {
    jpeg_error_mgr manager;  // first, so libjpeg's pointer is ours too
    std::jmp_buf jump;
};

[[noreturn]] void jumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<CodecError*>(info->err)->jump, 1); }

// Warnings about the data are failures too: a round trip that needed
// patching up is not one to average.
void onMessage(j_common_ptr info, int level) {
    if (level < 0) jumpBack(info);
}

void useErrorManager(CodecError& error, jpeg_error_mgr*& slot) {
    slot = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpBack;
    error.manager.emit_message = onMessage;
}

// A destination that is the caller's buffer and nothing more: running out
// of room is an error, not a request for more.
struct BoundedDestination {
    jpeg_destination_mgr manager;  // first, so libjpeg's pointer is ours too
    JOCTET* buffer;
    std::size_t capacity;
    std::size_t written;
};

void startDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<BoundedDestination*>(info->dest);
    dest->manager.next_output_byte = dest->buffer;
    dest->manager.free_in_buffer = dest->capacity;
}

boolean destinationFull(j_compress_ptr info) {
    ERREXIT(info, JERR_FILE_WRITE);
    return FALSE;
}

void finishDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<BoundedDestination*>(info->dest);
    dest->written = dest->capacity - dest->manager.free_in_buffer;
}

struct Encoder {
    jpeg_compress_struct info{};
    CodecError error{};
    BoundedDestination dest{};
    ~Encoder() { jpeg_destroy_compress(&info); }  // harmless on a struct never created
};

struct Decoder {
    jpeg_decompress_struct info{};
    CodecError error{};
    ~Decoder() { jpeg_destroy_decompress(&info); }
};

struct Layout {
    unsigned char* pixels;
    int rowStep;
    int width;
    int height;
};

// Sampling factors of component 0 for a subsampling code; the others stay
// at 1 x 1.
void setSampling(jpeg_compress_struct* info, int subsampling) {
    const int h = subsampling == 0 ? 1 : 2;
    const int v = subsampling == 0 || subsampling == 1 ? 1 : 2;
    info->comp_info[0].h_samp_factor = h;
    info->comp_info[0].v_samp_factor = v;
    for (int c = 1; c < info->num_components; ++c) {
        info->comp_info[c].h_samp_factor = 1;
        info->comp_info[c].v_samp_factor = 1;
    }
}

bool encode(Encoder* e, const Layout* image, int colourFlag, int subsampling, int quality) {
    if (setjmp(e->error.jump)) return false;
    jpeg_create_compress(&e->info);
    e->info.dest = &e->dest.manager;
    e->dest.manager.init_destination = startDestination;
    e->dest.manager.empty_output_buffer = destinationFull;
    e->dest.manager.term_destination = finishDestination;
    e->info.image_width = static_cast<JDIMENSION>(image->width);
    e->info.image_height = static_cast<JDIMENSION>(image->height);
    e->info.input_components = 3;
    e->info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&e->info);
    // An RGB JPEG gets the APP14 marker saying "no colour transform".
    jpeg_set_colorspace(&e->info, colourFlag ? JCS_YCbCr : JCS_RGB);
    setSampling(&e->info, subsampling);
    jpeg_set_quality(&e->info, quality, TRUE);
    e->info.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&e->info, TRUE);
    while (e->info.next_scanline < e->info.image_height) {
        JSAMPROW row = image->pixels + static_cast<std::ptrdiff_t>(e->info.next_scanline) * image->rowStep;
        jpeg_write_scanlines(&e->info, &row, 1);
    }
    jpeg_finish_compress(&e->info);
    return true;
}

bool decode(Decoder* d, const unsigned char* stream, std::size_t length, const Layout* image) {
    if (setjmp(d->error.jump)) return false;
    jpeg_create_decompress(&d->info);
    jpeg_mem_src(&d->info, stream, static_cast<unsigned long>(length));
    jpeg_read_header(&d->info, TRUE);
    if (d->info.image_width != static_cast<JDIMENSION>(image->width) ||
        d->info.image_height != static_cast<JDIMENSION>(image->height) || d->info.num_components != 3)
        return false;
    d->info.out_color_space = JCS_RGB;
    d->info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d->info);
    if (d->info.output_components != 3) return false;
    while (d->info.output_scanline < d->info.output_height) {
        JSAMPROW row = image->pixels + static_cast<std::ptrdiff_t>(d->info.output_scanline) * image->rowStep;
        jpeg_read_scanlines(&d->info, &row, 1);
    }
    jpeg_finish_decompress(&d->info);
    return true;
}

std::atomic<int> shrunkShift{-1};
std::atomic<int> shrunkCapacity{0};
std::atomic<bool> failBuffers{false};

}  // namespace

int unblotRoundTrip(unsigned char* pixels, int rowStep, int width, int height, unsigned char* jpegBuffer,
                    int jpegCapacity, int colourFlag, int subsampling, int quality) {
    if (!detail::pictureOk(pixels, rowStep, width, height, 3) || !jpegBuffer || jpegCapacity <= 0) return 0;
    // Past 65500 the format has no room for the size.
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) return 0;
    const Layout image{pixels, rowStep, width, height};
    std::size_t length = 0;
    {
        Encoder encoder;
        useErrorManager(encoder.error, encoder.info.err);
        encoder.dest.buffer = jpegBuffer;
        encoder.dest.capacity = static_cast<std::size_t>(jpegCapacity);
        if (!encode(&encoder, &image, colourFlag, subsampling, quality)) return 0;
        length = encoder.dest.written;
    }
    Decoder decoder;
    useErrorManager(decoder.error, decoder.info.err);
    return decode(&decoder, jpegBuffer, length, &image) ? 1 : 0;
}

int unblotQuality(int quality) { return std::clamp(quality & 0xFF, 1, 100); }

// The worst case of libjpeg-turbo's own buffer-size rule (no subsampling,
// blocks padded to the largest MCU), plus room for the headers and tables.
std::int64_t unblotJpegCapacity(int width, int height) {
    const auto pad16 = [](std::int64_t v) { return (v + 15) / 16 * 16; };
    return pad16(std::max(width, 0)) * pad16(std::max(height, 0)) * 6 + 2048;
}

UnblotJpegBuffer::UnblotJpegBuffer(std::int64_t bytes, int code) {
    if (failBuffers.load(std::memory_order_relaxed) || bytes > std::numeric_limits<int>::max()) qv::raiseCode(code);
    data = new (std::nothrow) unsigned char[static_cast<std::size_t>(std::max<std::int64_t>(bytes, 1))];
    if (!data) qv::raiseCode(code);
    capacity = static_cast<int>(std::max<std::int64_t>(bytes, 0));
}

int UnblotJpegBuffer::capacityFor(int shift) const {
    if (shift >= 0 && shift == shrunkShift.load(std::memory_order_relaxed))
        return std::min(capacity, shrunkCapacity.load(std::memory_order_relaxed));
    return capacity;
}

namespace test_hooks {
void shrinkUnblotJpegBuffer(int shift, int capacity) {
    shrunkCapacity.store(capacity, std::memory_order_relaxed);
    shrunkShift.store(shift, std::memory_order_relaxed);
}
void failUnblotJpegBuffers(bool fail) { failBuffers.store(fail, std::memory_order_relaxed); }
}  // namespace test_hooks

}  // namespace zazor
