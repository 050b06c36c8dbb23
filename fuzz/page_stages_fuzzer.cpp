// Fuzz target: the buffered-page stages (rotation with its height fitting
// and rescale, empty-row compaction) and the page's writer, on arbitrary
// rows and geometries, called directly as the job calls them. The head of
// the input (page_input.hpp) picks the stages and the geometry of one or two
// pages; the rest gives the rows. Every page must come out as a printer
// stream that the strict decoder reads cleanly, with one cut; where the
// result is known exactly (a half turn, a compaction) the printed picture
// must be the expected one, and every turn kernel the processor has must
// turn the page as the turn is defined.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/page_input.hpp"
#include "job/page_output.hpp"
#include "page/bit_turns.hpp"
#include "page/compaction.hpp"
#include "page/page_image.hpp"
#include "page/rotation.hpp"
#include "printer/bytes.hpp"
#include "printer/commands.hpp"
#include "printer/limits.hpp"
#include "printer/output_stream.hpp"
#include "tools/stream_decoder.hpp"

namespace {

using veltra::fuzz::check;
using veltra::fuzz::PageHead;
using veltra::stream::Picture;

// Row bytes one page may hold. The rescale spends its time per dot, so a
// rescaled page gets less.
constexpr std::size_t kPageDataBudget = std::size_t{128} << 10;
constexpr std::size_t kRescaledPageDataBudget = std::size_t{32} << 10;
// Narrow pages are cheap to turn and may be tall enough that their turned
// rows are wider than the printer takes (more than 524,280 rows).
constexpr std::size_t kNarrowPageBytes = 2;
constexpr std::size_t kNarrowPageDataBudget = std::size_t{1200} << 10;
// Pictures, and the turns of every kernel, are compared only for pages up
// to this many row bytes.
constexpr std::size_t kPictureCheckBudget = std::size_t{32} << 10;
constexpr std::size_t kRowsFor16Bits = 0x10000;

struct BuiltPage {
  veltra::Bytes rows;
  std::size_t width = 0;
  std::size_t height = 0;
  veltra::PageFrame frame;
};

std::size_t rowsWithinBudget(std::size_t width, std::size_t rows, std::size_t budget) {
  return width == 0 ? rows : std::min(rows, budget / width);
}

// A page as the page loop keeps it. Rows below `blankTop` come from
// `data` in order; where the data ends, the rows are blank.
BuiltPage buildPage(const PageHead& head, std::size_t width, std::size_t rows, std::span<const std::uint8_t> data) {
  BuiltPage page;
  page.width = width;
  page.height = rows;
  for (std::size_t i = 0; i < veltra::printer::kSettingCount; ++i) page.frame.settings[i] = head.settings[i];
  const std::size_t dataBytes = width * rows;
  page.rows.assign(dataBytes, 0);
  const std::size_t top = (head.flags & PageHead::kRaw) ? 0 : std::min<std::size_t>(head.blankTop, rows) * width;
  const std::size_t copied = std::min(data.size(), dataBytes - top);
  std::copy_n(data.begin(), copied, page.rows.begin() + static_cast<std::ptrdiff_t>(top));
  return page;
}

// The page image holding exactly the page's rows: any access past them is
// past the allocation, where AddressSanitizer sees it.
veltra::page::PageImage imageOf(const BuiltPage& page) {
  veltra::page::PageImage image;
  image.storage.assign(page.rows.begin(), page.rows.end());
  image.widthBytes = page.width;
  image.height = page.height;
  return image;
}

// The block's rows turned by half: the rows in reverse order, each read
// from right to left, all width * 8 dots of it.
void turnHalf(BuiltPage& page) {
  const std::size_t w = page.width;
  std::uint8_t* rows = page.rows.data();
  std::reverse(rows, rows + w * page.height);
  for (std::size_t i = 0; i < w * page.height; ++i) {
    std::uint8_t v = rows[i], r = 0;
    for (int bit = 0; bit < 8; ++bit) r = static_cast<std::uint8_t>(r | ((v >> bit) & 1) << (7 - bit));
    rows[i] = r;
  }
}

// The page as the printer must receive it, unturned and uncompacted.
std::vector<std::uint8_t> printedPlain(const BuiltPage& page) {
  veltra::printer::MemoryOutputStream out;
  veltra::writePage(out, page.frame, imageOf(page));
  return out.bytes();
}

bool dotAt(const std::uint8_t* rows, std::size_t widthBytes, std::size_t row, std::size_t x) {
  return rows[row * widthBytes + x / 8] & (0x80 >> (x % 8));
}

// A quarter turn dot by dot, as the turns promise it: clockwise, turned row
// x is source column x from the bottom row up; counter-clockwise, turned row
// r is source column W - 1 - r from the top row down.
std::vector<std::uint8_t> quarterTurnedDotByDot(const std::uint8_t* rows, std::size_t widthBytes, std::size_t height,
                                                bool clockwise) {
  const std::size_t dots = widthBytes * 8;
  const std::size_t turnedBytes = veltra::page::turnedRowBytes(height);
  std::vector<std::uint8_t> turned(dots * turnedBytes, 0);
  for (std::size_t x = 0; x < dots; ++x)
    for (std::size_t j = 0; j < height; ++j)
      if (clockwise ? dotAt(rows, widthBytes, height - 1 - j, x) : dotAt(rows, widthBytes, j, dots - 1 - x))
        turned[x * turnedBytes + j / 8] |= static_cast<std::uint8_t>(0x80 >> (j % 8));
  return turned;
}

// Every turn kernel that this processor has turns the block exactly as the
// turn is defined, down to the padding of the last byte.
void checkTurnKernels(PageHead::Turn turn, const BuiltPage& page) {
  using veltra::page::BitKernel;
  const std::size_t w = page.width, h = page.height;
  if (w == 0 || h == 0 || w * h > kPictureCheckBudget) return;
  const std::uint8_t* rows = page.rows.data();
  std::vector<std::uint8_t> expected;
  if (turn == PageHead::kHalf) {
    BuiltPage turned = page;
    turnHalf(turned);
    expected = std::vector<std::uint8_t>(turned.rows.begin(), turned.rows.end());
  } else {
    expected = quarterTurnedDotByDot(rows, w, h, turn == PageHead::kClockwise);
  }
  for (BitKernel kernel : {BitKernel::Portable, BitKernel::Sse2, BitKernel::Avx2}) {
    if (!veltra::page::kernelAvailable(kernel)) continue;
    std::vector<std::uint8_t> actual;
    if (turn == PageHead::kHalf) {
      actual.assign(rows, rows + w * h);
      veltra::page::turnHalf(actual.data(), w, h, kernel);
    } else {
      actual.assign(expected.size(), 0xA5);  // every byte must be written
      if (turn == PageHead::kClockwise)
        veltra::page::turnClockwise(rows, w, h, actual.data(), kernel);
      else
        veltra::page::turnCounterClockwise(rows, w, h, actual.data(), kernel);
    }
    check(actual == expected, "a turn kernel (" + std::to_string(static_cast<int>(kernel)) +
                                  ") must turn the block dot for dot",
          std::to_string(w) + " bytes x " + std::to_string(h) + " rows, turn " + std::to_string(turn));
  }
}

bool blankRow(const Picture& p, int y) {
  const auto* row = p.dots.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.widthDots);
  return std::all_of(row, row + p.widthDots, [](std::uint8_t d) { return d == 0; });
}

// The picture from its first inked row on: compaction feeds blank rows at
// the top without the top feed, so only the paper from the ink on compares.
Picture fromFirstInk(const Picture& p) {
  int first = 0;
  while (first < p.heightDots && blankRow(p, first)) ++first;
  Picture trimmed;
  trimmed.heightDots = p.heightDots - first;
  trimmed.widthDots = trimmed.heightDots > 0 ? p.widthDots : 0;
  trimmed.dots.assign(p.dots.begin() + static_cast<std::ptrdiff_t>(first) * p.widthDots, p.dots.end());
  return trimmed;
}

Picture onlyPicture(const veltra::stream::Decoded& decoded) {
  std::vector<Picture> pictures = veltra::stream::render(decoded);
  check(pictures.size() == 1, "a page must print as exactly one picture", veltra::stream::summary(decoded));
  return pictures.front();
}

void checkSamePicture(const Picture& expected, const Picture& actual, const std::string& what) {
  const bool same = expected.widthDots == actual.widthDots && expected.heightDots == actual.heightDots &&
                    expected.dots == actual.dots;
  check(same, what,
        "expected " + std::to_string(expected.widthDots) + " x " + std::to_string(expected.heightDots) +
            " dots, printed " + std::to_string(actual.widthDots) + " x " + std::to_string(actual.heightDots));
}

// What the stages sent for an intact page.
void checkSentPage(const PageHead& head, const BuiltPage& page, std::span<const std::uint8_t> sent,
                   bool reportedSent) {
  using veltra::stream::Op;
  check(reportedSent == !sent.empty(), "a stage must report a page as sent exactly when it wrote it");
  const veltra::stream::Decoded decoded = veltra::fuzz::requireCleanStream(sent, "the page stages");
  if (sent.empty()) return;
  const auto cuts = std::count_if(decoded.commands.begin(), decoded.commands.end(),
                                  [](const auto& c) { return c.op == Op::Cut; });
  check(cuts == 1, "a sent page ends with its one cut", veltra::stream::summary(decoded));

  const bool compacted = head.flags & PageHead::kCompact;
  if (head.turn() == PageHead::kClockwise || head.turn() == PageHead::kCounterClockwise) {
    if (compacted) return;
    // The turned rows are whole 32-dot units; every dot across becomes a row.
    std::size_t rows = 0;
    for (const auto& c : decoded.commands) {
      if (c.op != Op::RasterBlock) continue;
      check(c.widthBytes % 4 == 0, "a quarter-turned block is whole 32-dot units wide", veltra::stream::summary(decoded));
      rows += static_cast<std::size_t>(c.rows);
    }
    check(rows == page.width * 8, "a quarter turn makes every dot across a row", veltra::stream::summary(decoded));
    return;
  }
  if (page.width * page.height > kPictureCheckBudget) return;
  BuiltPage expected = page;
  if (head.turn() == PageHead::kHalf) turnHalf(expected);
  const std::vector<std::uint8_t> wanted = printedPlain(expected);
  const Picture want = onlyPicture(veltra::stream::decode(wanted));
  const Picture got = onlyPicture(decoded);
  if (compacted)
    checkSamePicture(fromFirstInk(want), fromFirstInk(got), "compaction must print every dot where it was");
  else
    checkSamePicture(want, got, "a half turn must print the page turned, dot for dot");
}

// The stages as the job runs them on a complete buffered page; true when
// the page was sent.
struct Stages {
  veltra::page::PageRotator rotator;
  veltra::page::EmptyRowCompactor compactor;

  bool run(const PageHead& head, const veltra::PageFrame& frame, veltra::page::PageImage& page,
           veltra::printer::OutputStream& printer) {
    if (head.turn() != PageHead::kNoTurn) {
      if (page.widthBytes == 0 && page.height > veltra::limits::kMaxBlockRows) return false;
      const veltra::page::Turn turn = head.turn() == PageHead::kClockwise ? veltra::page::Turn::Clockwise
                                      : head.turn() == PageHead::kCounterClockwise
                                          ? veltra::page::Turn::CounterClockwise
                                          : veltra::page::Turn::Half;
      if (rotator.turn(page, turn, head.flags & PageHead::kRescale) != veltra::page::RotationResult::Turned)
        return false;
    }
    if (!(head.flags & PageHead::kCompact)) {
      veltra::writePage(printer, frame, page);
      return true;
    }
    const std::span<const veltra::page::RowRun> runs = compactor.runsOf(page);
    if (runs.empty()) return false;
    veltra::writeCompactedPage(printer, frame, page, runs);
    return true;
  }
};

void runPage(Stages& stages, const PageHead& head, std::size_t width, std::size_t height,
             std::span<const std::uint8_t> data) {
  const bool quarter = head.turn() == PageHead::kClockwise || head.turn() == PageHead::kCounterClockwise;
  const std::size_t budget = quarter && (head.flags & PageHead::kRescale) ? kRescaledPageDataBudget
                             : width <= kNarrowPageBytes                   ? kNarrowPageDataBudget
                                                                           : kPageDataBudget;
  const bool tall = head.flags & PageHead::kTall;
  const std::size_t claimed = height + (tall ? kRowsFor16Bits * head.tallBlocks() : 0);
  BuiltPage page = buildPage(head, width, rowsWithinBudget(width, claimed, budget), data);
  if (head.turn() != PageHead::kNoTurn) checkTurnKernels(head.turn(), page);

  veltra::page::PageImage image = imageOf(page);
  veltra::printer::MemoryOutputStream printer;
  const bool sent = stages.run(head, page.frame, image, printer);
  checkSentPage(head, page, printer.bytes(), sent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  PageHead head;
  if (!PageHead::decode(input, head)) return -1;
  Stages stages;
  runPage(stages, head, head.width, head.height, input);
  // A later page of the job, through the same stages with what they kept.
  if (head.flags & PageHead::kTwoPages) runPage(stages, head, head.secondWidth, head.secondHeight, input);
  return 0;
}
