// The stream decoder judges every other test's output, so its own cases are
// hand-written byte streams with exactly known commands, faults and pictures.
#include "tools/stream_decoder.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace vs = veltra::stream;
using Bytes = std::vector<std::uint8_t>;

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) append(all, part);
  return all;
}

Bytes init() { return {0x1B, 0x40}; }
Bytes feed(std::uint8_t dots) { return {0x1B, 0x4A, dots}; }
Bytes cut() { return {0x1D, 0x56, 0x42, 0x00}; }
Bytes zeros(std::size_t n) { return Bytes(n, 0x00); }
// The last two bytes are the same 1B 40 that starts a job, so the decoder tells a cancel from a
// job start by the 600 zeros before it. The whole sequence is 602 bytes.
Bytes cancel() { return cat({zeros(600), init()}); }

// The eight settings as every page starts with them, all with one value.
Bytes settings(std::uint8_t value) {
  Bytes bytes;
  // Each setting takes three bytes, so the eight fill 24 and the feed after them on a job's first
  // page starts at offset 26. The order of the codes here must match kSettingsFF.
  for (std::uint8_t code : {0x34, 0x36, 0x35, 0x33, 0x39, 0x3A, 0x37, 0x3B}) bytes.insert(bytes.end(), {0x1A, code, value});
  return bytes;
}
constexpr const char* kSettingsFF = "set34=ff set36=ff set35=ff set33=ff set39=ff set3a=ff set37=ff set3b=ff";

// Sizes go out low byte first: a width of 0x148 becomes 48 01. The data is not measured against
// the size, so that cases can build blocks whose rows are cut short.
Bytes block(int widthBytes, int rows, Bytes data) {
  Bytes header{0x1D, 0x76, 0x30, 0x00, std::uint8_t(widthBytes), std::uint8_t(widthBytes >> 8), std::uint8_t(rows),
               std::uint8_t(rows >> 8)};
  return cat({header, data});
}
Bytes blankBlock(int widthBytes, int rows) { return block(widthBytes, rows, zeros(std::size_t(widthBytes * rows))); }

// Fixed offsets used by later tests come from this layout: init at 0, settings at 2, feed at 26,
// block header at 29 and its rows at 37.
Bytes firstPage(Bytes blockBytes) { return cat({init(), settings(0xFF), feed(24), blockBytes, cut()}); }

struct DecodeCase {
  const char* name;
  Bytes stream;
  std::string summary;      // commands and "bad@offset" for each problem
  std::string firstProblem; // part of the first problem's text; empty for a clean stream
};

// GoogleTest finds this by overload and prints the case's name in failure messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Both TEST_P bodies below run on every case of the one table, so a new stream is tried with
// decode and with check alike.
class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, CommandsAndProblems) {
  const DecodeCase& c = GetParam();
  const vs::Decoded decoded = vs::decode(c.stream);
  EXPECT_EQ(vs::summary(decoded), c.summary) << vs::describeProblems(decoded);
  if (c.firstProblem.empty()) {
    EXPECT_TRUE(decoded.ok()) << vs::describeProblems(decoded);
  } else {
    // Has to stop the test here, because front() on an empty list of problems is undefined.
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.problems.front().what.find(c.firstProblem), std::string::npos) << vs::describeProblems(decoded);
  }
}

// The lone 1A is at 0, the cancel fills 1 to 602, and the setting's other two bytes are left at
// 603. That gives two faults with an intact cancel between them.
const Bytes kSplitSetting = cat({{0x1A}, cancel(), {0x34, 0xFF}, cut()});
// A cancel put into the middle of a block's rows: the block takes the
// cancel's bytes as data and its own last rows are left over.
const Bytes kSplitBlock = cat({block(100, 8, Bytes(400, 0xAA)), cancel(), Bytes(400, 0x55), cut()});

// Many faulty cases begin with a cut or init so that the expected offset is not 0. A page starts
// at its first setting, feed or block, not at init, hence bad@2 in PageWithoutCut. In kSplitBlock
// the header and 800 data bytes end at 808, having taken 400 of the cancel's zeros. The other 200
// zeros are the fault at 808, the 1B 40 at 1008 now reads as init, and the 400 bytes 55 are the
// fault at 1010.
INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeTable,
    testing::Values(
        DecodeCase{"Empty", {}, "", ""},
        DecodeCase{"FirstPage", firstPage(block(2, 3, Bytes(6, 0xAA))),
                   std::string("init ") + kSettingsFF + " feed24 block2x3 cut", ""},
        DecodeCase{"SettingValuesAndFeeds", cat({{0x1A, 0x35, 0x2C, 0x1A, 0x3B, 0x00}, feed(1), feed(255), cut()}),
                   "set35=2c set3b=00 feed1 feed255 cut", ""},
        DecodeCase{"EmptyBlocks", cat({blankBlock(0, 5), blankBlock(7, 0), cut()}), "block0x5 block7x0 cut", ""},
        DecodeCase{"WideBlockSizesAreLowByteFirst", cat({blankBlock(0x148, 0x102), cut()}), "block328x258 cut", ""},
        DecodeCase{"CancelWhileRowsAreRead", cat({settings(0xFF), feed(24), cancel(), blankBlock(1, 1), cut()}),
                   std::string(kSettingsFF) + " feed24 cancel block1x1 cut", ""},
        DecodeCase{"CancelledJobEndsAfterCancel", cat({init(), feed(24), cancel()}), "init feed24 cancel", ""},
        DecodeCase{"JobStartWithoutPages", init(), "init", ""},
        DecodeCase{"UnknownByte", cat({init(), {0x7F}, cut()}), "init bad@2 cut", "unknown byte 7F"},
        DecodeCase{"UnknownSetting", cat({{0x1A, 0x99, 0x01}, cut()}), "bad@0 cut", "unknown settings command 1A 99"},
        DecodeCase{"UnknownEscCommand", cat({{0x1B, 0x41}, cut()}), "bad@0 cut", "unknown command 1B 41"},
        DecodeCase{"RasterModeOtherThanNormal", cat({{0x1D, 0x76, 0x30, 0x01, 1, 0, 1, 0, 0xFF}, cut()}),
                   "bad@0 cut", "unknown command 1D 76 30 01"},
        DecodeCase{"CutWithOtherFunction", cat({{0x1D, 0x56, 0x41, 0x00}, cut()}), "bad@0 cut", "unknown command 1D 56 41 00"},
        DecodeCase{"BlockCutShort", cat({cut(), block(2, 3, Bytes(4, 0xFF))}), "cut bad@4",
                   "raster block 2 x 3 cut short: it needs 6 data bytes, 4 follow"},
        DecodeCase{"BlockCutShortInsideAPage", cat({feed(24), block(2, 3, Bytes(4, 0xFF))}), "bad@0 feed24 bad@3",
                   "not ended by a cut"},
        DecodeCase{"BlockSizeCutShort", cat({cut(), {0x1D, 0x76, 0x30, 0x00, 0x02}}), "cut bad@4",
                   "raster block size cut short"},
        DecodeCase{"SettingCutShort", cat({cut(), {0x1A, 0x34}}), "cut bad@4", "print pressure command cut short"},
        DecodeCase{"PageWithoutCut", cat({init(), settings(0xFF), feed(24), blankBlock(1, 1)}),
                   std::string("init bad@2 ") + kSettingsFF + " feed24 block1x1", "not ended by a cut"},
        DecodeCase{"PageAfterCancelWithoutCut", cat({cancel(), blankBlock(1, 1)}), "cancel bad@602 block1x1",
                   "not ended by a cut"},
        DecodeCase{"CancelFillTooShort", cat({zeros(599), init(), cut()}), "bad@0 init cut", "run of 599 bytes 00 before 1B 40"},
        DecodeCase{"CancelFillTooLong", cat({zeros(601), init(), cut()}), "bad@0 cancel cut", "run of 601 bytes 00"},
        DecodeCase{"CancelCutShort", cat({cut(), zeros(600), {0x1B}}), "cut bad@4", "cancel sequence cut short"},
        DecodeCase{"CancelSplitsSetting", kSplitSetting, "bad@0 cancel bad@603 cut", "cut this command in two"},
        DecodeCase{"CancelInsideBlockRows", kSplitBlock, "block100x8 bad@808 init bad@1010 cut",
                   "the cancel sequence at 000408 lies inside the raster block at 000000"},
        DecodeCase{"DecodingResumesAfterGarbage", cat({{0x55, 0x66, 0x1D, 0x77}, feed(3), cut()}), "bad@0 feed3 cut",
                   "4 bytes skipped"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// The check that keeps no commands judges every stream as decode does:
// it fails exactly the streams decode finds problems in, at one of them.
TEST_P(DecodeTable, CheckStopsAtOneOfDecodesProblems) {
  const DecodeCase& c = GetParam();
  const vs::Decoded decoded = vs::decode(c.stream);
  const std::optional<vs::Problem> problem = vs::check(c.stream);
  ASSERT_EQ(problem.has_value(), !decoded.ok()) << vs::describeProblems(decoded);
  if (!problem) return;
  // The match may be with any of decode's problems, not just the first: an unended page is listed
  // at its start, ahead of a fault inside it, and check may stop at either. The rfind at position
  // 0 is a starts-with test, so decode's text may go on after check's.
  const bool found = std::any_of(decoded.problems.begin(), decoded.problems.end(), [&](const vs::Problem& p) {
    return p.offset == problem->offset && p.what.rfind(problem->what, 0) == 0;
  });
  EXPECT_TRUE(found) << problem->offset << ": " << problem->what << "\n" << vs::describeProblems(decoded);
}

// A caller's own refusal stops the check at that command, and nothing
// after it is handed on.
TEST(Check, ACommandRefusedEndsTheCheckThere) {
  // The commands start at 0, 2, 5 and 8. The feed of 200 at 5 is refused, so the cut at 8 must not
  // reach the callback.
  const Bytes stream = cat({init(), feed(3), feed(200), cut()});
  std::vector<std::size_t> seen;
  // An empty string accepts the command. Any other text ends the check and comes back as the
  // problem, with the offset of the refused command.
  const std::optional<vs::Problem> problem = vs::check(stream, [&](const vs::Command& c) -> std::string {
    seen.push_back(c.offset);
    return c.op == vs::Op::Feed && c.value > 100 ? "too much paper" : "";
  });
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->offset, 5u);
  EXPECT_EQ(problem->what, "too much paper");
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 2, 5}));
}

TEST(Decode, CommandFieldsFollowThePageLayout) {
  Bytes rows{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  const Bytes stream = firstPage(block(2, 3, rows));
  const vs::Decoded decoded = vs::decode(stream);
  ASSERT_TRUE(decoded.ok());
  // One init, eight settings, one feed, one block and one cut.
  ASSERT_EQ(decoded.commands.size(), 12u);

  // Index 3 is the third setting, after init and two others: 2 + 2 * 3 = offset 8.
  const vs::Command& density = decoded.commands[3];
  EXPECT_EQ(density.op, vs::Op::Setting);
  EXPECT_EQ(density.offset, 8u);
  EXPECT_EQ(density.code, 0x35);
  EXPECT_EQ(density.value, 0xFF);

  const vs::Command& topFeed = decoded.commands[9];
  EXPECT_EQ(topFeed.op, vs::Op::Feed);
  EXPECT_EQ(topFeed.offset, 26u);
  EXPECT_EQ(topFeed.value, 24);

  const vs::Command& raster = decoded.commands[10];
  EXPECT_EQ(raster.op, vs::Op::RasterBlock);
  EXPECT_EQ(raster.offset, 29u);
  // The length counts the 8 header bytes as well as the 6 data bytes.
  EXPECT_EQ(raster.length, 14u);
  EXPECT_EQ(raster.widthBytes, 2);
  EXPECT_EQ(raster.rows, 3);
  // Comparing addresses shows that data points into the caller's stream and is not a copy, so the
  // stream must outlive the decoded commands.
  EXPECT_EQ(raster.data.data(), stream.data() + 37);  // rows start at 37 on a job's first page
  EXPECT_EQ(Bytes(raster.data.begin(), raster.data.end()), rows);

  EXPECT_EQ(decoded.commands[11].op, vs::Op::Cut);
  EXPECT_EQ(decoded.commands[11].offset, 43u);
}

TEST(Decode, EveryCommandKindOfAFirstPageIsExplained) {
  // The block at 11 has 8 header and 306 data bytes, which puts the cut at 325. The cancel at 329
  // is 602 bytes long, so the next feed is at 931.
  const Bytes stream = cat({init(), {0x1A, 0x34, 0x2C, 0x1A, 0x3B, 0x00}, feed(24), blankBlock(102, 3), cut(),
                            cancel(), feed(8), cut()});
  // Offsets are decimal, while a setting's value is given in decimal and then in hex. The page
  // count runs on across the cancel: the second cut ends page 2.
  EXPECT_EQ(vs::explain(vs::decode(stream)),
            "000000 initialize\n"
            "000002 print pressure 44 (2c)\n"
            "000005 top offset 0 (00)\n"
            "000008 feed 24 dots\n"
            "000011 raster 102 x 3 (816 dots wide, 306 bytes)\n"
            "000325 cut, end of page 1\n"
            "000329 cancel sequence (600 x 00, then 1B 40)\n"
            "000931 feed 8 dots\n"
            "000934 cut, end of page 2\n");
}

TEST(Decode, ProblemsAreDescribedWithTheirOffsets) {
  const Bytes stream = cat({init(), {0x7F}, cut()});
  EXPECT_EQ(vs::describeProblems(vs::decode(stream)), "000002: unknown byte 7F\n");
}

TEST(Decode, GarbageStopsTheCheckAfterTheProblemLimit) {
  Bytes stream;
  // The valid 1B 40 after each bad byte keeps the faults apart; garbage in one run would be
  // skipped as a single problem. The 3,000 rounds must stay above kMaxProblems.
  for (int i = 0; i < 3000; ++i) append(stream, {0x7F, 0x1B, 0x40});
  const vs::Decoded decoded = vs::decode(stream);
  // The extra entry is the closing note that the rest was not checked. The last fault counted is
  // at 3 * (kMaxProblems - 1), and the note points one byte further.
  ASSERT_EQ(decoded.problems.size(), vs::kMaxProblems + 1);
  EXPECT_EQ(decoded.problems.back().offset, 3 * vs::kMaxProblems - 2);  // the 1B 40 after the last fault counted
  EXPECT_NE(decoded.problems.back().what.find("not checked"), std::string::npos);
}

TEST(Decode, AMultiMegabyteStreamDecodesWhole) {
  // A long receipt: 40 pages of 2,000 rows of 72 bytes, half of them blank.
  Bytes stream = init();
  Bytes rows(72 * 2000, 0x00);
  // Since 7 is odd, 256 bytes in a row take every value once. The rows therefore hold 1A, 1B and
  // 1D too, which must be read as dots and not as commands.
  for (std::size_t i = 0; i < rows.size() / 2; ++i) rows[i] = std::uint8_t(i * 7 + 1);
  for (int page = 0; page < 40; ++page) append(stream, cat({settings(3), feed(24), block(72, 2000, rows), cut()}));
  const vs::Decoded decoded = vs::decode(stream);
  ASSERT_TRUE(decoded.ok()) << vs::describeProblems(decoded);
  // One init for the job, then eight settings, a feed, a block and a cut for each page.
  EXPECT_EQ(decoded.commands.size(), 1u + 40u * 11u);
  // The last cut is 4 bytes long and must reach the end exactly, so no byte of the stream is left
  // unexplained.
  EXPECT_EQ(decoded.commands.back().offset + 4, stream.size());
}

TEST(Difference, PointsAtTheFirstDifferingDotByte) {
  const Bytes expected = firstPage(blankBlock(2, 3));
  Bytes actual = expected;
  // Rows start at 37 and are 2 bytes wide, so two bytes on is the start of row 1, at offset 39.
  actual[37 + 2] = 0x80;  // row 1, byte 0
  EXPECT_EQ(vs::describeDifference(expected, expected), "");
  const std::string text = vs::describeDifference(expected, actual);
  EXPECT_NE(text.find("offset 000039: expected 00, got 80"), std::string::npos) << text;
  EXPECT_NE(text.find("row 1, byte 0 of the raster block at 000029"), std::string::npos) << text;
  EXPECT_NE(text.find("000029 raster 2 x 3"), std::string::npos) << text;
}

TEST(Difference, ReportsAStreamThatEndsEarly) {
  const Bytes expected = firstPage(blankBlock(2, 3));
  // Drops the 4-byte cut. The first byte missed is its 1D, and the shortened stream also has an
  // unended page, which the text must mention as well.
  const Bytes actual(expected.begin(), expected.end() - 4);
  const std::string text = vs::describeDifference(expected, actual);
  EXPECT_NE(text.find("expected 1D, got the end of the stream"), std::string::npos) << text;
  EXPECT_NE(text.find("not ended by a cut"), std::string::npos) << text;
}

// Page one: top feed, a 16-dot block with a bar, a feed, a narrower block;
// a cancel on the way changes nothing on the paper. Page two: one row.
// The uncut rest of the stream is not a page of paper yet.
const Bytes kTwoPages = cat({settings(0), feed(24),
                             block(2, 3, {0x00, 0x00, 0x0F, 0xF0, 0x00, 0x00}),  // dots 4..11 of row 1
                             feed(10), cancel(), block(1, 2, {0x80, 0x01}), cut(),
                             block(3, 1, {0xFF, 0x00, 0x01}), cut(), feed(5), cancel()});

// Picture::black throws for dots off the paper, so y must be a row of the picture.
std::vector<int> blackDotsInRow(const vs::Picture& picture, int y) {
  std::vector<int> xs;
  for (int x = 0; x < picture.widthDots; ++x) {
    if (picture.black(x, y)) xs.push_back(x);
  }
  return xs;
}

TEST(Render, OnePicturePerCutWithFeedsAsBlankPaper) {
  const std::vector<vs::Picture> pictures = vs::render(vs::decode(kTwoPages));
  // The feed and cancel after the second cut must not make a third picture.
  ASSERT_EQ(pictures.size(), 2u);

  const vs::Picture& first = pictures[0];
  // The widest block sets the page's width: 2 bytes are 16 dots, although the later block is only
  // 8 wide.
  ASSERT_EQ(first.widthDots, 16);
  ASSERT_EQ(first.heightDots, 24 + 3 + 10 + 2);
  for (int y = 0; y < first.heightDots; ++y) {
    std::vector<int> expected;
    // The 24 fed rows come first, so row 1 of the block is picture row 25. Its bytes 0F F0 set the
    // low four bits of the first byte and the high four of the second: dots 4 to 11.
    if (y == 25) expected = {4, 5, 6, 7, 8, 9, 10, 11};
    // 24 fed rows, 3 block rows and 10 more fed rows come before it. The highest bit is the
    // leftmost dot, so 80 is dot 0 and 01 in the next row is dot 7.
    if (y == 37) expected = {0};  // the narrow block is drawn from the left edge
    if (y == 38) expected = {7};
    EXPECT_EQ(blackDotsInRow(first, y), expected) << "row " << y;
  }

  const vs::Picture& second = pictures[1];
  // Nothing carries over from page one: there is no feed before this block, so the page is one row
  // high and 3 bytes wide.
  ASSERT_EQ(second.widthDots, 24);
  ASSERT_EQ(second.heightDots, 1);
  EXPECT_EQ(blackDotsInRow(second, 0), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 23}));
}

TEST(Render, DotsOffThePaperAreRefused) {
  const Bytes stream = cat({blankBlock(1, 2), cut()});
  const vs::Picture picture = vs::render(vs::decode(stream)).at(0);
  EXPECT_FALSE(picture.black(7, 1));
  // The page is 8 x 2 dots. Each coordinate has its own limit: counted on through the rows, dot 8
  // of row 0 would pass for dot 0 of row 1.
  EXPECT_THROW(picture.black(8, 0), std::out_of_range);
  EXPECT_THROW(picture.black(0, 2), std::out_of_range);
  EXPECT_THROW(picture.black(-1, 0), std::out_of_range);
}

TEST(Render, PaperBeyondTheLimitIsRefusedNotAllocated) {
  // One 524,280-dot row, then 9,000 feeds of 255 rows: 1.2 T dots claimed
  // by 27 kB of feeds.
  Bytes stream = blankBlock(0xFFFF, 1);
  for (int i = 0; i < 9000; ++i) append(stream, feed(255));
  append(stream, cut());
  EXPECT_THROW(vs::render(vs::decode(stream)), std::length_error);
}

// Gives each test a new directory of its own, so files left by one test cannot satisfy the checks
// of another.
class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the six X's, so this must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/stream-decoder-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// The size, depth and colour type are those stored in the file, read before the pixels are
// expanded. When ok is false the file could not be opened or libpng rejected it.
struct PngRead {
  bool ok = false;
  png_uint_32 width = 0, height = 0, xPerUnit = 0, yPerUnit = 0;
  int bitDepth = 0, colorType = 0, unit = -1;
  std::vector<std::uint8_t> grey;  // one byte per pixel after expansion
};

PngRead readPng(const std::string& path) {
  PngRead result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return result;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so this must be set before the first read. The
  // branch then frees the read structs and closes the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    result.ok = false;
    return result;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  png_get_IHDR(png, info, &result.width, &result.height, &result.bitDepth, &result.colorType, nullptr, nullptr,
               nullptr);
  png_get_pHYs(png, info, &result.xPerUnit, &result.yPerUnit, &result.unit);
  // Turns the stored bits into whole bytes, 0 to 0 and 1 to 255. The update call after it makes
  // the change take effect and must come before any row is read.
  png_set_expand_gray_1_2_4_to_8(png);
  png_read_update_info(png, info);
  result.grey.resize(std::size_t(result.width) * result.height);
  // Each row lands width bytes after the last, which holds for a grey image without alpha, at one
  // byte per pixel.
  for (png_uint_32 y = 0; y < result.height; ++y) png_read_row(png, result.grey.data() + y * result.width, nullptr);
  // Reads on to the end of the file, so damage after the last row also leaves ok false.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  result.ok = true;
  return result;
}

using Png = TempDir;

TEST_F(Png, ReadsBackAsOneBitBlackOnWhiteAt203Dpi) {
  const vs::Picture picture = vs::render(vs::decode(kTwoPages)).at(0);
  const std::string path = dir / "page.png";
  std::string error;
  ASSERT_TRUE(vs::writePng(picture, path, &error)) << error;

  const PngRead png = readPng(path);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 16u);
  EXPECT_EQ(png.height, 39u);
  EXPECT_EQ(png.bitDepth, 1);
  EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(png.unit, PNG_RESOLUTION_METER);
  // 203 dots per inch divided by 0.0254 metres per inch is 7992.1, stored as a whole number.
  EXPECT_EQ(png.xPerUnit, 7992u);
  EXPECT_EQ(png.yPerUnit, 7992u);
  for (int y = 0; y < picture.heightDots; ++y) {
    for (int x = 0; x < picture.widthDots; ++x) {
      // In a grey PNG 0 is black and 255 white, the reverse of a printer's set bit. The assert
      // ends the test at the first wrong dot instead of reporting hundreds.
      ASSERT_EQ(png.grey[std::size_t(y) * 16 + std::size_t(x)], picture.black(x, y) ? 0 : 255) << x << "," << y;
    }
  }
}

TEST_F(Png, RefusesAnEmptyPageAndAnUnwritablePath) {
  std::string error;
  // PNG allows no image of zero width. The refusal must also leave no file behind.
  EXPECT_FALSE(vs::writePng(vs::Picture{0, 24, {}}, dir / "empty.png", &error));
  EXPECT_NE(error.find("0 x 24"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));

  const vs::Picture picture = vs::render(vs::decode(kTwoPages)).at(0);
  EXPECT_FALSE(vs::writePng(picture, dir / "no-such-dir" / "page.png", &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// The preview command, run as people and the end-to-end tests run it.
class Preview : public TempDir {
 protected:
  // The arguments go through the shell unquoted, so a space separates them. Returns the exit
  // status, or -1 if the command did not end normally; out and err are replaced on each run.
  int run(const std::string& arguments, const Bytes& input) {
    const auto stdinPath = dir / "stream.bin";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the command reads it.
    std::ofstream(stdinPath, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    const std::string command = std::string(VELTRA_PREVIEW_PATH) + " " + arguments + " < " + stdinPath.string() +
                                " > " + (dir / "out.txt").string() + " 2> " + (dir / "err.txt").string();
    const int status = std::system(command.c_str());
    out = slurp(dir / "out.txt");
    err = slurp(dir / "err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string slurp(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string.
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
  }
  std::string out, err;
};

TEST_F(Preview, ExplainsACleanStreamAndDrawsOnePngPerCut) {
  const std::string prefix = (dir / "label").string();
  ASSERT_EQ(run("-o " + prefix, kTwoPages), 0) << err;
  // kTwoPages has no init, so its settings start at 0 and the feed comes at 24.
  EXPECT_NE(out.find("000024 feed 24 dots\n000027 raster 2 x 3"), std::string::npos) << out;
  EXPECT_EQ(err, "");
  // readPng gives a height of 0 for a file it cannot open, so these two lines also check that the
  // pictures exist.
  EXPECT_EQ(readPng(prefix + "-1.png").height, 39u);
  EXPECT_EQ(readPng(prefix + "-2.png").width, 24u);
  EXPECT_FALSE(std::filesystem::exists(prefix + "-3.png"));
}

TEST_F(Preview, ReadsAFileArgument) {
  // These are the first three bytes of a cut; its closing 00 is missing. The stream is named as an
  // argument, and standard input is empty.
  std::ofstream(dir / "page.bin", std::ios::binary) << "\x1D\x56\x42";
  EXPECT_EQ(run((dir / "page.bin").string(), {}), 1);
  EXPECT_NE(err.find("000000: cut command cut short"), std::string::npos) << err;
}

TEST_F(Preview, ReportsEveryProblemWithItsOffsetAndFails) {
  // The bad byte is at 2 and the cut at 3, so the feed at 7 opens a page that nothing ends. With
  // -q, problems still go to standard error.
  EXPECT_EQ(run("-q", cat({init(), {0x7F}, cut(), feed(3)})), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("000002: unknown byte 7F"), std::string::npos) << err;
  EXPECT_NE(err.find("000007: the page that starts here is not ended by a cut"), std::string::npos) << err;
}

TEST_F(Preview, BadArgumentsGiveUsageAndStatusTwo) {
  // An unknown option, an option without its value, and two file names. Status 2 keeps wrong usage
  // apart from status 1, a faulty stream.
  for (const char* arguments : {"-x", "-o", "a b"}) {
    EXPECT_EQ(run(arguments, {}), 2) << arguments;
    EXPECT_NE(err.find("usage: veltra-preview"), std::string::npos) << arguments;
  }
  EXPECT_EQ(run("--help", {}), 0);
  EXPECT_NE(out.find("-o PREFIX"), std::string::npos);
}

}  // namespace
