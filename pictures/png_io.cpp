// PNG files, through libpng: previews written, textures read.
#include <png.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image_io_common.h"
#include "system.h"

namespace render {

using namespace image_io_detail;

namespace {

std::string write_png_rows(std::FILE* file, int width, int height, png_uint_32 format,
                           const void* data) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    if (!png_image_write_to_stdio(&image, file, 0, data, 0, nullptr)) {
        // libpng says only "Write Error" when the stream fails: the system
        // says why.
        int failure = errno;
        std::string reason = std::ferror(file) ? std::strerror(failure) : image.message;
        png_image_free(&image);
        return reason;
    }
    return "";
}

}  // namespace

// A preview for display: RGB, converted to sRGB and clamped; alpha stays in
// the EXR output.
std::string write_png(std::FILE* file, const Picture& picture) {
    std::vector<png_byte> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (const Color& c : picture.pixels)
        for (float v : {c.r, c.g, c.b})
            rgb.push_back(linear_to_srgb8(v));
    return write_png_rows(file, picture.width, picture.height, PNG_FORMAT_RGB, rgb.data());
}

std::string write_id_png(std::FILE* file, int width, int height, const std::vector<uint32_t>& ids) {
    std::vector<png_uint_16> grey;
    grey.reserve(ids.size());
    for (uint32_t id : ids)
        grey.push_back(static_cast<png_uint_16>(std::min<uint32_t>(id, 65535)));
    return write_png_rows(file, width, height, PNG_FORMAT_LINEAR_Y, grey.data());
}

// Reading. Files come from anywhere: every size is checked, in 64 bits,
// before it sizes a buffer.
namespace {

// --- PNG, through libpng, which reports errors by longjmp. The functions
// that call setjmp hold nothing with a destructor.

struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    const char* cut_short = "";  // where a file that ends early ends
    char message[200] = "";
    ~PngRead() { png_destroy_read_struct(&png, &info, nullptr); }
};

// libpng's own reader says only "Read Error" when the file ends early.
void read_png_bytes(png_structp png, png_bytep data, size_t length) {
    auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, read->file) == length) return;
    if (std::ferror(read->file)) png_error(png, std::strerror(errno));
    char text[160];
    std::snprintf(text, sizeof text, "the file is cut short: it ends %s", read->cut_short);
    png_error(png, text);
}

void on_png_error(png_structp png, png_const_charp text) {
    auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
    std::snprintf(read->message, sizeof read->message, "%s", text);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}  // a damaged ancillary chunk is skipped

// The most libpng may take in one piece. Its rows are at most 128 KB at the
// widest (16384 pixels of 16-bit RGBA), and an ancillary chunk it keeps or
// inflates at most png_chunk_limit; a larger request can only come from a
// size that a file claims, and fails as libpng's own "Out of memory".
constexpr png_alloc_size_t png_chunk_limit = 8000000;
constexpr png_alloc_size_t png_allocation_limit = 2 * png_chunk_limit;

png_voidp png_bounded_malloc(png_structp, png_alloc_size_t size) {
    return size <= png_allocation_limit ? std::malloc(size) : nullptr;
}

void png_bounded_free(png_structp, png_voidp block) { std::free(block); }

struct PngLayout {
    png_uint_32 width = 0, height = 0;
    int file_bits = 0;  // per pixel, in the file
    int depth = 0;      // 8 or 16, per sample as read
    int channels = 0;   // as read
    int passes = 1;     // 7 when interlaced
    size_t row_bytes = 0;
    bool srgb = false;   // an sRGB or an iCCP chunk
    double gamma = 0.0;  // from a gAMA chunk, or 0
};

// Reads the header, and nothing that depends on the size it claims: libpng
// sizes its row buffers from that when the transforms are set, so the size
// is checked in between.
bool png_read_header(PngRead& read, std::FILE* file, PngLayout& layout) {
    if (setjmp(png_jmpbuf(read.png))) return false;
    png_byte signature[8];
    if (std::fread(signature, 1, sizeof signature, file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        png_error(read.png, "it is not a PNG file (it does not start as one)");
    read.file = file;
    read.cut_short = "in its header, before its image data";
    png_set_read_fn(read.png, &read, read_png_bytes);
    png_set_sig_bytes(read.png, sizeof signature);
    // Any size passes libpng, so that the check that follows gives the
    // reason.
    png_set_user_limits(read.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(read.png, png_chunk_limit);
    // An ICC profile is not applied here: its chunk is kept unread, only to
    // be seen (see below).
    static const png_byte iccp[] = "iCCP";
    png_set_keep_unknown_chunks(read.png, PNG_HANDLE_CHUNK_ALWAYS, iccp, 1);
    png_read_info(read.png, read.info);
    layout.width = png_get_image_width(read.png, read.info);
    layout.height = png_get_image_height(read.png, read.info);
    layout.file_bits =
        png_get_channels(read.png, read.info) * png_get_bit_depth(read.png, read.info);
    // A file with an ICC profile is decoded as sRGB, its gAMA chunk ignored:
    // the profile overrides gAMA, and is not read here.
    png_unknown_chunkp chunks = nullptr;
    int count = png_get_unknown_chunks(read.png, read.info, &chunks);
    for (int i = 0; i < count; ++i)
        layout.srgb |= std::memcmp(chunks[i].name, iccp, 4) == 0;
    layout.srgb |= png_get_valid(read.png, read.info, PNG_INFO_sRGB) != 0;
    if (!layout.srgb && png_get_valid(read.png, read.info, PNG_INFO_gAMA))
        png_get_gAMA(read.png, read.info, &layout.gamma);
    return true;
}

// Sets the transforms that give grey, grey and alpha, RGB or RGBA at 8 or 16
// bits, 16-bit samples in this machine's byte order.
bool png_set_layout(PngRead& read, PngLayout& layout) {
    if (setjmp(png_jmpbuf(read.png))) return false;
    png_set_expand(read.png);  // palette to RGB, grey to 8 bits, tRNS to alpha
    if constexpr (std::endian::native == std::endian::little) png_set_swap(read.png);
    layout.passes = png_set_interlace_handling(read.png);
    png_read_update_info(read.png, read.info);
    layout.depth = png_get_bit_depth(read.png, read.info);
    layout.channels = png_get_channels(read.png, read.info);
    layout.row_bytes = png_get_rowbytes(read.png, read.info);
    return layout.channels >= 1 && layout.channels <= 4 &&
           (layout.depth == 8 || layout.depth == 16) &&
           layout.row_bytes == size_t{layout.width} * layout.channels * (layout.depth / 8);
}

// Reads every row into the picture as libpng gives it, one row at a time,
// the picture growing as rows arrive. When interlaced, each pass adds pixels
// to rows spread over the whole picture, so each row is made (of zeros) when
// the first pass that has pixels in it reaches it, and memory follows the
// data read.
bool png_read_pixels(PngRead& read, const PngLayout& layout, TexturePicture& picture) {
    if (setjmp(png_jmpbuf(read.png))) return false;
    read.cut_short = "inside its image data (IDAT)";
    if (layout.passes == 1) {
        for (png_uint_32 y = 0; y < layout.height; ++y) {
            grow_rows(picture, int64_t{y} + 1);
            png_read_row(read.png, picture.rows[y].data(), nullptr);
        }
    } else {
        picture.rows.resize(layout.height);
        for (int pass = 0; pass < layout.passes; ++pass) {
            for (png_uint_32 y = 0; y < layout.height; ++y) {
                png_bytep row = nullptr;  // a row without pixels in this pass is skipped
                if (PNG_ROW_IN_INTERLACE_PASS(y, pass)) {
                    if (picture.rows[y].empty()) picture.rows[y].resize(layout.row_bytes);
                    row = picture.rows[y].data();
                }
                png_read_row(read.png, row, nullptr);
            }
        }
    }
    read.cut_short = "before its IEND chunk";
    png_read_end(read.png, nullptr);
    return true;
}

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string read_png(const std::string& path, TexturePicture& picture) {
    uint64_t file_size = 0;
    if (std::string error = check_file(path, file_size); !error.empty()) return error;
    std::unique_ptr<std::FILE, CloseFile> file(open_file(path, "rb"));
    if (!file) return cannot_read(path, std::strerror(errno));

    PngRead read;
    read.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &read, on_png_error, on_png_warning,
                                        nullptr, png_bounded_malloc, png_bounded_free);
    if (read.png != nullptr) read.info = png_create_info_struct(read.png);
    if (read.info == nullptr) return cannot_read(path, "out of memory");
    PngLayout layout;
    if (!png_read_header(read, file.get(), layout)) return cannot_read(path, read.message);
    if (layout.width > max_side || layout.height > max_side)
        return too_large(path, layout.width, layout.height);
    // Deflate packs at most 1032 bytes into one, so a file this small cannot
    // hold this many pixels.
    uint64_t least_bytes = (uint64_t{layout.width} * layout.height * layout.file_bits + 7) / 8;
    if (least_bytes > 1032 * file_size)
        return cannot_read(path, "its " + std::to_string(file_size) + " bytes cannot hold " +
                                     std::to_string(layout.width) + " x " +
                                     std::to_string(layout.height) + " pixels");
    if (!png_set_layout(read, layout))
        return cannot_read(path, read.message[0] ? read.message : "unsupported pixel layout");

    picture.width = static_cast<int>(layout.width);
    picture.height = static_cast<int>(layout.height);
    picture.channels = layout.channels;
    picture.type = layout.depth == 16 ? TexturePicture::u16 : TexturePicture::u8;
    picture.rows.clear();
    // The curve of the file's own gamma, or the sRGB curve of its depth,
    // which every sRGB file of that depth shares.
    if (layout.gamma > 0.0) {
        std::vector<float>& curve = picture.curve;
        curve.assign(layout.depth == 16 ? 65536 : 256, 0.0f);
        double top = static_cast<double>(curve.size() - 1);
        for (size_t i = 0; i < curve.size(); ++i)
            curve[i] = power(static_cast<double>(i) / top, 1.0 / layout.gamma);
    } else {
        picture.curve = srgb_curve(layout.depth);
    }
    if (!png_read_pixels(read, layout, picture)) return cannot_read(path, read.message);
    return "";
}

}  // namespace render
