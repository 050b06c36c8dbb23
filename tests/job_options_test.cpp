// The job options as the printer sees them: the settings bytes every page
// starts with, from the PPD's defaults and the job's options string, and
// the output mode (direct, turned, compacted) that rotation and compaction
// choose, with the width rule of the job's first page.

#include <gtest/gtest.h>

#include <cups/ppd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "printer/settings.hpp"
#include "support/expected_stream.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "support/test_ppd.hpp"
#include "tools/stream_decoder.hpp"

using namespace veltra::test;
namespace stream = veltra::stream;

namespace {

// A page as CUPS renders it: random dots, the bits past the width clear.
RasterPage randomPage(unsigned width, unsigned height, unsigned seed) {
  RasterPage page = RasterPage::blank(width, height);
  page.fillRandom(seed);
  if (width % 8 != 0) {
    const auto keep = static_cast<std::uint8_t>(0xFF << (8 - width % 8));
    for (unsigned y = 0; y < height; ++y) page.row(y)[page.lineBytes() - 1] &= keep;
  }
  return page;
}

// The test PPD without one of its options.
std::string writePpdWithout(const std::string& dir, const std::string& keyword) {
  std::ifstream in(testPpdPath());
  std::ostringstream out;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.starts_with("*OpenUI *" + keyword + "/")) inside = true;
    if (!inside) out << line << '\n';
    if (line == "*CloseUI: *" + keyword) inside = false;
  }
  std::string path = dir + "/without-" + keyword + ".ppd";
  std::ofstream(path) << out.str();
  return path;
}

// A PPD like the test PPD with other defaults, in a directory of its own.
std::string ppdIn(const TempDir& dir, const std::string& name, const std::map<std::string, std::string>& defaults) {
  const std::string sub = dir.file(name);
  std::filesystem::create_directory(sub);
  return writeTestPpd(sub, defaults);
}

PrinterSettings defaultsWith(void (*change)(PrinterSettings&)) {
  PrinterSettings s = PrinterSettings::testPpdDefaults();
  change(s);
  return s;
}

}  // namespace

// Every page starts with the eight settings, in the printer's order, each
// the low byte of its option's value; -1 (no value) goes out as FF.
TEST(PrinterSettingsFromOptions, EveryPageCarriesTheJobsSettings) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> ppd;  // the test PPD when not given; "" leaves PPD unset
    std::string options;
    PrinterSettings expected;
  };
  const std::vector<Case> cases = {
      {"the PPD's defaults", {}, "", PrinterSettings::testPpdDefaults()},
      {"every setting chosen by the job",
       {},
       "PrintDensity=9 PrintSpeed=10 MarginDensity=11 MarginLength=12 LeftOffset=13 TopOffset=14 "
       "PrintPressure=15 PrintHeating=0",
       PrinterSettings{15, 0, 9, 10, 11, 12, 13, 14}},
      {"300 goes out as its low byte", {}, "PrintDensity=300",
       defaultsWith([](PrinterSettings& s) { s.PrintDensity = 0x2C; })},
      {"-5 goes out as its low byte", {}, "PrintHeating=-5",
       defaultsWith([](PrinterSettings& s) { s.PrintHeating = 0xFB; })},
      {"a keyword without digits reads as 0", {}, "TopOffset=x7",
       defaultsWith([](PrinterSettings& s) { s.TopOffset = 0; })},
      {"a choice the PPD does not have leaves the default", {}, "PrintDensity=77",
       PrinterSettings::testPpdDefaults()},
      {"an option the PPD does not know is ignored", {}, "Sharpness=3 PrintSpeed=9",
       defaultsWith([](PrinterSettings& s) { s.PrintSpeed = 9; })},
      {"defaults of another PPD",
       ppdIn(dir, "other", {{"PrintDensity", "300"}, {"PrintSpeed", "x7"}, {"LeftOffset", "-5"}}), "",
       defaultsWith([](PrinterSettings& s) {
         s.PrintDensity = 0x2C;
         s.PrintSpeed = 0;
         s.LeftOffset = 0xFB;
       })},
      {"a default that names no choice", ppdIn(dir, "no-choice", {{"PrintPressure", "99"}}), "",
       defaultsWith([](PrinterSettings& s) { s.PrintPressure = 0xFF; })},
      {"an option missing from the PPD", writePpdWithout(dir.path(), "PrintSpeed"), "",
       defaultsWith([](PrinterSettings& s) { s.PrintSpeed = 0xFF; })},
      {"no PPD", std::string(), "", PrinterSettings::unset()},
      {"no PPD, whatever the job asks", std::string(), "PrintDensity=3 PrintSpeed=4", PrinterSettings::unset()},
      {"a PPD file that is not there", dir.file("missing.ppd"), "PrintDensity=3", PrinterSettings::unset()},
  };

  const std::vector<RasterPage> pages = {randomPage(16, 3, 1), randomPage(40, 5, 2)};
  const std::vector<std::uint8_t> raster = makeRaster(pages);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRun run;
    run.ppd = c.ppd;
    run.options = c.options;
    FilterResult result = runFilter(raster, run);
    EXPECT_EQ(result.exitStatus, 0) << result.messages;
    EXPECT_TRUE(sameStream(directJob(pages, c.expected), result.output));
  }
}

// Rotation and compaction are chosen per job; a buffered page comes out
// turned or compacted, a direct one exactly as it was read. Pages wider than
// 1,687 dots are never turned, and the job's first page decides for all.
namespace {

enum class Mode { Direct, Turned, Compacted };

const char* nameOf(Mode mode) {
  switch (mode) {
    case Mode::Direct: return "direct";
    case Mode::Turned: return "turned";
    case Mode::Compacted: return "compacted";
  }
  return "?";
}

// Ten inked rows, fifty blank ones, forty inked: compaction turns the
// blank stretch into feeds, a quarter turn changes the block's width.
RasterPage pageWithBlankStretch(unsigned width, unsigned seed) {
  RasterPage page = randomPage(width, 100, seed);
  for (unsigned y = 10; y < 60; ++y) page.fillRow(y, 0x00);
  return page;
}

// The commands of each page, from its first settings command to its cut.
std::vector<std::vector<stream::Command>> pagesOf(const stream::Decoded& decoded) {
  std::vector<std::vector<stream::Command>> pages(1);
  for (const stream::Command& c : decoded.commands) {
    if (c.op == stream::Op::Initialize) continue;
    pages.back().push_back(c);
    if (c.op == stream::Op::Cut) pages.emplace_back();
  }
  pages.pop_back();
  return pages;
}

void expectPageIn(Mode mode, const RasterPage& page, const std::vector<stream::Command>& commands) {
  const int rowLength = static_cast<int>((page.width + 7) / 8);
  int feeds = 0, blockRows = 0;
  bool blocksAtRowLength = true;
  for (const stream::Command& c : commands) {
    if (c.op == stream::Op::Feed) ++feeds;
    if (c.op == stream::Op::RasterBlock) {
      blockRows += c.rows;
      blocksAtRowLength = blocksAtRowLength && c.widthBytes == rowLength;
    }
  }
  if (mode == Mode::Turned) {
    EXPECT_FALSE(blocksAtRowLength) << "the page kept its width of " << rowLength << " bytes: it was not turned";
  } else {
    EXPECT_TRUE(blocksAtRowLength) << "a page " << rowLength << " bytes wide was turned";
    EXPECT_GT(feeds, 1) << "the blank stretch was not compacted into feeds";
    EXPECT_LT(blockRows, static_cast<int>(page.height));
  }
}

}  // namespace

TEST(OutputMode, RotationAndCompactionAsTheOptionsAndTheFirstPageDecide) {
  TempDir dir;
  const std::string turningPpd = writeTestPpd(dir.path(), {{"RotateDegrees", "90"}});
  struct Case {
    std::string options;
    std::vector<unsigned> widths;  // of the job's pages, the first decides
    Mode mode;
    std::optional<std::string> ppd = {};
  };
  const std::vector<Case> cases = {
      {"", {1687}, Mode::Direct},
      {"RotateDegrees=0 DiscardEmpty=0", {1687}, Mode::Direct},
      {"RotateDegrees=45 UserResize=1", {1687}, Mode::Direct},
      {"RotateDegrees=x7", {1687}, Mode::Direct},
      {"RotateDegrees=-5", {1687}, Mode::Direct},
      {"DiscardEmpty=2", {1687}, Mode::Direct},
      {"UserResize=1", {1687}, Mode::Direct},
      {"RotateDegrees=90", {1688}, Mode::Direct},
      {"RotateDegrees=180", {1688}, Mode::Direct},
      {"RotateDegrees=270", {1688}, Mode::Direct},
      {"RotateDegrees=90 UserResize=1", {1688}, Mode::Direct},
      {"RotateDegrees=90", {1688, 1687}, Mode::Direct},
      {"RotateDegrees=90", {1687}, Mode::Turned},
      {"RotateDegrees=270", {1687}, Mode::Turned},
      {"RotateDegrees=90", {1687, 1688}, Mode::Turned},
      {"", {1687}, Mode::Turned, turningPpd},
      {"RotateDegrees=0", {1687}, Mode::Direct, turningPpd},
      {"DiscardEmpty=1", {1688}, Mode::Compacted},
      {"RotateDegrees=90 DiscardEmpty=1", {1688}, Mode::Compacted},
      {"RotateDegrees=270 DiscardEmpty=1 UserResize=1", {1688, 1687}, Mode::Compacted},
  };
  for (const Case& c : cases) {
    std::string trace = "\"" + c.options + "\", widths";
    for (unsigned w : c.widths) trace += " " + std::to_string(w);
    if (c.ppd) trace += ", PPD turning by default";
    SCOPED_TRACE(trace + ": " + nameOf(c.mode));

    std::vector<RasterPage> pages;
    for (unsigned w : c.widths) pages.push_back(pageWithBlankStretch(w, w + static_cast<unsigned>(pages.size())));
    FilterRun run;
    run.options = c.options;
    run.ppd = c.ppd;
    FilterResult result = runFilter(makeRaster(pages), run);
    EXPECT_EQ(result.exitStatus, 0) << result.messages;
    if (c.mode == Mode::Direct) {
      EXPECT_TRUE(sameStream(directJob(pages), result.output));
      continue;
    }
    const stream::Decoded decoded = stream::decode(result.output);
    ASSERT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
    ASSERT_FALSE(decoded.commands.empty());
    EXPECT_EQ(decoded.commands.front().op, stream::Op::Initialize);
    const auto printed = pagesOf(decoded);
    ASSERT_EQ(printed.size(), pages.size()) << stream::summary(decoded);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1) + ": " + stream::summary(decoded));
      expectPageIn(c.mode, pages[i], printed[i]);
    }
  }
}

// The shipped PPD offers each setting of the printer's table under its
// keyword, with every value from its lowest to its highest as a choice and
// the table's default marked, so that a queue's defaults and the printer
// application's are the same.
TEST(ShippedPpd, OffersEverySettingOfThePrintersTable) {
  ppd_file_t* ppd = ppdOpenFile(VELTRA_PPD_PATH);
  ASSERT_NE(ppd, nullptr) << VELTRA_PPD_PATH;
  for (const veltra::printer::SettingRow& row : veltra::printer::kSettings) {
    SCOPED_TRACE(row.ppdKeyword);
    ppd_option_t* option = ppdFindOption(ppd, row.ppdKeyword);
    ASSERT_NE(option, nullptr);
    std::vector<int> choices;
    for (int i = 0; i < option->num_choices; ++i) choices.push_back(std::stoi(option->choices[i].choice));
    std::vector<int> range;
    for (int value = row.lowest; value <= row.highest; ++value) range.push_back(value);
    EXPECT_EQ(choices, range);
    EXPECT_EQ(std::stoi(option->defchoice), row.defaultValue);
  }
  ppdClose(ppd);
}
