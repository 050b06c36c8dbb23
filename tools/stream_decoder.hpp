// Reads a printer command stream back into commands, checks it strictly,
// explains it line by line and renders what the printer would print.
// It is the reference that the filter's output is judged by, so it accepts
// exactly the bytes the printer understands and nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltra::stream {

// The printer prints 203 dots per inch.
inline constexpr int kDotsPerInch = 203;
inline constexpr std::uint32_t kDotsPerMetre = 7992;  // 203 / 0.0254, rounded down

// A cancelled job pads the printer's input with this many 00 bytes before
// it resets the printer with 1B 40.
inline constexpr std::size_t kCancelFillBytes = 600;

// A rendered page may not hold more dots than this; a stream whose feeds
// claim more paper than that is refused instead of exhausting memory.
inline constexpr std::size_t kMaxPictureDots = std::size_t{1} << 30;

enum class Op { Initialize, Setting, Feed, RasterBlock, Cut, CancelSequence };

struct Command {
  std::size_t offset = 0;  // index of the command's first byte in the stream
  std::size_t length = 0;  // bytes the command takes, raster data included
  Op op = Op::Initialize;
  std::uint8_t code = 0;   // Setting: the byte after 1A (34, 36, 35, ...)
  std::uint8_t value = 0;  // Setting: its value; Feed: dot rows
  int widthBytes = 0;      // RasterBlock: bytes per row
  int rows = 0;            // RasterBlock: rows
  std::span<const std::uint8_t> data;  // RasterBlock: rows * widthBytes bytes
};

struct Problem {
  std::size_t offset = 0;
  std::string what;
};

struct Decoded {
  std::vector<Command> commands;
  std::vector<Problem> problems;
  bool lastPageUncut = false;  // paper was printed after the last cut, and the stream may end so
  bool ok() const { return problems.empty(); }
};

// Whether a stream may end with a page that is not cut: a job that cuts
// only every few pages, or never, leaves its last paper uncut.
enum class LastPage { MustBeCut, MayBeUncut };

// Strict decode: every byte must belong to a known command, every raster
// block must be complete, and the stream must not end inside a page (after
// its last cut only a cancel sequence may end it). Each fault becomes a
// Problem at its offset; decoding then picks up at the next byte where a
// whole command starts. The commands' data views point into `stream`,
// which must outlive the result.
Decoded decode(std::span<const std::uint8_t> stream, LastPage lastPage = LastPage::MustBeCut);
// The result would point into a stream that is gone by the next statement.
Decoded decode(std::vector<std::uint8_t>&& stream, LastPage lastPage = LastPage::MustBeCut) = delete;

// The same strict reading for a stream too large to keep its commands:
// each whole command is handed to `accept` in stream order, which may
// refuse it by saying why (empty: taken). The first fault, the first
// refusal or a last page without its cut ends the check and is returned;
// nothing is returned for a stream the printer takes whole.
using CommandCheck = std::function<std::string(const Command&)>;
std::optional<Problem> check(std::span<const std::uint8_t> stream, const CommandCheck& accept = {});

// A stream this broken is garbage; checking stops after so many problems.
inline constexpr std::size_t kMaxProblems = 1000;

// Name of a settings command (1A code), e.g. "print density"; empty for a
// code the printer does not know.
std::string settingName(std::uint8_t code);

// One line per command: offset, command name, parameters.
std::string explain(const Decoded& decoded);

// One problem per line, "offset: what".
std::string describeProblems(const Decoded& decoded);

// One token per command (and per problem, in stream order), for test
// messages: "init set34=ff feed24 block2x20 cut".
std::string summary(const Decoded& decoded);

// Empty when the streams are equal; otherwise the first differing byte and
// the commands of both streams around it.
std::string describeDifference(std::span<const std::uint8_t> expected,
                               std::span<const std::uint8_t> actual);

// The paper of one page as the printer leaves it: one byte per dot, 1 black.
struct Picture {
  int widthDots = 0;
  int heightDots = 0;
  std::vector<std::uint8_t> dots;  // row after row, widthDots per row
  bool black(int x, int y) const;  // throws std::out_of_range off the paper
};

// One picture per cut (and one for the paper after the last cut, when the
// stream may end uncut): raster blocks one under another, left-aligned, and
// feeds as blank paper; the page is as wide as its widest block. Throws
// std::length_error for a page of more than kMaxPictureDots dots.
std::vector<Picture> render(const Decoded& decoded);

// Writes a black-on-white 1-bit grey PNG marked as 203 dpi. A picture
// without width or height cannot be a PNG and is refused.
bool writePng(const Picture& picture, const std::string& path, std::string* error = nullptr);

}  // namespace veltra::stream
