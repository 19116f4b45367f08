// JPEG through libjpeg-turbo's libjpeg interface. Its errors leave through
// longjmp into small functions that hold nothing but plain pointers. Its
// warnings about damaged data (a file cut short, bad entropy codes, a broken
// profile) are failures too: the decoder would otherwise fill the missing
// part with grey and the editor would save that back.
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jerror.h>
#include <jpeglib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qvio/formats.h"
#include "qvio/imageio.h"

namespace qvio {

namespace {

struct JpegError {
    jpeg_error_mgr manager;  // first, so libjpeg's pointer is ours too
    std::jmp_buf jump;
    int code;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    error->code = info->err->msg_code;
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Level -1 is a warning about the data; higher levels are trace lines.
void onJpegMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    switch (info->err->msg_code) {
        case JWRN_EXTRANEOUS_DATA:  // stray bytes between markers
        case JWRN_JFIF_MAJOR:       // a newer JFIF header
        case JWRN_NOT_SEQUENTIAL:   // odd but complete scan parameters
            return;
        default: onJpegError(info);
    }
}

void useErrorHandlers(JpegError& error) {
    jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    error.manager.emit_message = onJpegMessage;
}

struct JpegRead {
    jpeg_decompress_struct info{};
    JpegError error{};
    ~JpegRead() { jpeg_destroy_decompress(&info); }
};

struct JpegWrite {
    jpeg_compress_struct info{};
    JpegError error{};
    ~JpegWrite() { jpeg_destroy_compress(&info); }
};

struct JpegHeader {
    JDIMENSION width = 0, height = 0;
    int components = 0;
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
    JOCTET* icc = nullptr;  // from malloc
    unsigned iccLen = 0;
};

bool readJpegHeader(JpegRead* read, std::FILE* stream, JpegHeader* header) {
    if (setjmp(read->error.jump)) return false;
    jpeg_create_decompress(&read->info);
    jpeg_stdio_src(&read->info, stream);
    jpeg_save_markers(&read->info, JPEG_APP0 + 2, 0xFFFF);  // ICC profile chunks
    jpeg_read_header(&read->info, TRUE);
    header->width = read->info.image_width;
    header->height = read->info.image_height;
    header->components = read->info.num_components;
    header->colorSpace = read->info.jpeg_color_space;
    if (!jpeg_read_icc_profile(&read->info, &header->icc, &header->iccLen)) {
        header->icc = nullptr;
        header->iccLen = 0;
    }
    return true;
}

bool readJpegRows(JpegRead* read, std::uint8_t* pixels, std::int64_t rowBytes) {
    if (setjmp(read->error.jump)) return false;
    read->info.out_color_space = JCS_RGB;
    read->info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&read->info);
    if (read->info.output_components != 3) {
        std::snprintf(read->error.message, sizeof read->error.message, "it does not decode to RGB");
        return false;
    }
    while (read->info.output_scanline < read->info.output_height) {
        JSAMPROW row = pixels + std::int64_t{read->info.output_scanline} * rowBytes;
        jpeg_read_scanlines(&read->info, &row, 1);
    }
    jpeg_finish_decompress(&read->info);
    return true;
}

// APP1 segments (Exif, XMP) of the file being replaced: they say how the
// picture is turned and where it was taken, and the rows are written back
// in the order they were read.
struct Marker {
    std::vector<JOCTET> data;
};

bool readJpegMetadata(JpegRead* read, std::FILE* stream) {
    if (setjmp(read->error.jump)) return false;
    jpeg_create_decompress(&read->info);
    jpeg_stdio_src(&read->info, stream);
    jpeg_save_markers(&read->info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&read->info, TRUE);
    return true;
}

std::vector<Marker> metadataOf(const std::string& path) {
    std::vector<Marker> markers;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(path.c_str(), "rbe"), std::fclose);
    if (!stream) return markers;
    JpegRead read;
    useErrorHandlers(read.error);
    read.info.err = &read.error.manager;
    // A file whose header cannot be read gives none; the new file is whole
    // without them.
    if (!readJpegMetadata(&read, stream.get())) return markers;
    for (jpeg_saved_marker_ptr m = read.info.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length == m->original_length)
            markers.push_back({std::vector<JOCTET>(m->data, m->data + m->data_length)});
    return markers;
}

bool writeJpeg(JpegWrite* write, std::FILE* stream, const ImageView* view, const std::vector<Marker>* markers) {
    if (setjmp(write->error.jump)) return false;
    jpeg_create_compress(&write->info);
    jpeg_stdio_dest(&write->info, stream);
    write->info.image_width = static_cast<JDIMENSION>(view->width);
    write->info.image_height = static_cast<JDIMENSION>(view->height);
    write->info.input_components = 3;
    write->info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&write->info);
    jpeg_set_quality(&write->info, kJpegQuality, TRUE);
    for (int c = 0; c < 3; ++c) {  // no chroma subsampling
        write->info.comp_info[c].h_samp_factor = 1;
        write->info.comp_info[c].v_samp_factor = 1;
    }
    write->info.optimize_coding = TRUE;
    write->info.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&write->info, TRUE);
    for (const Marker& m : *markers)
        jpeg_write_marker(&write->info, JPEG_APP0 + 1, m.data.data(), static_cast<unsigned>(m.data.size()));
    if (view->iccLen > 0) jpeg_write_icc_profile(&write->info, view->icc, static_cast<unsigned>(view->iccLen));
    while (write->info.next_scanline < write->info.image_height) {
        // libjpeg takes rows as writable but only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(view->row(write->info.next_scanline));
        jpeg_write_scanlines(&write->info, &row, 1);
    }
    jpeg_finish_compress(&write->info);
    return true;
}

struct StreamCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Image loadJpeg(const std::string& path, const Limits& limits) {
    std::unique_ptr<std::FILE, StreamCloser> stream(std::fopen(path.c_str(), "rbe"));
    if (!stream) throw Error("Cannot open " + quoted(path) + ": " + std::strerror(errno) + ".");
    JpegRead read;
    useErrorHandlers(read.error);
    read.info.err = &read.error.manager;

    JpegHeader header;
    const bool headerRead = readJpegHeader(&read, stream.get(), &header);
    std::unique_ptr<JOCTET, decltype(&std::free)> icc(header.icc, &std::free);
    if (!headerRead) {
        if (read.error.code == JERR_BAD_PRECISION) refuse(path, "samples of other than 8 bits");
        damaged(path, read.error.message);
    }
    if (header.components == 1) refuse(path, "a greyscale image");
    if (header.components == 4) refuse(path, "a CMYK image");
    if (header.components != 3 || (header.colorSpace != JCS_YCbCr && header.colorSpace != JCS_RGB))
        refuse(path, "an image in an unknown colour space");

    Image image = allocateImage(path, header.width, header.height, 8, limits);
    if (icc) image.icc.assign(icc.get(), icc.get() + header.iccLen);
    if (!readJpegRows(&read, image.row(0), image.rowBytes)) damaged(path, read.error.message);
    return image;
}

void saveJpeg(ReplacementFile& file, const ImageView& view) {
    if (view.bits != 8) file.fail("JPEG files hold 8-bit samples only");
    std::vector<Marker> markers;
    if (file.targetExists() && formatOfContent(file.target()) == Format::Jpeg) markers = metadataOf(file.target());
    std::unique_ptr<std::FILE, StreamCloser> stream(openStream(file));
    JpegWrite write;
    useErrorHandlers(write.error);
    write.info.err = &write.error.manager;
    if (!writeJpeg(&write, stream.get(), &view, &markers)) {
        if (std::ferror(stream.get())) file.failWithErrno("cannot write the file");
        file.fail(write.error.message);
    }
    closeSynced(stream.release(), file);
}

}  // namespace qvio
