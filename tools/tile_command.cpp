/*
 * Reads one tile of a tiled image through the loader's image reader and writes it to a file,
 * either as the bytes stored for it or decoded and encoded as PNG with libpng. run parses ADDRESS
 * LEVEL X Y and -o, opens the reader, and refuses an image whose levels the viewer would refuse.
 * It then reads the tile through read_mesh_healing, with pause_before_again as the wait between
 * attempts. write_output goes through an OutputFile, so the target path changes only on commit.
 * encode_png reorders each pixel's bytes into libpng's RGB rows.
 */
#include "loader/mesh_retry.h"
#include "platform/base/last_error.h"
#include "platform/base/output_file.h"
#include "tools/cli.h"
#include "tools/command.h"
#include "tools/viewer_session.h"

#include <chrono>
#include <csetjmp>
#include <png.h>
#include <string>
#include <thread>
#include <vector>

namespace krb {

namespace {

constexpr char kName[] = "tile";
constexpr OptionSpec kOptions[] = { { "-o", true }, { "--output", true }, { "--raw", false } };
// The longest raw tile file accepted.
constexpr std::uint32_t kMaxRawBytes = 64u << 20;

// libpng write callback: the io pointer is the OutputFile given to png_set_write_fn. A failed
// write raises png_error, which reaches quiet_error and longjmps back to the setjmp in encode_png.
void write_to_output(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<platform::base::OutputFile*>(png_get_io_ptr(png));
    if (!out->write(data, size)) png_error(png, "write failed");
}

// libpng needs a flush callback, but no bytes need flushing per row here; write_output puts the
// file in place with commit.
void flush_nothing(png_structp)
{ }

// libpng's own handlers print on standard error; the caller reports the failure itself.
[[noreturn]] void quiet_error(png_structp png, png_const_charp)
{
    // Jumps back to encode_png's setjmp with value 1; the error message is dropped.
    png_longjmp(png, 1);
}

void quiet_warning(png_structp, png_const_charp)
{ }

// Encodes 24-bit rows (blue, green, red; `stride` bytes apart) as an RGB PNG into `out`. False
// when libpng gives up (a failed write included).
bool encode_png(platform::base::OutputFile& out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::vector<std::uint8_t> const& bits, std::vector<std::uint8_t>& row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports errors by longjmp: nothing with a destructor lives in this frame.
    if (setjmp(png_jmpbuf(png))) {
        // Reached on any libpng error after the setjmp, including a failed write from
        // write_to_output. Both structs are freed before returning.
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, write_to_output, flush_nothing);
    // Eight bits per channel and three channels: each row libpng takes is width*3 bytes, the size
    // of the `row` buffer that write_output allocates.
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Source rows start `stride` bytes apart, and only the first width*3 bytes of each are
        // read, so any padding after them is skipped.
        std::uint8_t const* source = bits.data() + std::size_t(y) * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            // Source pixels come blue, green, red, so the first and third bytes trade places:
            // stored bytes 10, 20, 30 become the PNG pixel 30, 20, 10.
            row[x * 3] = source[x * 3 + 2];
            row[x * 3 + 1] = source[x * 3 + 1];
            row[x * 3 + 2] = source[x * 3];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Writes `bytes` (or, with `png_width` > 0, the 24-bit rows in `bytes` as a PNG) to `path`
// through an output file: the path changes only when everything was written. An error text,
// or empty on success.
std::string write_output(std::string const& path, std::vector<std::uint8_t> const& bytes, std::size_t size,
    std::uint32_t png_width = 0, std::uint32_t png_height = 0, std::uint32_t stride = 0)
{
    std::string error;
    auto out = platform::base::OutputFile::begin(path, error);
    if (!out) return error;
    // A width above zero selects PNG output. Otherwise only the first `size` bytes are copied,
    // which for --raw is less than the buffer holds.
    if (png_width > 0) {
        std::vector<std::uint8_t> row(std::size_t(png_width) * 3);
        // If the output file reports its own failure, this text is not returned; the code goes on
        // to commit, whose error text is then the one reported.
        if (!encode_png(*out, png_width, png_height, stride, bytes, row) && !out->failed())
            return "cannot encode the tile as PNG";
    } else {
        out->write(bytes.data(), size);
    }
    if (!out->commit(error)) return error;
    return {};
}

// A pause between two reads of a tile.
bool pause_before_again(std::chrono::milliseconds span)
{
    // Blocks the calling thread for the whole span, then returns true for every span.
    std::this_thread::sleep_for(span);
    return true;
}

// The line for a tile that could not be read: what the server did, when the loader tells
// (an HTTP status, a reset, an answer cut short), else the loader's result.
std::string unread_tile_text(std::string const& where, krbkalod::Result result)
{
    // A tile the server does not have skips the last-error text and gets the loader's result.
    // Other results use the transfer's answer when transfer_answer_text can describe it.
    if (result != krbkalod::kNotFound)
        if (auto const why = transfer_answer_text(platform::base::get_last_error()); !why.empty())
            return "cannot read " + where + ": " + why;
    return with_result("cannot read " + where, result);
}

int run(std::span<char const* const> args)
{
    auto parsed = parse_arguments(kName, args, kOptions);
    if (!parsed) return kExitUsage;
    if (parsed->help) return print_usage(kName);
    if (parsed->positional.size() != 4) return usage_error(kName, "expected ADDRESS LEVEL X Y");
    auto output = parsed->value("-o");
    if (!output) output = parsed->value("--output");
    if (!output || output->empty()) return usage_error(kName, "expected -o FILE");
    auto const level = parse_number(parsed->positional[1]);
    auto const x = parse_number(parsed->positional[2]);
    auto const y = parse_number(parsed->positional[3]);
    if (!level || !x || !y) return usage_error(kName, "LEVEL, X and Y must be numbers");

    std::string const address = absolute_location(parsed->positional[0]);
    std::string const path(*output);
    // The raw pointer from create_instance is taken into a Ref at once, before the result is
    // checked.
    krbkalod::ImageReader* made = nullptr;
    krbkalod::Result result = krbkalod::ImageReader::create_instance(made);
    Ref<krbkalod::ImageReader> holder(made);
    if (result != krbkalod::kOk)
        return fail(kName, with_result("cannot create a reader", result), kExitFailure);
    if ((result = holder->open(address.c_str())) != krbkalod::kOk) {
        // The last error is read right after open, before the diagnostic calls below run. The
        // diagnoses go in turn: a damaged container when nothing was found, the viewer's refusal
        // of a bad header, the system error's text, and finally the reader's bare result.
        std::uint32_t const why = platform::base::get_last_error();
        if (auto const damaged = damaged_container(address);
            !damaged.empty() && result == krbkalod::kNotFound)
            return fail(kName, damaged, kExitFailure);
        // The reader does not say what it found wrong with a header; the viewer does.
        if (result == krbkalod::kBadHeader)
            if (auto const refused = refused_header_of(std::string(parsed->positional[0])); !refused.empty())
                return fail(kName, refused, kExitFailure);
        if (auto const text = open_failure_text(why); !text.empty())
            return fail(kName, "cannot open " + address + ": " + text, kExitFailure);
        return fail(kName, with_result("cannot open " + address, result), kExitFailure);
    }
    Ref<krbkalod::MeshReader> meshes;
    if ((result = holder->create_mesh_reader(meshes.out())) != krbkalod::kOk)
        return fail(kName, with_result("cannot read tiles of " + address, result), kExitFailure);
    krbkalod::MeshInfo info {};
    if ((result = holder->get_mesh_info(&info)) != krbkalod::kOk)
        return fail(kName, with_result("cannot read " + address, result), kExitFailure);
    // A level without pixels, or that its tiles do not cover, is refused as the viewer refuses it.
    std::uint32_t count = 0;
    // The check runs only when the level count can be read. A level whose info cannot be read ends
    // the check without refusing anything.
    if (holder->get_level_count(&count) == krbkalod::kOk)
        for (std::uint32_t n = 0; n < count; ++n) {
            krbkalod::LevelInfo l {};
            if (holder->get_level_info(n, &l) != krbkalod::kOk) break;
            // Widened to 64 bits so the product cannot overflow. Example: 3 columns of 256-pixel
            // tiles cover 768 pixels, so a level 800 wide is refused.
            if (l.width == 0 || l.height == 0 || std::uint64_t { l.columns } * info.mesh_width < l.width
                || std::uint64_t { l.rows } * info.mesh_height < l.height) {
                if (auto const refused = refused_header_of(std::string(parsed->positional[0]));
                    !refused.empty())
                    return fail(kName, refused, kExitFailure);
                // When the viewer gives no refusal text, the check stops and the tile is read
                // anyway.
                break;
            }
        }
    std::string const where = "tile " + std::to_string(*level) + " " + std::to_string(*x) + " "
        + std::to_string(*y) + " of " + address;

    if (parsed->has("--raw")) {
        // Starts at three times the decoded tile size, at least 64 KiB and at most kMaxRawBytes. A
        // tile of 196608 decoded bytes starts at 589824.
        std::uint32_t capacity
            = std::min<std::uint64_t>(std::max<std::uint64_t>(info.mesh_bytes * 3ull, 65536), kMaxRawBytes);
        std::vector<std::uint8_t> bytes;
        std::uint32_t size = 0;
        // While the reader answers kBufferTooSmall, the capacity grows fourfold until the cap has
        // been tried: 589824, then 2359296, 9437184, 37748736, and finally 67108864.
        for (;;) {
            bytes.resize(capacity);
            size = capacity;
            result = krbkalod::read_mesh_healing(
                [&] {
                    // Reset before every attempt, retries included, so a value left by an earlier
                    // attempt does not shrink the space offered.
                    size = capacity;
                    return meshes->read_mesh_data(*level, *x, *y, bytes.data(), &size);
                },
                pause_before_again);
            if (result != krbkalod::kBufferTooSmall || capacity >= kMaxRawBytes) break;
            capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity * 4ull, kMaxRawBytes));
        }
        // Any result but kOk ends the command here, including kBufferTooSmall at the cap.
        if (result != krbkalod::kOk) return fail(kName, unread_tile_text(where, result), kExitFailure);
        if (auto const error = write_output(path, bytes, size); !error.empty())
            return fail(kName, error, kExitFailure);
        return kExitOk;
    }

    std::vector<std::uint8_t> bits(info.mesh_bytes);
    result = krbkalod::read_mesh_healing(
        [&] { return meshes->read_mesh(*level, *x, *y, bits.data()); }, pause_before_again);
    if (result != krbkalod::kOk) return fail(kName, unread_tile_text(where, result), kExitFailure);
    std::string const error
        = write_output(path, bits, bits.size(), info.mesh_width, info.mesh_height, info.row_bytes);
    if (!error.empty()) return fail(kName, error, kExitFailure);
    return kExitOk;
}

} // namespace

// The command entry the dispatcher in main finds by name; its run receives only the arguments
// after the command name.
extern Command const kTileCommand = {
    kName,
    "write one tile of a tiled image as a PNG file (or its stored bytes)",
    "usage: krb tile ADDRESS LEVEL X Y -o FILE [--raw]\n\n"
    "Reads the tile in column X, row Y of LEVEL (0 is the coarsest) of the tiled image at\n"
    "ADDRESS and writes it decoded as a PNG file, or with --raw as the tile file's stored\n"
    "bytes. Numbers may be given in hexadecimal with 0x.\n"
    "\nA tile that fails in a way that may pass (it does not decode, a 5xx answer, a reset\n"
    "connection, an answer cut short) is read again after pauses of 0.25, 0.5 and 1 s, then\n"
    "once more at once; one the server does not have (404 and the other 4xx answers but 408\n"
    "and 429) is asked once. A tile that still cannot be read ends krb with status 1 and what\n"
    "the server did (\"the server answered HTTP status 503\") or the loader's result.\n"
    "\nA slow or stalled server: a request that gets no answer for 30 s (the loader session's\n"
    "receive time-out), or whose answer then brings nothing for that long (10 s for the\n"
    "header's), or less than 64 bytes a second over that span, fails as timed out (result\n"
    "8), and krb ends with a message and status 1. That rule bounds every transfer; there is\n"
    "no --timeout.\n",
    run,
};

} // namespace krb
