/*
 * Parses a printer command stream and turns the result into reports and pictures. decode and check
 * share readCommand, which tries one command at an offset and finds it whole, cut short by the end
 * of the stream, or unknown. decode records faults and resumes at the next whole command, while
 * check returns the first fault. The text reports and render work on the Decoded result, and
 * writePng stores a rendered page through libpng. A raster command's data is a view into the
 * input, so the stream must outlive the commands.
 */
#include "tools/stream_decoder.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace veltra::stream {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kGs = 0x1D;
constexpr std::uint8_t kSettingPrefix = 0x1A;
constexpr std::uint8_t kInitializeCode = 0x40;  // 1B 40
constexpr std::uint8_t kFeedCode = 0x4A;        // 1B 4A n
constexpr std::array<std::uint8_t, 4> kRasterMarker{0x1D, 0x76, 0x30, 0x00};
constexpr std::array<std::uint8_t, 4> kCut{0x1D, 0x56, 0x42, 0x00};
constexpr std::size_t kRasterHeaderBytes = 8;  // marker, xL xH, yL yH
// The fill plus 1B 40: 600 + 2 = 602 bytes.
constexpr std::size_t kCancelBytes = kCancelFillBytes + 2;
// The longest command apart from a raster block's data and the cancel fill.
constexpr std::size_t kLongestCommandHead = kRasterHeaderBytes;
// A difference report lists the problems this close to the differing byte.
constexpr std::size_t kNearbyProblemBytes = 64;

// A row of kSettings is what makes a code known: settingName searches the table, and readSetting
// rejects a code it has no name for.
struct SettingEntry {
  std::uint8_t code;
  const char* name;
};

// In the order the printer receives them at every page start.
constexpr std::array<SettingEntry, 8> kSettings{{
    {0x34, "print pressure"},
    {0x36, "print heating"},
    {0x35, "print density"},
    {0x33, "print speed"},
    {0x39, "margin density"},
    {0x3A, "margin length"},
    {0x37, "left offset"},
    {0x3B, "top offset"},
}};

// Formats in two passes, the first to measure and the second to write. The first vsnprintf uses up
// its argument list, so the second needs the copy taken before it.
[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...) {
  std::va_list args;
  va_start(args, pattern);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string text(length > 0 ? std::size_t(length) : 0, '\0');
  // The extra byte is the terminator, which lands on the string's own closing null.
  std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  return text;
}

std::string hexBytes(Bytes bytes, std::size_t limit = 8) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    text += format("%s%02X", i == 0 ? "" : " ", bytes[i]);
  }
  if (bytes.size() > limit) text += " ...";
  return text;
}

// What reading one command at an offset came to.
enum class Fit { Whole, CutShort, Unknown };

// The command counts only when fit is Whole; otherwise why holds the text that becomes a Problem.
struct Attempt {
  Fit fit = Fit::Unknown;
  Command command;
  std::string why;  // for CutShort and Unknown
};

Attempt whole(Command command) { return {Fit::Whole, command, {}}; }
Attempt cutShort(std::string why) { return {Fit::CutShort, {}, std::move(why)}; }
Attempt unknown(std::string why) { return {Fit::Unknown, {}, std::move(why)}; }

// Compares the stream at `at` with a fixed command; a stream that ends
// while still agreeing with it is cut short rather than wrong.
Fit matchFixed(Bytes s, std::size_t at, std::span<const std::uint8_t> fixed) {
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    // Tested before the byte is read: 1D 76 and then the end is CutShort, while 1D 76 31 is
    // Unknown at its third byte.
    if (at + i >= s.size()) return Fit::CutShort;
    if (s[at + i] != fixed[i]) return Fit::Unknown;
  }
  return Fit::Whole;
}

// Gives 0 when the byte at `at` is not 00 or `at` is the end; `at` must not lie past the end.
std::size_t zeroRunLength(Bytes s, std::size_t at) {
  auto end = std::find_if(s.begin() + at, s.end(), [](std::uint8_t b) { return b != 0; });
  return static_cast<std::size_t>(end - (s.begin() + at));
}

Command makeCommand(Op op, std::size_t at, std::size_t length) {
  Command c;
  c.op = op;
  c.offset = at;
  c.length = length;
  return c;
}

// readCommand has already matched the 1B. Each further byte is tested for the end of the stream
// before it is read, so a stream ending in 1B 4A is a feed cut short, not an unknown command.
Attempt readEscCommand(Bytes s, std::size_t at) {
  if (at + 1 >= s.size()) return cutShort("command 1B cut short by the end of the stream");
  if (s[at + 1] == kInitializeCode) return whole(makeCommand(Op::Initialize, at, 2));
  if (s[at + 1] != kFeedCode) return unknown("unknown command " + hexBytes(s.subspan(at, 2)));
  if (at + 2 >= s.size()) return cutShort("feed command cut short by the end of the stream");
  Command c = makeCommand(Op::Feed, at, 3);
  c.value = s[at + 2];
  return whole(c);
}

Attempt readSetting(Bytes s, std::size_t at) {
  if (at + 1 >= s.size()) return cutShort("settings command 1A cut short by the end of the stream");
  const std::uint8_t code = s[at + 1];
  // The code is judged before the value is looked for, so an unknown code in the last two bytes is
  // Unknown rather than CutShort, and decode goes on searching after it.
  if (settingName(code).empty()) return unknown("unknown settings command " + hexBytes(s.subspan(at, 2)));
  if (at + 2 >= s.size()) return cutShort(settingName(code) + " command cut short by the end of the stream");
  Command c = makeCommand(Op::Setting, at, 3);
  c.code = code;
  c.value = s[at + 2];
  return whole(c);
}

Attempt readRasterBlock(Bytes s, std::size_t at) {
  switch (matchFixed(s, at, kRasterMarker)) {
    // Fewer than four bytes may remain, and subspan must not reach past the end.
    case Fit::Unknown: return unknown("unknown command " + hexBytes(s.subspan(at, std::min<std::size_t>(4, s.size() - at))));
    case Fit::CutShort: return cutShort("raster block marker cut short by the end of the stream");
    case Fit::Whole: break;
  }
  if (at + kRasterHeaderBytes > s.size()) return cutShort("raster block size cut short by the end of the stream");
  // The printer reads both sizes as 16 bits, low byte first.
  const int widthBytes = s[at + 4] | (s[at + 5] << 8);
  const int rows = s[at + 6] | (s[at + 7] << 8);
  // Widened before multiplying, since 65535 * 65535 does not fit in an int. The header 1D 76 30 00
  // 30 00 02 00 gives 48 bytes by 2 rows, so 96 data bytes and a command of 104.
  const std::size_t dataBytes = std::size_t(widthBytes) * std::size_t(rows);
  // Cannot wrap, because the header was found to fit above.
  const std::size_t available = s.size() - at - kRasterHeaderBytes;
  if (dataBytes > available) {
    return cutShort(format("raster block %d x %d cut short: it needs %zu data bytes, %zu follow",
                           widthBytes, rows, dataBytes, available));
  }
  // A width or height of 0 still makes a whole command, of 8 bytes and no data.
  Command c = makeCommand(Op::RasterBlock, at, kRasterHeaderBytes + dataBytes);
  c.widthBytes = widthBytes;
  c.rows = rows;
  c.data = s.subspan(at + kRasterHeaderBytes, dataBytes);
  return whole(c);
}

// A second byte of 56 selects the cut. Everything else, a lone 1D at the end included, goes to
// readRasterBlock, which also words the fault for unknown 1D commands.
Attempt readGsCommand(Bytes s, std::size_t at) {
  if (at + 1 < s.size() && s[at + 1] == kCut[1]) {
    switch (matchFixed(s, at, kCut)) {
      case Fit::Whole: return whole(makeCommand(Op::Cut, at, kCut.size()));
      case Fit::CutShort: return cutShort("cut command cut short by the end of the stream");
      case Fit::Unknown: return unknown("unknown command " + hexBytes(s.subspan(at, std::min<std::size_t>(4, s.size() - at))));
    }
  }
  return readRasterBlock(s, at);
}

// A cancel sequence is exactly 600 bytes 00 and then 1B 40; any other run
// of 00 bytes is not something the printer is ever sent.
Attempt readCancelSequence(Bytes s, std::size_t at) {
  const std::size_t run = zeroRunLength(s, at);
  const std::size_t after = at + run;
  // A run of up to 600 that meets the end could still have grown into a cancel sequence; a longer
  // one could not, and falls through to Unknown.
  if (after == s.size() && run <= kCancelFillBytes) {
    return cutShort(format("cancel sequence cut short: %zu of its %zu bytes 00, then the end of the stream",
                           run, kCancelFillBytes));
  }
  const bool resetFollows = after + 1 < s.size() && s[after] == kEsc && s[after + 1] == kInitializeCode;
  // The run must match exactly: 600 bytes 00 and 1B 40 make a command of 602 bytes, but 601 before
  // the same 1B 40 are Unknown, and the message then mentions the reset.
  if (run == kCancelFillBytes && resetFollows) return whole(makeCommand(Op::CancelSequence, at, kCancelBytes));
  if (run == kCancelFillBytes && after + 1 == s.size() && s[after] == kEsc) {
    return cutShort("cancel sequence cut short before its 1B 40");
  }
  return unknown(format("run of %zu bytes 00%s (a cancel sequence is %zu bytes 00, then 1B 40)", run,
                        resetFollows ? " before 1B 40" : "", kCancelFillBytes));
}

// Needs at < s.size(), since the first byte is read unchecked and picks the reader. A Whole result
// is at least two bytes long, so callers that add its length move forward.
Attempt readCommand(Bytes s, std::size_t at) {
  switch (s[at]) {
    case kEsc: return readEscCommand(s, at);
    case kSettingPrefix: return readSetting(s, at);
    case kGs: return readGsCommand(s, at);
    case 0x00: return readCancelSequence(s, at);
    default: return unknown(format("unknown byte %02X", s[at]));
  }
}

// After a fault, the next offset at which a whole command starts. Runs of
// 00 are stepped over in one go, so that a long blank stretch of misread
// raster data costs no more than its length.
std::size_t nextCommandStart(Bytes s, std::size_t from) {
  std::size_t at = from;
  while (at < s.size()) {
    if (s[at] == 0) {
      const std::size_t end = at + zeroRunLength(s, at);
      const bool resetFollows = end + 1 < s.size() && s[end] == kEsc && s[end + 1] == kInitializeCode;
      // Extra zeros in front are left out: after 700 bytes 00 and 1B 40 the scan stops 100 bytes
      // into the run, where readCancelSequence finds exactly 600. After a shorter run it goes on
      // at the 1B, which then reads as an initialize.
      if (end - at >= kCancelFillBytes && resetFollows) return end - kCancelFillBytes;
      at = end;
      continue;
    }
    // A command that is cut short does not stop the scan, so a damaged tail is skipped to the end
    // of the stream.
    if (readCommand(s, at).fit == Fit::Whole) return at;
    ++at;
  }
  return s.size();
}

bool cancelSequenceAt(Bytes s, std::size_t at) {
  // Makes the two reads below valid. They come before the count because they are cheaper and rule
  // out most offsets.
  if (at + kCancelBytes > s.size()) return false;
  if (s[at + kCancelFillBytes] != kEsc || s[at + kCancelFillBytes + 1] != kInitializeCode) return false;
  return zeroRunLength(s.first(at + kCancelFillBytes), at) == kCancelFillBytes;
}

// First cancel sequence starting in [from, to], if any.
std::optional<std::size_t> findCancelSequence(Bytes s, std::size_t from, std::size_t to) {
  // Both bounds apply to the start of the sequence; its fill and reset may run on past `to`.
  for (std::size_t at = from; at <= to && at < s.size();) {
    if (s[at] != 0) {
      ++at;
      continue;
    }
    const std::size_t end = at + zeroRunLength(s, at);
    // The run may have begun before `from`; only its last 600 bytes can
    // be the fill of a cancel sequence.
    if (end >= kCancelFillBytes) {
      const std::size_t start = end - kCancelFillBytes;
      if (start >= from && start <= to && cancelSequenceAt(s, start)) return start;
    }
    // The byte at end is not 00, or the stream is over, so no run is counted twice.
    at = end;
  }
  return std::nullopt;
}

std::string commandName(const Command& c) {
  switch (c.op) {
    case Op::Initialize: return "initialize";
    case Op::Setting: return settingName(c.code) + " setting";
    case Op::Feed: return "feed";
    case Op::RasterBlock: return "raster block";
    case Op::Cut: return "cut";
    case Op::CancelSequence: return "cancel sequence";
  }
  return "command";
}

// A cancel sequence put into the stream between two bytes of one command
// leaves the printer with a broken command; say so when that is what a
// fault looks like, since the cause is then the cancel, not the command.
std::string spliceHint(Bytes s, const Command* last, std::size_t faultAt) {
  // Case one: the previous command took the cancel bytes for its own. If 602 bytes are put in
  // after the first 100 of a block's 1000 data bytes, the block swallows 100 + 602 + 298, and its
  // last 602 real bytes are left over and read as commands. The block itself looks whole; the
  // fault shows only behind it.
  if (last != nullptr) {
    const Command& before = *last;
    const std::size_t end = before.offset + before.length;
    // Holds only if the fault follows the command directly; after skipped bytes the two are
    // unrelated.
    if (end == faultAt && before.length > 1) {
      if (auto at = findCancelSequence(s, before.offset + 1, end - 1)) {
        return format("; the cancel sequence at %06zu lies inside the %s at %06zu, which it cut in two", *at,
                      commandName(before).c_str(), before.offset);
      }
    }
  }
  // Case two: the faulty command was itself broken near its start, as when 1A is followed by the
  // fill and its code reads as 00. A head is at most 8 bytes, so a sequence that cut it starts 1
  // to 7 bytes after the fault.
  const std::uint8_t first = s[faultAt];
  if (first == kEsc || first == kSettingPrefix || first == kGs) {
    if (auto at = findCancelSequence(s, faultAt + 1, faultAt + kLongestCommandHead - 1)) {
      return format("; the cancel sequence at %06zu cut this command in two", *at);
    }
  }
  return {};
}

bool endsPage(Op op) { return op == Op::Cut || op == Op::CancelSequence; }

// The stream may end only between pages: after a cut, or after a cancel
// sequence, where a cancelled job stops.
void checkLastPageEnded(Decoded& decoded, LastPage lastPage) {
  const auto& commands = decoded.commands;
  // Searching backwards finds the last page end. Its base() is the position just after that
  // command, or the beginning if no page was ended.
  auto lastEnd = std::find_if(commands.rbegin(), commands.rend(), [](const Command& c) { return endsPage(c.op); });
  auto firstOfPage = std::find_if(lastEnd.base(), commands.end(),
                                  [](const Command& c) { return c.op != Op::Initialize; });
  // Initialize commands do not open a page, so resets after the last cut are accepted.
  if (firstOfPage == commands.end()) return;
  // Leniency covers a first page or one that follows a cut. Commands after a cancel sequence
  // remain a problem even with MayBeUncut. The rend() test must come first, as lastEnd cannot be
  // dereferenced there.
  if (lastPage == LastPage::MayBeUncut && (lastEnd == commands.rend() || lastEnd->op == Op::Cut)) {
    decoded.lastPageUncut = true;
    return;
  }
  decoded.problems.push_back({firstOfPage->offset, "the page that starts here is not ended by a cut"});
}

std::string explainLine(const Command& c, int pageNumber) {
  std::string line = format("%06zu ", c.offset);
  switch (c.op) {
    case Op::Initialize: return line + "initialize";
    case Op::Setting: return line + format("%s %d (%02x)", settingName(c.code).c_str(), c.value, c.value);
    case Op::Feed: return line + format("feed %d dots", c.value);
    case Op::RasterBlock:
      return line + format("raster %d x %d (%d dots wide, %zu bytes)", c.widthBytes, c.rows, c.widthBytes * 8,
                           c.data.size());
    case Op::Cut: return line + format("cut, end of page %d", pageNumber);
    case Op::CancelSequence: return line + format("cancel sequence (%zu x 00, then 1B 40)", kCancelFillBytes);
  }
  return line;
}

// Tokens contain no spaces, because summary joins them with one; code 34 with value 3 becomes
// set34=03.
std::string summaryToken(const Command& c) {
  switch (c.op) {
    case Op::Initialize: return "init";
    case Op::Setting: return format("set%02x=%02x", c.code, c.value);
    case Op::Feed: return format("feed%d", c.value);
    case Op::RasterBlock: return format("block%dx%d", c.widthBytes, c.rows);
    case Op::Cut: return "cut";
    case Op::CancelSequence: return "cancel";
  }
  return "?";
}

// Where a byte falls in its command, in the printer's terms.
std::string placeInCommand(const Command& c, std::size_t at) {
  const std::size_t inside = at - c.offset;
  if (c.op == Op::RasterBlock && inside >= kRasterHeaderBytes && c.widthBytes > 0) {
    const std::size_t k = inside - kRasterHeaderBytes;
    return format("row %zu, byte %zu of the raster block at %06zu", k / c.widthBytes, k % c.widthBytes, c.offset);
  }
  return format("byte %zu of the %s at %06zu", inside, commandName(c).c_str(), c.offset);
}

std::string commandsAround(const Decoded& decoded, std::size_t at, const char* label) {
  const auto& commands = decoded.commands;
  // The first command that ends after `at`. If the byte belongs to no command this is the next
  // one, and the offset test below then leaves the place out. Relies on commands being in stream
  // order, as decode appends them.
  auto hit = std::find_if(commands.begin(), commands.end(),
                          [at](const Command& c) { return c.offset + c.length > at; });
  std::string text = format("%s:", label);
  if (hit != commands.end() && hit->offset <= at) text += " " + placeInCommand(*hit, at);
  text += "\n";
  const std::size_t index = static_cast<std::size_t>(hit - commands.begin());
  // Shows two commands on either side: index 5 of 20 gives 3 to 7. With no hit, index equals the
  // size and the last two are shown.
  const std::size_t first = index >= 2 ? index - 2 : 0;
  const std::size_t last = std::min(commands.size(), index + 3);
  int pages = static_cast<int>(std::count_if(commands.begin(), commands.begin() + first,
                                             [](const Command& c) { return c.op == Op::Cut; }));
  for (std::size_t i = first; i < last; ++i) {
    // Counted before the line is made, so the first cut of the stream reads as the end of page 1.
    if (commands[i].op == Op::Cut) ++pages;
    text += "  " + explainLine(commands[i], pages) + "\n";
  }
  for (const Problem& p : decoded.problems) {
    // Adding on both sides avoids an unsigned subtraction that would wrap near offset 0.
    if (p.offset + kNearbyProblemBytes >= at && p.offset <= at + kNearbyProblemBytes) text += format("  %06zu problem: ", p.offset) + p.what + "\n";
  }
  return text;
}

std::string byteOrEnd(Bytes s, std::size_t at) {
  return at < s.size() ? format("%02X", s[at]) : std::string("the end of the stream");
}

struct PageExtent {
  std::size_t widthDots = 0;
  std::size_t heightDots = 0;
};

// Feeds and blocks add up in height, and the widest block sets the width: a feed of 24, a block of
// 48 x 100 and one of 20 x 50 measure 384 by 174 dots. renderPage must advance by the same
// amounts, or blocks would land outside the picture.
PageExtent measurePage(std::span<const Command> page) {
  PageExtent extent;
  for (const Command& c : page) {
    if (c.op == Op::Feed) extent.heightDots += c.value;
    if (c.op == Op::RasterBlock) {
      extent.heightDots += std::size_t(c.rows);
      extent.widthDots = std::max(extent.widthDots, std::size_t(c.widthBytes) * 8);
    }
  }
  return extent;
}

// Each byte carries eight dots, the leftmost in the most significant bit.
void drawRasterBlock(const Command& block, Picture& picture, std::size_t top) {
  // Rows are spaced by the picture's width, not the block's; a narrower block leaves the dots to
  // its right at 0. The picture must be at least as wide as the block and reach top + rows.
  const std::size_t stride = std::size_t(picture.widthDots);
  for (int row = 0; row < block.rows; ++row) {
    std::uint8_t* dots = picture.dots.data() + (top + std::size_t(row)) * stride;
    const std::uint8_t* bytes = block.data.data() + std::size_t(row) * std::size_t(block.widthBytes);
    for (int k = 0; k < block.widthBytes; ++k) {
      // Bit 7 goes first: A0 becomes 1 0 1 0 0 0 0 0.
      for (int bit = 0; bit < 8; ++bit) dots[k * 8 + bit] = (bytes[k] >> (7 - bit)) & 1;
    }
  }
}

Picture renderPage(std::span<const Command> page) {
  const PageExtent extent = measurePage(page);
  // Tested before anything is allocated. Height has a test of its own because a page of feeds
  // alone has width 0, and its product stays 0 however long it is.
  if (extent.heightDots > kMaxPictureDots || extent.widthDots * extent.heightDots > kMaxPictureDots) {
    throw std::length_error(format("a page of %zu x %zu dots is more than the preview draws", extent.widthDots,
                                   extent.heightDots));
  }
  Picture picture;
  picture.widthDots = static_cast<int>(extent.widthDots);
  picture.heightDots = static_cast<int>(extent.heightDots);
  picture.dots.assign(extent.widthDots * extent.heightDots, 0);
  std::size_t top = 0;
  for (const Command& c : page) {
    if (c.op == Op::Feed) top += c.value;  // blank paper
    if (c.op == Op::RasterBlock) {
      drawRasterBlock(c, picture, top);
      top += std::size_t(c.rows);
    }
  }
  return picture;
}

// Lives in writePng, outside the frame that longjmp returns to, so the message survives the jump.
// An empty message means libpng reported nothing.
struct PngErrorSink {
  char message[200] = "";
};

void onPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  // libpng does not allow an error handler to return; this resumes at the setjmp in writePngRows.
  png_longjmp(png, 1);
}

// Without a handler libpng prints its warnings to stderr.
void onPngWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp, so nothing here may need a destructor.
bool writePngRows(std::FILE* file, const Picture& picture, PngErrorSink& errors) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, onPngError, onPngWarning);
  if (png == nullptr) {
    std::snprintf(errors.message, sizeof errors.message, "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp gives 0 when first called and 1 when onPngError jumps back, so any later libpng error
  // lands in this cleanup.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (errors.message[0] == '\0') std::snprintf(errors.message, sizeof errors.message, "libpng failed");
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(picture.widthDots), png_uint_32(picture.heightDots), 1, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, kDotsPerMetre, kDotsPerMetre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // Rows go in one byte per dot (1 black); libpng packs them to bits and
  // turns them into grey levels, where 0 is black.
  png_set_packing(png);
  png_set_invert_mono(png);
  for (int y = 0; y < picture.heightDots; ++y) {
    png_write_row(png, picture.dots.data() + std::size_t(y) * std::size_t(picture.widthDots));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Returns false so that a caller can report and leave in one statement; a null error drops the
// message.
bool fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

}  // namespace

// An empty result means the code is unknown, and readSetting relies on that as its validity test.
std::string settingName(std::uint8_t code) {
  for (const SettingEntry& entry : kSettings) {
    if (entry.code == code) return entry.name;
  }
  return {};
}

Decoded decode(std::span<const std::uint8_t> stream, LastPage lastPage) {
  Decoded decoded;
  std::size_t at = 0;
  while (at < stream.size()) {
    Attempt attempt = readCommand(stream, at);
    if (attempt.fit == Fit::Whole) {
      decoded.commands.push_back(attempt.command);
      at += attempt.command.length;
      continue;
    }
    const Command* last = decoded.commands.empty() ? nullptr : &decoded.commands.back();
    // The hint looks at the last whole command, even if bytes were skipped since; spliceHint
    // itself checks that the two touch.
    decoded.problems.push_back({at, attempt.why + spliceHint(stream, last, at)});
    if (attempt.fit == Fit::CutShort) break;  // nothing follows
    // Starting one byte on guarantees progress, since the command at `at` has just failed.
    const std::size_t next = nextCommandStart(stream, at + 1);
    // The count includes the faulty byte: a fault at 10 with the next command at 15 reports 5
    // bytes. A single skipped byte is not mentioned.
    if (next > at + 1) decoded.problems.back().what += format(" (%zu bytes skipped)", next - at);
    at = next;
    // The closing entry comes on top of kMaxProblems. Returning here leaves out the last-page
    // check, which would judge a stream read only in part; the problems are already in offset
    // order.
    if (decoded.problems.size() == kMaxProblems && at < stream.size()) {
      decoded.problems.push_back({at, format("more than %zu problems; the rest is not checked", kMaxProblems)});
      return decoded;
    }
  }
  checkLastPageEnded(decoded, lastPage);
  // checkLastPageEnded may add a page start that lies before faults already listed, while summary
  // needs ascending offsets.
  std::stable_sort(decoded.problems.begin(), decoded.problems.end(),
                   [](const Problem& a, const Problem& b) { return a.offset < b.offset; });
  return decoded;
}

// Makes one pass and stores no command list: the last command serves spliceHint, and pageStart
// remembers an open page. There is no leniency for the last page, so an uncut one is reported at
// its first command, after all other commands have passed.
std::optional<Problem> check(std::span<const std::uint8_t> stream, const CommandCheck& accept) {
  std::optional<Command> last;
  std::optional<std::size_t> pageStart;  // the first command of a page not yet ended
  std::size_t at = 0;
  while (at < stream.size()) {
    Attempt attempt = readCommand(stream, at);
    if (attempt.fit != Fit::Whole) return Problem{at, attempt.why + spliceHint(stream, last ? &*last : nullptr, at)};
    const Command& command = attempt.command;
    if (accept) {
      // An empty string accepts the command; any other text becomes the problem at its offset.
      std::string refusal = accept(command);
      if (!refusal.empty()) return Problem{at, std::move(refusal)};
    }
    if (endsPage(command.op))
      pageStart.reset();
    else if (command.op != Op::Initialize && !pageStart)
      pageStart = command.offset;
    last = command;
    at += command.length;
  }
  if (pageStart) return Problem{*pageStart, "the page that starts here is not ended by a cut"};
  return std::nullopt;
}

std::string explain(const Decoded& decoded) {
  std::string text;
  int page = 1;
  for (const Command& c : decoded.commands) {
    text += explainLine(c, page) + "\n";
    // Raised after the line is written, so a cut names the page it ends. A cancel sequence does
    // not raise it.
    if (c.op == Op::Cut) ++page;
  }
  return text;
}

std::string describeProblems(const Decoded& decoded) {
  std::string text;
  for (const Problem& p : decoded.problems) text += format("%06zu: ", p.offset) + p.what + "\n";
  return text;
}

// Merges two lists sorted by offset, a problem going before a command at the same offset. An
// initialize, a setting, one bad byte and a cut give "init set34=01 bad@5 cut".
std::string summary(const Decoded& decoded) {
  std::string text;
  auto problem = decoded.problems.begin();
  auto append = [&text](const std::string& token) {
    if (!text.empty()) text += ' ';
    text += token;
  };
  for (const Command& c : decoded.commands) {
    for (; problem != decoded.problems.end() && problem->offset <= c.offset; ++problem) {
      append(format("bad@%zu", problem->offset));
    }
    append(summaryToken(c));
  }
  // Problems behind the last command, such as a cut-short tail.
  for (; problem != decoded.problems.end(); ++problem) append(format("bad@%zu", problem->offset));
  return text;
}

std::string describeDifference(std::span<const std::uint8_t> expected, std::span<const std::uint8_t> actual) {
  // Stops at the end of the shorter stream, so if one is an 8-byte prefix of the other they differ
  // at offset 8, and byteOrEnd names the end for the shorter one. Equal streams give an empty
  // text.
  auto [e, a] = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  if (e == expected.end() && a == actual.end()) return {};
  const std::size_t at = static_cast<std::size_t>(e - expected.begin());
  std::string text = format("streams differ at offset %06zu: expected ", at) + byteOrEnd(expected, at) +
                     ", got " + byteOrEnd(actual, at) +
                     format(" (expected %zu bytes, got %zu)\n", expected.size(), actual.size());
  text += commandsAround(decode(expected), at, "expected");
  text += commandsAround(decode(actual), at, "actual");
  return text;
}

bool Picture::black(int x, int y) const {
  // Negative values must be refused before the casts below turn them into huge indexes.
  if (x < 0 || y < 0 || x >= widthDots || y >= heightDots) {
    throw std::out_of_range(format("dot (%d, %d) is off a page of %d x %d dots", x, y, widthDots, heightDots));
  }
  return dots[std::size_t(y) * std::size_t(widthDots) + std::size_t(x)] != 0;
}

std::vector<Picture> render(const Decoded& decoded) {
  std::vector<Picture> pictures;
  std::span<const Command> commands = decoded.commands;
  std::size_t pageStart = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].op != Op::Cut) continue;
    pictures.push_back(renderPage(commands.subspan(pageStart, i - pageStart)));
    pageStart = i + 1;
  }
  // What follows the last cut is drawn only if checkLastPageEnded let it pass as uncut, so a final
  // page stopped by a cancel sequence gives no picture.
  if (decoded.lastPageUncut) pictures.push_back(renderPage(commands.subspan(pageStart)));
  return pictures;
}

bool writePng(const Picture& picture, const std::string& path, std::string* error) {
  // PNG has no images of zero width or height; a page made of feeds alone has width 0 and ends
  // here.
  if (picture.widthDots <= 0 || picture.heightDots <= 0) {
    return fail(error, format("a page of %d x %d dots has nothing to draw", picture.widthDots, picture.heightDots));
  }
  // writePngRows takes widthDots bytes for each row without a bounds check, so the size must agree
  // first.
  if (picture.dots.size() != std::size_t(picture.widthDots) * std::size_t(picture.heightDots)) {
    return fail(error, "the picture's dots do not match its size");
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return fail(error, path + ": " + std::strerror(errno));
  PngErrorSink errors;
  const bool written = writePngRows(file, picture, errors);
  // Closing flushes buffered bytes, so a full disk may show only here. It is done even when libpng
  // failed, to release the file.
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  // Leaves no partial image behind after a failure.
  std::remove(path.c_str());
  return fail(error, path + ": " + (written ? std::string(std::strerror(errno)) : std::string(errors.message)));
}

}  // namespace veltra::stream
