// Fuzz target: the buffered-page stages (block locator, rotation with its
// height fitting and rescale, empty-row compaction) on arbitrary page
// buffers and geometries, called directly as the page loop calls them. The
// head of the input (page_input.hpp) picks the stages and the geometry of
// one or two pages; the rest gives the rows. A page built as the page loop
// builds it must come out as a printer stream that the strict decoder reads
// cleanly, with one cut; where the result is known exactly (a half turn, a
// compaction) the printed picture must be the expected one, and every turn
// kernel the processor has must turn the block as the turn is defined. Raw
// and spoiled pages need only be survived.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/page_input.hpp"
#include "page/bit_turns.hpp"
#include "page/block_locator.hpp"
#include "page/compaction.hpp"
#include "page/rotation.hpp"
#include "printer/bytes.hpp"
#include "printer/commands.hpp"
#include "printer/output_stream.hpp"
#include "printer/page_buffer.hpp"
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
  veltra::Bytes bytes;
  std::size_t width = 0;
  std::size_t rows = 0;
  std::size_t dataStart = 0;
};

void append(veltra::Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

std::size_t rowsWithinBudget(std::size_t width, std::size_t rows, std::size_t budget) {
  return width == 0 ? rows : std::min(rows, budget / width);
}

// A page as the page loop buffers it: [1B 40], the eight settings, the top
// feed, the raster block and the cut. Rows below `blankTop` come from
// `data` in order; where the data ends, the rows are blank.
BuiltPage buildPage(const PageHead& head, std::size_t width, std::size_t rows, bool firstPage,
                    std::span<const std::uint8_t> data) {
  BuiltPage page;
  page.width = width;
  page.rows = rows;
  if (firstPage) append(page.bytes, veltra::printer::printerInitializeCommand);
  for (std::size_t i = 0; i < veltra::printer::kSettingCount; ++i)
    append(page.bytes, veltra::printer::settingCommand(i, head.settings[i]));
  append(page.bytes, veltra::printer::feedCommand(veltra::printer::kTopFeedDots));
  append(page.bytes, veltra::printer::rasterBlockHeader(width, rows));
  page.dataStart = page.bytes.size();
  const std::size_t dataBytes = width * rows;
  page.bytes.resize(page.dataStart + dataBytes, 0);
  const std::size_t top = std::min<std::size_t>(head.blankTop, rows) * width;
  const std::size_t copied = std::min(data.size(), dataBytes - top);
  std::copy_n(data.begin(), copied, page.bytes.begin() + static_cast<std::ptrdiff_t>(page.dataStart + top));
  append(page.bytes, veltra::printer::kCut);
  return page;
}

// Spoils a built page in one of the ways a page buffer can go wrong.
void spoil(const PageHead& head, BuiltPage& page) {
  veltra::Bytes& b = page.bytes;
  const std::size_t where = head.spoilWhere();
  switch (head.spoilKind()) {
    case PageHead::kIntact: break;
    case PageHead::kDropLastByte: b.pop_back(); break;
    case PageHead::kAppendByte: b.push_back(static_cast<std::uint8_t>(where)); break;
    case PageHead::kChangeSizeByte: b[page.dataStart - 4 + where % 4] ^= static_cast<std::uint8_t>(1 + where); break;
    case PageHead::kChangeAnyByte: b[(where * 7919) % b.size()] ^= 0xFF; break;
    case PageHead::kMarkerInHead: {
      const std::size_t at = std::min(where, page.dataStart - 8);
      std::copy(veltra::printer::kRasterModeStart.begin(), veltra::printer::kRasterModeStart.end(),
                b.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    }
    case PageHead::kHalveLength: b.resize(b.size() / 2); break;
    case PageHead::kSpoilKinds: break;
  }
}

// The page buffer holding exactly `bytes`: any access past the page's end
// is past the allocation, where AddressSanitizer sees it.
veltra::printer::PageBuffer pageBufferOf(std::span<const std::uint8_t> bytes) {
  veltra::printer::PageBuffer page;
  page.storage.assign(bytes.begin(), bytes.end());
  page.PageBufferLen = bytes.size();
  return page;
}

// The block's rows turned by half: the rows in reverse order, each read
// from right to left, all width * 8 dots of it.
void turnHalf(BuiltPage& page) {
  const std::size_t w = page.width;
  std::uint8_t* rows = page.bytes.data() + page.dataStart;
  std::reverse(rows, rows + w * page.rows);
  for (std::size_t i = 0; i < w * page.rows; ++i) {
    std::uint8_t v = rows[i], r = 0;
    for (int bit = 0; bit < 8; ++bit) r = static_cast<std::uint8_t>(r | ((v >> bit) & 1) << (7 - bit));
    rows[i] = r;
  }
}

// The page as the printer must receive it: the block written by the one
// block writer, which splits a block too tall for its 16-bit row count.
std::vector<std::uint8_t> printedAsBlocks(const BuiltPage& page) {
  veltra::printer::MemoryOutputStream out;
  const std::size_t blockHeader = veltra::printer::rasterBlockHeader(0, 0).size();
  out.write(std::span(page.bytes).first(page.dataStart - blockHeader));
  veltra::printer::writeRasterBlock(out, page.width, page.rows, page.bytes.data() + page.dataStart);
  out.write(veltra::printer::kCut);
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
  const std::size_t w = page.width, h = page.rows;
  if (w == 0 || h == 0 || w * h > kPictureCheckBudget) return;
  const std::uint8_t* rows = page.bytes.data() + page.dataStart;
  std::vector<std::uint8_t> expected;
  if (turn == PageHead::kHalf) {
    BuiltPage turned = page;
    turnHalf(turned);
    expected.assign(turned.bytes.begin() + static_cast<std::ptrdiff_t>(page.dataStart),
                    turned.bytes.begin() + static_cast<std::ptrdiff_t>(page.dataStart + w * h));
  } else {
    expected = quarterTurnedDotByDot(rows, w, h, turn == PageHead::kClockwise);
  }
  for (BitKernel kernel : {BitKernel::Portable, BitKernel::Sse2, BitKernel::Avx2}) {
    if (!veltra::page::kernelAvailable(kernel)) continue;
    std::vector<std::uint8_t> actual;
    if (turn == PageHead::kHalf) {
      actual.assign(rows, rows + w * h);
      veltra::page::_180TurnOverTwoMatrixArry(actual.data(), w, h, kernel);
    } else {
      actual.assign(expected.size(), 0xA5);  // every byte must be written
      if (turn == PageHead::kClockwise)
        veltra::page::RTurnOverTwoMatrixArry(rows, w, h, actual.data(), kernel);
      else
        veltra::page::LTurnOverTwoMatrixArry(rows, w, h, actual.data(), kernel);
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
  if (page.width * page.rows > kPictureCheckBudget) return;
  BuiltPage expected = page;
  if (head.turn() == PageHead::kHalf) turnHalf(expected);
  const std::vector<std::uint8_t> wanted = printedAsBlocks(expected);
  const Picture want = onlyPicture(veltra::stream::decode(wanted));
  const Picture got = onlyPicture(decoded);
  if (compacted)
    checkSamePicture(fromFirstInk(want), fromFirstInk(got), "compaction must print every dot where it was");
  else
    checkSamePicture(want, got, "a half turn must print the page turned, dot for dot");
}

// The stages as the page loop runs them on a buffered page.
struct Stages {
  veltra::page::PageRotator rotator;
  veltra::page::EmptyRowCompactor compactor;

  bool run(const PageHead& head, veltra::printer::PageBuffer& page, veltra::printer::OutputStream& printer) {
    bool sent = false;
    if (head.turn() != PageHead::kNoTurn) {
      veltra::page::RotationOptions options;
      options.turn = head.turn() == PageHead::kClockwise          ? veltra::page::Turn::Clockwise
                     : head.turn() == PageHead::kCounterClockwise ? veltra::page::Turn::CounterClockwise
                                                                  : veltra::page::Turn::Half;
      options.gUseSuoFang = head.flags & PageHead::kRescale;
      options.bDiscardEmptyLines = head.flags & PageHead::kCompact;
      sent = rotator.procRoateData(page, options, printer) == veltra::page::RotationResult::Sent;
    }
    if (head.flags & PageHead::kCompact) sent = compactor.processEmptyLineData(page, printer) || sent;
    if (!(head.flags & PageHead::kCompact) && head.turn() == PageHead::kNoTurn)
      (void)veltra::page::locateRasterBlock(page.page());
    return sent;
  }
};

void runPage(Stages& stages, const PageHead& head, std::size_t width, std::size_t height, bool firstPage,
             std::span<const std::uint8_t> data) {
  const bool quarter = head.turn() == PageHead::kClockwise || head.turn() == PageHead::kCounterClockwise;
  const std::size_t budget = quarter && (head.flags & PageHead::kRescale) ? kRescaledPageDataBudget
                             : width <= kNarrowPageBytes                   ? kNarrowPageDataBudget
                                                                           : kPageDataBudget;
  // Only the page's length tells a tall block from a short one, and rows of
  // no bytes have none.
  const bool tall = (head.flags & PageHead::kTall) && width > 0;
  const std::size_t claimed = height + (tall ? kRowsFor16Bits * (1 + head.spoilWhere() % 9) : 0);
  BuiltPage page = buildPage(head, width, rowsWithinBudget(width, claimed, budget), firstPage, data);
  const bool intact = head.spoilKind() == PageHead::kIntact;
  spoil(head, page);

  if (intact && head.turn() != PageHead::kNoTurn) checkTurnKernels(head.turn(), page);

  veltra::printer::PageBuffer buffer = pageBufferOf(page.bytes);
  veltra::printer::MemoryOutputStream printer;
  const bool sent = stages.run(head, buffer, printer);
  if (intact) checkSentPage(head, page, printer.bytes(), sent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  PageHead head;
  if (!PageHead::decode(input, head)) return -1;
  Stages stages;
  if (head.flags & PageHead::kRaw) {
    veltra::printer::PageBuffer buffer = pageBufferOf(input);
    veltra::printer::MemoryOutputStream printer;
    stages.run(head, buffer, printer);
    return 0;
  }
  const bool firstPage = head.flags & PageHead::kFirstPage;
  runPage(stages, head, head.width, head.height, firstPage, input);
  // A later page of the job, through the same stages with what they kept.
  if (head.flags & PageHead::kTwoPages) runPage(stages, head, head.secondWidth, head.secondHeight, false, input);
  return 0;
}
