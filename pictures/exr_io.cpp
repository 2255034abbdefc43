// EXR files, through OpenEXR: pictures written, textures read.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <openexr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include <half.h>

#include "image_io_common.h"

#include "system.h"

namespace render {

using namespace image_io_detail;

namespace {

// OpenEXR's output through a C stream. A failed write is kept, since
// OpenEXR drops errors that happen while it closes a file.
class FileOStream : public Imf::OStream {
public:
    explicit FileOStream(std::FILE* file) : Imf::OStream("output"), file_(file) {}

    void write(const char c[], int n) override {
        if (std::fwrite(c, 1, static_cast<size_t>(n), file_) != static_cast<size_t>(n)) fail();
    }
    uint64_t tellp() override {
        off_t at = ftello(file_);
        if (at < 0) fail();
        return static_cast<uint64_t>(at);
    }
    void seekp(uint64_t pos) override {
        if (fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) fail();
    }
    const std::string& error() const { return error_; }

private:
    [[noreturn]] void fail() {
        if (error_.empty()) error_ = std::strerror(errno);
        throw Iex::IoExc(error_);
    }
    std::FILE* file_;
    std::string error_;
};

struct ExrChannel {
    const char* name;
    Imf::PixelType type;
    const char* base;
    size_t x_stride;
};

std::string write_exr_channels(std::FILE* file, int width, int height,
                               std::initializer_list<ExrChannel> channels) {
    FileOStream stream(file);
    try {
        Imf::Header header(width, height);
        header.compression() = Imf::ZIP_COMPRESSION;  // lossless
        Imf::FrameBuffer frame;
        for (const ExrChannel& c : channels) {
            header.channels().insert(c.name, Imf::Channel(c.type));
            frame.insert(c.name, Imf::Slice(c.type, const_cast<char*>(c.base), c.x_stride,
                                            c.x_stride * width));
        }
        Imf::OutputFile out(stream, header);
        out.setFrameBuffer(frame);
        out.writePixels(height);
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (const std::exception& e) {
        return stream.error().empty() ? e.what() : stream.error();
    }
    return stream.error();
}

}  // namespace

std::string write_exr(std::FILE* file, const Picture& picture) {
    const char* base = reinterpret_cast<const char*>(picture.pixels.data());
    return write_exr_channels(file, picture.width, picture.height,
                              {{"R", Imf::FLOAT, base, sizeof(Color)},
                               {"G", Imf::FLOAT, base + sizeof(float), sizeof(Color)},
                               {"B", Imf::FLOAT, base + 2 * sizeof(float), sizeof(Color)},
                               {"A", Imf::FLOAT, base + 3 * sizeof(float), sizeof(Color)}});
}

std::string write_id_exr(std::FILE* file, int width, int height, const std::vector<uint32_t>& ids) {
    return write_exr_channels(
        file, width, height,
        {{"id", Imf::UINT, reinterpret_cast<const char*>(ids.data()), sizeof(uint32_t)}});
}

// Reading. Files come from anywhere: every size is checked, in 64 bits,
// before it sizes a buffer.
namespace {

// --- EXR, through OpenEXR's core library, which checks a header without
// trusting its sizes.

struct ExrRead {
    exr_context_t context = nullptr;
    exr_result_t code = EXR_ERR_SUCCESS;  // of the last report
    char message[200] = "";
    ~ExrRead() {
        if (context != nullptr) exr_finish(&context);
    }
    // The library's report of a failure, else its text for the code.
    std::string reason(exr_result_t result) const {
        return code == result && message[0] != '\0' ? message
                                                    : exr_get_default_error_message(result);
    }
};

void on_exr_error(exr_const_context_t context, exr_result_t code, const char* text) {
    void* user = nullptr;
    if (exr_get_user_data(context, &user) == EXR_ERR_SUCCESS && user != nullptr) {
        auto* read = static_cast<ExrRead*>(user);
        read->code = code;
        std::snprintf(read->message, sizeof read->message, "%s", text);
    }
}

// Where each channel read goes in a Color; -1 for a channel not read.
struct ExrChannels {
    bool grey = false;  // Y goes to R, then to G and B
    int slot(const char* name) const {
        if (grey) return std::strcmp(name, "Y") == 0 ? 0 : std::strcmp(name, "A") == 0 ? 3 : -1;
        for (auto [channel, slot] : {std::pair{"R", 0}, {"G", 1}, {"B", 2}, {"A", 3}})
            if (std::strcmp(name, channel) == 0) return slot;
        return -1;
    }
};

// Keeps the file's own text (a channel name) on one line.
std::string printable(const char* text, size_t length) {
    std::string s(text, std::min<size_t>(length, 64));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return length > 64 ? s + "..." : s;
}

std::string choose_channels(const std::string& path, const exr_attr_chlist_t& list,
                            ExrChannels& channels) {
    bool has[5] = {};  // R, G, B, A, Y
    bool chroma = false;
    const char* names[] = {"R", "G", "B", "A", "Y"};
    for (int i = 0; i < list.num_channels; ++i) {
        const exr_attr_chlist_entry_t& entry = list.entries[i];
        for (int k = 0; k < 5; ++k) {
            if (std::strcmp(entry.name.str, names[k]) != 0) continue;
            if (entry.x_sampling != 1 || entry.y_sampling != 1)
                return path + " has a subsampled " + names[k] + " channel, which is not read";
            has[k] = true;
        }
        chroma |= std::strcmp(entry.name.str, "RY") == 0 || std::strcmp(entry.name.str, "BY") == 0;
    }
    if (has[0] && has[1] && has[2]) return "";
    if (has[4] && !chroma) {
        channels.grey = true;
        return "";
    }
    std::string found;
    for (int i = 0; i < list.num_channels && i < 8; ++i)
        found += (i > 0 ? ", " : "") + printable(list.entries[i].name.str,
                                                 static_cast<size_t>(list.entries[i].name.length));
    if (list.num_channels > 8) found += " and " + std::to_string(list.num_channels - 8) + " more";
    if (found.empty()) found = "none";
    return path + " has no R, G and B channels and no lone Y channel; its channels are " + found;
}

// The most bytes of pixels that one byte of a chunk can unpack to, for each
// compression; 0 for one not known.
uint64_t most_unpacked_per_byte(uint8_t compression) {
    switch (compression) {
    case EXR_COMPRESSION_NONE:
        return 1;
    case EXR_COMPRESSION_RLE:
        return 64;  // a run of at most 128 bytes in 2
    case EXR_COMPRESSION_ZIPS:
    case EXR_COMPRESSION_ZIP:
        return 1032;  // deflate's most
    case EXR_COMPRESSION_PIZ:
        // Huffman codes of at least one bit, a run of at most 255 more 16-bit
        // values in a code and 8 bits: under 454.
        return 512;
    case EXR_COMPRESSION_PXR24:
        return 1376;  // deflate's most, of floats kept in 3 bytes of their 4
    case EXR_COMPRESSION_B44:
    case EXR_COMPRESSION_B44A:
        return 11;  // a flat 4 x 4 block of halves, 32 bytes, in 3
    case EXR_COMPRESSION_DWAA:
    case EXR_COMPRESSION_DWAB:
        // Its largest step is a run of 128 bytes in 2, deflated: 66048.
        return uint64_t{1} << 17;
    default:
        return 0;
    }
}

// The most pixels one chunk may hold: as many as the largest block of
// scanlines a file can have (256 lines) at the widest. A tile larger than
// that is refused, since its planes are made before any of it is read.
constexpr int64_t max_chunk_pixels = int64_t{max_side} * 256;

// Whether a chunk's pixels can come from the data it holds, before anything
// is made for them.
std::string check_chunk(const std::string& path, const exr_chunk_info_t& chunk,
                        uint64_t file_size) {
    static const char* const names[] = {"uncompressed", "RLE", "ZIPS", "ZIP",  "PIZ",
                                        "PXR24",        "B44", "B44A", "DWAA", "DWAB"};
    std::string pixels =
        std::to_string(chunk.width) + " x " + std::to_string(chunk.height) + " pixels";
    if (chunk.packed_size > file_size)
        return cannot_read(path,
                           "a chunk of " + pixels + " claims " + std::to_string(chunk.packed_size) +
                               " bytes of data, more than the file's " + std::to_string(file_size));
    // The packed size is within the file's, so this stays far inside 64 bits.
    uint64_t ratio = most_unpacked_per_byte(chunk.compression);
    if (chunk.compression == EXR_COMPRESSION_NONE ? chunk.unpacked_size != chunk.packed_size
                                                  : chunk.unpacked_size > ratio * chunk.packed_size)
        return cannot_read(path, "a chunk of " + pixels + " claims " +
                                     std::to_string(chunk.unpacked_size) + " bytes from " +
                                     std::to_string(chunk.packed_size) + " bytes of " +
                                     (ratio > 0 ? names[chunk.compression] : "unknown") + " data");
    if (int64_t{chunk.width} * chunk.height > max_chunk_pixels)
        return cannot_read(path, "a tile of " + pixels + " is larger than " +
                                     std::to_string(max_chunk_pixels) + " pixels");
    return "";
}

// What the header says to read from the file's first part: its layout, and
// where each channel read goes.
struct ExrLayout {
    exr_storage_t storage{};
    exr_attr_box2i_t window{};
    int64_t width = 0, height = 0;
    uint32_t tile_w = 0, tile_h = 0;  // of a tiled file
    int64_t step = 0;                 // rows per chunk
    ExrChannels channels;
    // For each slot of a Color: its place among a pixel's samples (grey
    // first, then alpha), and its plane among those decoded; -1 if not read.
    int sample_of[4] = {-1, -1, -1, -1};
    int plane_of[4] = {-1, -1, -1, -1};
    int planes_read = 0;
    bool halves = true;  // every channel read is a half: the picture's are
};

// The header pass: the part's storage, window, chunks and channels, checked
// against the file's size and the bounds before anything is made for them.
std::string read_exr_layout(const std::string& path, const ExrRead& read, uint64_t file_size,
                            ExrLayout& layout) {
    exr_const_context_t context = read.context;
    auto failed = [&](exr_result_t r) { return cannot_read(path, read.reason(r)); };
    const exr_attr_chlist_t* list = nullptr;
    int32_t chunks = 0;
    exr_attr_box2i_t& window = layout.window;
    for (exr_result_t r : {exr_get_storage(context, 0, &layout.storage),
                           exr_get_data_window(context, 0, &window),
                           exr_get_channels(context, 0, &list),
                           exr_get_chunk_count(context, 0, &chunks)})
        if (r != EXR_ERR_SUCCESS) return failed(r);
    if (layout.storage != EXR_STORAGE_SCANLINE && layout.storage != EXR_STORAGE_TILED)
        return cannot_read(path, "deep images are not read");
    if (window.max.x < window.min.x || window.max.y < window.min.y)
        return cannot_read(path, "its data window's max (" + std::to_string(window.max.x) + ", " +
                                     std::to_string(window.max.y) + ") is below its min (" +
                                     std::to_string(window.min.x) + ", " +
                                     std::to_string(window.min.y) + ")");
    layout.width = int64_t{window.max.x} - window.min.x + 1;
    layout.height = int64_t{window.max.y} - window.min.y + 1;
    if (layout.width > max_side || layout.height > max_side)
        return too_large(path, layout.width, layout.height);
    // The file holds an offset of 8 bytes for each chunk.
    if (chunks < 1 || uint64_t(chunks) * 8 > file_size)
        return cannot_read(path, "its " + std::to_string(file_size) + " bytes cannot hold " +
                                     std::to_string(chunks) + " chunks");
    if (std::string error = choose_channels(path, *list, layout.channels); !error.empty())
        return error;

    if (layout.storage == EXR_STORAGE_TILED) {
        exr_tile_level_mode_t levels;
        exr_tile_round_mode_t round;
        if (exr_result_t r = exr_get_tile_descriptor(context, 0, &layout.tile_w, &layout.tile_h,
                                                     &levels, &round))
            return failed(r);
        if (layout.tile_w == 0 || layout.tile_h == 0)
            return cannot_read(path, "its tiles have no size");
        layout.step = std::min<int64_t>(layout.tile_h, layout.height);
    } else {
        int32_t lines = 0;
        if (exr_result_t r = exr_get_scanlines_per_chunk(context, 0, &lines)) return failed(r);
        if (lines < 1) return cannot_read(path, "its chunks hold no lines");
        layout.step = lines;
    }

    // Each channel read keeps its place in a Color (grey first, then alpha),
    // as halves when all of them are halves, else as floats; and is decoded
    // into a plane of its own, in the file's order of the channels.
    for (int i = 0; i < list->num_channels; ++i)
        if (int slot = layout.channels.slot(list->entries[i].name.str); slot >= 0) {
            layout.sample_of[slot] = slot;
            layout.halves &= list->entries[i].pixel_type == EXR_PIXEL_HALF;
            if (layout.plane_of[slot] < 0) layout.plane_of[slot] = layout.planes_read++;
        }
    if (layout.channels.grey && layout.sample_of[3] >= 0) layout.sample_of[3] = 1;
    return "";
}

// The chunks' decoding, freed however reading ends. Each channel read is
// decoded into a plane of floats of its own, then laid into the picture: the
// library's shortcuts for interleaved output assume the channels' own order
// in memory, which the picture does not have. Every other channel is decoded
// too, all into one plane that is thrown away, since a channel left out can
// crash its decoder. The planes hold only the channels the file has, and grow
// to the largest chunk; what the decoder writes needs no clearing first.
struct ExrChunks {
    ExrChunks(const std::string& path, const ExrRead& read, uint64_t file_size,
              const ExrLayout& layout, TexturePicture& picture)
        : path(path), read(read), file_size(file_size), layout(layout), picture(picture) {}
    ExrChunks(const ExrChunks&) = delete;
    ExrChunks& operator=(const ExrChunks&) = delete;
    ~ExrChunks() {
        if (started) exr_decoding_destroy(read.context, &pipeline);
    }
    std::string failed(exr_result_t r) const { return cannot_read(path, read.reason(r)); }

    const std::string& path;
    const ExrRead& read;
    uint64_t file_size;
    const ExrLayout& layout;
    TexturePicture& picture;
    exr_decode_pipeline_t pipeline{};  // as EXR_DECODE_PIPELINE_INITIALIZER: all zero
    bool started = false;
    std::vector<float> planes;
};

// The decoded planes of a chunk of WIDTH x HEIGHT pixels laid into the
// picture's rows from (X0, Y0).
void lay_chunk(ExrChunks& chunks, int32_t width, int32_t height, int64_t x0, int64_t y0) {
    const ExrLayout& layout = chunks.layout;
    TexturePicture& picture = chunks.picture;
    const size_t element = layout.halves ? 2 : sizeof(float), pixel_bytes = picture.pixel_bytes();
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    grow_rows(picture, y0 + height);
    for (int32_t y = 0; y < height; ++y) {
        unsigned char* out = picture.rows[static_cast<size_t>(y0 + y)].data() + x0 * pixel_bytes;
        for (int32_t x = 0; x < width; ++x, out += pixel_bytes) {
            size_t i = static_cast<size_t>(y) * width + x;
            for (int slot = 0; slot < 4; ++slot) {
                if (layout.plane_of[slot] < 0) continue;
                float value = chunks.planes[layout.plane_of[slot] * plane + i];
                unsigned char* sample = out + layout.sample_of[slot] * element;
                if (layout.halves) {
                    // Exact, NaNs too: the float was made from a half.
                    uint16_t half = imath_float_to_half(value);
                    std::memcpy(sample, &half, sizeof half);
                } else {
                    std::memcpy(sample, &value, sizeof value);
                }
            }
        }
    }
}

// One chunk, whose pixels start at (X0, Y0) of the data window: checked,
// decoded and laid into the picture.
std::string read_chunk(ExrChunks& chunks, const exr_chunk_info_t& chunk, int64_t x0, int64_t y0) {
    const ExrLayout& layout = chunks.layout;
    const std::string& path = chunks.path;
    exr_const_context_t context = chunks.read.context;
    if (x0 < 0 || y0 < 0 || chunk.width < 0 || chunk.height < 0 ||
        x0 + chunk.width > layout.width || y0 + chunk.height > layout.height)
        return cannot_read(path, "a chunk lies outside the data window");
    if (std::string error = check_chunk(path, chunk, chunks.file_size); !error.empty())
        return error;
    exr_decode_pipeline_t& pipeline = chunks.pipeline;
    exr_result_t r = chunks.started ? exr_decoding_update(context, 0, &chunk, &pipeline)
                                    : exr_decoding_initialize(context, 0, &chunk, &pipeline);
    if (r != EXR_ERR_SUCCESS) return chunks.failed(r);
    chunks.started = true;
    size_t plane = static_cast<size_t>(chunk.width) * static_cast<size_t>(chunk.height);
    size_t discarded = 0;  // the size of the plane thrown away
    for (int16_t c = 0; c < pipeline.channel_count; ++c) {
        const exr_coding_channel_info_t& channel = pipeline.channels[c];
        int slot = layout.channels.slot(channel.channel_name);
        bool fits = slot >= 0 ? channel.width == chunk.width && channel.height == chunk.height
                              : channel.width >= 0 && channel.height >= 0 &&
                                    channel.width <= chunk.width && channel.height <= chunk.height;
        if (!fits) return cannot_read(path, "a chunk does not match its channels");
        if (slot < 0)
            discarded = std::max(discarded, static_cast<size_t>(channel.width) *
                                                static_cast<size_t>(channel.height));
    }
    size_t need = layout.planes_read * plane + discarded;
    if (chunks.planes.size() < need) chunks.planes.resize(need);
    for (int16_t c = 0; c < pipeline.channel_count; ++c) {
        exr_coding_channel_info_t& channel = pipeline.channels[c];
        int slot = layout.channels.slot(channel.channel_name);
        size_t at = (slot >= 0 ? layout.plane_of[slot] : layout.planes_read) * plane;
        channel.decode_to_ptr = reinterpret_cast<uint8_t*>(chunks.planes.data() + at);
        channel.user_pixel_stride = sizeof(float);
        channel.user_line_stride = static_cast<int32_t>(sizeof(float) * channel.width);
        channel.user_bytes_per_element = sizeof(float);
        channel.user_data_type = EXR_PIXEL_FLOAT;
    }
    if ((r = exr_decoding_choose_default_routines(context, 0, &pipeline)) ||
        (r = exr_decoding_run(context, 0, &pipeline)))
        return chunks.failed(r);
    lay_chunk(chunks, chunk.width, chunk.height, x0, y0);
    return "";
}

}  // namespace

std::string read_exr(const std::string& path, TexturePicture& picture) {
    uint64_t file_size = 0;
    if (std::string error = check_file(path, file_size); !error.empty()) return error;

    ExrRead read;
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = on_exr_error;
    init.user_data = &read;
    if (exr_result_t r = exr_start_read(&read.context, path.c_str(), &init); r != EXR_ERR_SUCCESS)
        return cannot_read(path, read.reason(r));
    read.code = EXR_ERR_SUCCESS;  // what the header's reading warned of is past

    ExrLayout layout;
    if (std::string error = read_exr_layout(path, read, file_size, layout); !error.empty())
        return error;
    picture.width = static_cast<int>(layout.width);
    picture.height = static_cast<int>(layout.height);
    picture.channels = (layout.channels.grey ? 1 : 3) + (layout.sample_of[3] >= 0 ? 1 : 0);
    picture.type = layout.halves ? TexturePicture::f16 : TexturePicture::f32;
    picture.rows.clear();

    // The chunks, row by row of them: each tile of a row of tiles, or one
    // block of scanlines.
    ExrChunks chunks(path, read, file_size, layout, picture);
    std::string error;
    exr_chunk_info_t chunk;
    for (int64_t row = 0; row < layout.height && error.empty(); row += layout.step) {
        if (layout.storage == EXR_STORAGE_TILED) {
            int64_t ty = row / layout.tile_h;
            for (int64_t tx = 0; tx * layout.tile_w < layout.width && error.empty(); ++tx) {
                exr_result_t r = exr_read_tile_chunk_info(read.context, 0, static_cast<int>(tx),
                                                          static_cast<int>(ty), 0, 0, &chunk);
                error = r ? chunks.failed(r)
                          : read_chunk(chunks, chunk, tx * layout.tile_w, ty * layout.tile_h);
            }
        } else {
            exr_result_t r = exr_read_scanline_chunk_info(
                read.context, 0, static_cast<int>(layout.window.min.y + row), &chunk);
            error = r ? chunks.failed(r)
                      : read_chunk(chunks, chunk, 0, int64_t{chunk.start_y} - layout.window.min.y);
        }
    }
    if (!error.empty()) return error;
    grow_rows(picture, layout.height);  // every row, even where chunks were short
    return "";
}

}  // namespace render
