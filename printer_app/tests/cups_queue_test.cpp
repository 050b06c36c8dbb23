// CUPS as a driverless client of the printer application, as a user sets it
// up: a scheduler of the test's own adds the application's printer with
// `lpadmin -m everywhere` (the PPD made of what the printer answers over
// IPP), and `lp` prints through that queue, CUPS's own filters and its ipp
// backend, to the application on loopback, whose file: device keeps the
// printer's bytes. What CUPS 2.4 lets such a queue's jobs ask for is what
// the README says of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_server.hpp"
#include "e2e/private_cups.hpp"
#include "support/expected_stream.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::apptest {
namespace {

namespace vs = veltra::stream;
using namespace std::chrono_literals;

constexpr auto kJobLimit = 60s;
constexpr int kAppJobLimitSeconds = 60;
constexpr const char* kQueue = "label";
// A 4 x 6 in label.
const std::string kSampleLabel = std::string(VELTRA_SOURCE_DIR) + "/samples/shipping-label.pdf";

int wholeBytesOfDots(int dots) { return (dots + 7) / 8 * 8; }

// What a PPD offers for one option: its choices in the PPD's order and its default.
struct PpdOption {
  std::vector<std::string> choices;
  std::string defaultChoice;
  bool offers(const std::string& choice) const {
    return std::find(choices.begin(), choices.end(), choice) != choices.end();
  }
  std::string describe() const {
    std::string text = "default " + defaultChoice + "; choices";
    for (const std::string& choice : choices) text += " " + choice;
    return text;
  }
};

PpdOption readPpdOption(const std::string& ppd, const std::string& keyword) {
  PpdOption option;
  const std::regex choiceLine("^\\*" + keyword + " ([^/:]+)[/:]");
  const std::regex defaultLine("^\\*Default" + keyword + ": *(\\S+)");
  std::istringstream lines(ppd);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, match, choiceLine)) option.choices.push_back(match[1]);
    if (std::regex_search(line, match, defaultLine)) option.defaultChoice = match[1];
  }
  return option;
}

// A *PaperDimension line: a PageSize choice's width and length in points.
struct PaperDimension {
  double width = 0;
  double length = 0;
  bool sameSizeAs(const pwg_media_t& media) const {
    constexpr double kPointsPerHundredthMm = 72.0 / 2540;
    return std::abs(width - media.width * kPointsPerHundredthMm) < 0.5 &&
           std::abs(length - media.length * kPointsPerHundredthMm) < 0.5;
  }
};

// A one-page PDF `name` in `files`, drawn by `postscript` (Ghostscript's pdfwrite).
std::string pdfOf(const test::TempDir& files, const std::string& name, const std::string& postscript) {
  const std::string path = files.file(name);
  const CommandResult made = runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                         "-sOutputFile=" + path, "-c", postscript});
  EXPECT_EQ(made.exitStatus, 0) << made.output;
  return path;
}

// A label of flat 40 % grey: a threshold leaves it white, a dither spreads
// dots over it, so the bytes tell which the printer was asked for.
std::string greyLabelPdf(const test::TempDir& files) {
  return pdfOf(files, "grey.pdf", "<</PageSize [288 432]>> setpagedevice 0.6 setgray 0 0 288 432 rectfill showpage");
}

// The printer's settings commands of a stream's first page, "1a33=03 ...".
std::string settingsOf(const std::vector<std::uint8_t>& printed) {
  const vs::Decoded decoded = vs::decode(printed);
  EXPECT_TRUE(decoded.ok()) << vs::describeProblems(decoded);
  std::string text;
  for (const vs::Command& command : decoded.commands) {
    if (command.op == vs::Op::RasterBlock) break;
    if (command.op != vs::Op::Setting) continue;
    char one[16];
    std::snprintf(one, sizeof one, "1a%02x=%02x ", command.code, command.value);
    text += one;
  }
  return text;
}

std::vector<PaperDimension> paperDimensions(const std::string& ppd) {
  std::vector<PaperDimension> dimensions;
  const std::regex line("^\\*PaperDimension [^:]+: *\"([0-9.]+) ([0-9.]+)\"");
  std::istringstream lines(ppd);
  std::smatch match;
  for (std::string text; std::getline(lines, text);)
    if (std::regex_search(text, match, line))
      dimensions.push_back({std::stod(match[1]), std::stod(match[2])});
  return dimensions;
}

class CupsQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      cups_ = std::make_unique<e2e::PrivateCups>();
    } catch (const std::exception& failure) {
      FAIL() << failure.what();
    }
    app_.addFilePrinter();
    // The printer as the application's URI names it, on loopback.
    cups_->addDriverlessQueue(kQueue, "ipp://127.0.0.1:" + std::to_string(app_.port()) + "/ipp/print/label");
  }

  std::string ppd() const {
    std::ifstream in(cups_->ppdFile(kQueue));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // `lp -d label [options] -t NAME document` and the job's end at the
  // scheduler and at the application (each test has a server of its own,
  // whose jobs are numbered from 1); returns the printer's bytes, which the
  // file: device wrote under NAME.
  std::vector<std::uint8_t> printThroughCups(const std::string& document, const std::string& name,
                                             std::vector<std::string> lpOptions = {}) {
    lpOptions.insert(lpOptions.end(), {"-t", name});
    const int job = cups_->print(kQueue, document, lpOptions);
    const e2e::JobEnd end = cups_->waitForEnd(kQueue, job, kJobLimit);
    EXPECT_TRUE(end.ended) << "CUPS job " << job << ": " << e2e::describe(end) << "\n" << cups_->jobLog(job);
    EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << cups_->jobLog(job);
    const JobOutcome printed = app_.waitForJob(++appJobs_, "label", kAppJobLimitSeconds);
    EXPECT_EQ(printed.state, IPP_JSTATE_COMPLETED) << printed.message << " " << printed.reasons << "\n"
                                                   << cups_->jobLog(job) << app_.log();
    return printedBytes(app_, name);
  }

  // The same document sent to the application itself, as `name`.
  std::vector<std::uint8_t> printDirectly(const std::string& document, const std::string& name,
                                          const char* colorMode) {
    const int job = app_.printFile(document, "application/pdf", [&](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
      ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, colorMode);
    });
    EXPECT_EQ(job, ++appJobs_);
    EXPECT_EQ(app_.waitForJob(job).state, IPP_JSTATE_COMPLETED);
    return printedBytes(app_, name);
  }

  // The printer's media-supported, less the ends of its size ranges
  // (custom_min_..., roll_max_...) and the receipt rolls (one width, any
  // length: CUPS offers them as custom sizes).
  std::vector<std::string> fixedSizesOfThePrinter() const {
    std::vector<std::string> sizes;
    ipp_t* answer = app_.request(IPP_OP_GET_PRINTER_ATTRIBUTES, app_.printerUri(), [](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "media-supported");
    });
    ipp_attribute_t* media = ippFindAttribute(answer, "media-supported", IPP_TAG_ZERO);
    for (int i = 0; i < ippGetCount(media); ++i) {
      const std::string name = ippGetString(media, i, nullptr);
      if (name.find("_min_") == std::string::npos && name.find("_max_") == std::string::npos &&
          name.find("-roll_") == std::string::npos)
        sizes.push_back(name);
    }
    ippDelete(answer);
    return sizes;
  }

  AppServer app_;
  std::unique_ptr<e2e::PrivateCups> cups_;
  int appJobs_ = 0;  // the jobs the application was sent
};

// The size a job asks for through the queue, and the page the printer gets
// in dots at 203 dpi.
struct SizeCase {
  const char* name;
  std::vector<std::string> lpOptions;
  int widthDots;
  int lengthDots;
};

void PrintTo(const SizeCase& size, std::ostream* out) { *out << size.name; }

const SizeCase kSizeCases[] = {
    {"QueueDefault", {}, 812, 1218},  // the printer's default medium, the 4 x 6 in label
    {"ListedSize", {"-o", "media=oe_2x1in_2x1in"}, 406, 203},
    {"CustomSize", {"-o", "media=Custom.2x3in"}, 406, 609},
};

class CupsQueueSizes : public CupsQueue, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CupsQueueSizes, LabelPdfPrintsAsAPageOfTheSizeAskedFor) {
  const std::vector<std::uint8_t> bytes = printThroughCups(kSampleLabel, "sample-label", GetParam().lpOptions);
  const vs::Decoded decoded = vs::decode(bytes);
  ASSERT_FALSE(bytes.empty()) << "the application's printer received nothing";
  ASSERT_TRUE(decoded.ok()) << vs::describeProblems(decoded);
  const std::vector<vs::Picture> pages = vs::render(decoded);
  ASSERT_EQ(pages.size(), 1u) << vs::summary(decoded);
  EXPECT_EQ(pages[0].widthDots, wholeBytesOfDots(GetParam().widthDots));
  EXPECT_EQ(pages[0].heightDots, test::kTopFeedDots + GetParam().lengthDots);
  EXPECT_NE(std::count(pages[0].dots.begin(), pages[0].dots.end(), 1), 0) << "the label came out blank";
}

INSTANTIATE_TEST_SUITE_P(Sizes, CupsQueueSizes, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// A receipt through the queue, on the 80 mm roll loaded: whatever length
// the client gives its page (here the roll's whole length, as CUPS sends a
// custom size of it), the paper is the print's length and 3 mm before and
// after it.
TEST_F(CupsQueue, AReceiptComesOutTheLengthOfItsPrint) {
  ipp_t* loaded = app_.request(IPP_OP_SET_PRINTER_ATTRIBUTES, app_.printerUri(), [](ipp_t* request) {
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-ready", nullptr, "om_80mm-roll_80x2540mm");
  });
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(ippGetStatusCode(loaded), IPP_STATUS_OK) << cupsLastErrorString();
  ippDelete(loaded);
  // 80 x 100 mm, black from 5 to 95 mm below its top.
  test::TempDir files;
  const std::string receipt = pdfOf(files, "receipt.pdf",
                                    "<</PageSize [226.77 283.46]>> setpagedevice 0 setgray "
                                    "14.17 14.17 198.43 255.12 rectfill showpage");

  const std::vector<std::uint8_t> bytes =
      printThroughCups(receipt, "receipt", {"-o", "media=om_80mm-roll_80x2540mm"});
  const vs::Decoded decoded = vs::decode(bytes);
  ASSERT_TRUE(decoded.ok()) << vs::describeProblems(decoded);
  const std::vector<vs::Picture> pages = vs::render(decoded);
  ASSERT_EQ(pages.size(), 1u) << vs::summary(decoded);
  const vs::Picture& page = pages[0];
  int firstInked = -1, lastInked = -1;
  for (int y = 0; y < page.heightDots; ++y)
    for (int x = 0; x < page.widthDots; ++x)
      if (page.black(x, y)) {
        if (firstInked < 0) firstInked = y;
        lastInked = y;
        break;
      }
  constexpr int kKeptRows = 24;  // 3 mm
  EXPECT_NEAR(lastInked - firstInked + 1, 90 * 8, 8);  // 90 mm at 203 dpi, near enough
  EXPECT_NEAR(firstInked, test::kTopFeedDots + kKeptRows, 3);
  EXPECT_NEAR(page.heightDots - 1 - lastInked, kKeptRows, 3);
}

// The printer's defaults, set on the application through IPP after the
// queue was made, are what the job prints with: CUPS sends no darkness and
// none of our settings, and the application fills them in.
TEST_F(CupsQueue, PrinterDefaultsSetThroughIppReachTheJobsBytes) {
  ipp_t* set = app_.request(IPP_OP_SET_PRINTER_ATTRIBUTES, app_.printerUri(), [](ipp_t* request) {
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured", 100);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "veltra-margin-density-default", 3);
  });
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(ippGetStatusCode(set), IPP_STATUS_OK) << cupsLastErrorString();
  ippDelete(set);

  const std::vector<std::uint8_t> bytes = printThroughCups(kSampleLabel, "darker-label");
  const vs::Decoded decoded = vs::decode(bytes);
  ASSERT_TRUE(decoded.ok()) << vs::describeProblems(decoded);
  // Each page begins with the settings: darkness 100 is density 15.
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> expected{{0x35, 15}, {0x39, 3}};
  for (const auto& [code, value] : expected) {
    std::size_t sent = 0;
    for (const vs::Command& command : decoded.commands) {
      if (command.op != vs::Op::Setting || command.code != code) continue;
      ++sent;
      EXPECT_EQ(command.value, value) << vs::settingName(code) << " at byte " << command.offset;
    }
    EXPECT_EQ(sent, 1u) << vs::settingName(code) << " once for the one page: " << vs::summary(decoded);
  }
}

// What CUPS makes of the printer's answer: a PageSize for every size the
// printer lists, by its dimensions, and its range of custom sizes; the 4 x 6
// in label the default; ColorModel Gray (CUPS renders grey, the
// application dithers it). The test's XML report records what the PPD
// offers.
TEST_F(CupsQueue, GeneratedPpdOffersThePrintersSizes) {
  const std::string text = ppd();
  ASSERT_FALSE(text.empty()) << "no PPD at " << cups_->ppdFile(kQueue);
  RecordProperty("PageSize", readPpdOption(text, "PageSize").describe());
  RecordProperty("ColorModel", readPpdOption(text, "ColorModel").describe());
  const std::vector<std::string> sizes = fixedSizesOfThePrinter();
  ASSERT_FALSE(sizes.empty());
  const std::vector<PaperDimension> dimensions = paperDimensions(text);
  for (const std::string& size : sizes) {
    pwg_media_t* media = pwgMediaForPWG(size.c_str());
    ASSERT_NE(media, nullptr) << size;
    EXPECT_TRUE(std::any_of(dimensions.begin(), dimensions.end(),
                            [&](const PaperDimension& paper) { return paper.sameSizeAs(*media); }))
        << "no PageSize of " << size << " in " << readPpdOption(text, "PageSize").describe();
  }
  // Custom sizes from 1 x 0.5 in to 4.25 x 100 in, in points.
  EXPECT_NE(text.find("*ParamCustomPageSize Width: 1 points 72 306\n"), std::string::npos);
  EXPECT_NE(text.find("*ParamCustomPageSize Height: 2 points 36 7200\n"), std::string::npos);
  const PpdOption pageSize = readPpdOption(text, "PageSize");
  EXPECT_EQ(pageSize.defaultChoice.rfind("4x6", 0), 0u) << pageSize.describe();
  const PpdOption colorModel = readPpdOption(text, "ColorModel");
  EXPECT_TRUE(colorModel.offers("Gray")) << colorModel.describe();
  EXPECT_EQ(colorModel.defaultChoice, "Gray") << colorModel.describe();
}

// The label sizes under plain names (4x6, not 4x6.Borderless: CUPS adds
// that to a size whose four margins are all 0).
TEST_F(CupsQueue, GeneratedPpdNamesTheSizesPlainly) {
  const PpdOption pageSize = readPpdOption(ppd(), "PageSize");
  ASSERT_FALSE(pageSize.choices.empty());
  EXPECT_TRUE(std::none_of(pageSize.choices.begin(), pageSize.choices.end(),
                           [](const std::string& choice) { return choice.ends_with(".Borderless"); }))
      << pageSize.describe();
}

TEST_F(CupsQueue, GeneratedPpdDefaultPageSizeIsOneOfItsChoices) {
  const PpdOption pageSize = readPpdOption(ppd(), "PageSize");
  EXPECT_TRUE(pageSize.offers(pageSize.defaultChoice)) << pageSize.describe();
}

// CUPS 2.4 makes the queue's ColorModel of urf-supported when the printer
// has it (PAPPL always does), and Apple raster has no one-bit mode: the
// queue offers grey alone, no "FastGray". Its print quality it takes from
// print-quality-supported, and Draft travels as print-quality=draft, which
// the printer thresholds as it does bi-level.
TEST_F(CupsQueue, ItsPpdOffersNoBiLevelButDraft) {
  const std::string text = ppd();
  EXPECT_NE(text.find("*ColorModel Gray:"), std::string::npos) << text;
  EXPECT_EQ(text.find("*ColorModel FastGray"), std::string::npos)
      << "CUPS now offers bi-level: the README's driverless queue section is out of date\n"
      << text;
  EXPECT_NE(text.find("*cupsPrintQuality Draft:"), std::string::npos) << text;
}

TEST_F(CupsQueue, DraftThroughTheQueuePrintsWhatBiLevelPrints) {
  test::TempDir files;
  const std::string grey = greyLabelPdf(files);
  const std::vector<std::uint8_t> biLevel = printDirectly(grey, "bi-level", "bi-level");
  const std::vector<std::uint8_t> dithered = printDirectly(grey, "monochrome", "monochrome");
  ASSERT_FALSE(biLevel.empty());
  ASSERT_NE(biLevel, dithered) << "the grey label does not tell a threshold from a dither";

  EXPECT_EQ(printThroughCups(grey, "draft", {"-o", "print-quality=3"}), biLevel);
  EXPECT_EQ(printThroughCups(grey, "draft-choice", {"-o", "cupsPrintQuality=Draft"}), biLevel);
  // Draft as the queue's default (the PPD's cupsPrintQuality default is
  // not enough: the jobs arrive as normal).
  cups_->setQueueOption(kQueue, "print-quality-default=3");
  EXPECT_EQ(printThroughCups(grey, "draft-by-default"), biLevel);
  cups_->setQueueOption(kQueue, "print-quality-default=4");
  // A job's own print-color-mode=bi-level goes to the printer as the
  // queue's ColorModel says, monochrome: CUPS 2.4 has no word for bi-level.
  EXPECT_NE(printThroughCups(grey, "bi-level-asked", {"-o", "print-color-mode=bi-level"}), biLevel);
  // Normal quality is dithered (CUPS's copy of the PDF may move a dot of it).
  EXPECT_NE(printThroughCups(grey, "normal"), biLevel);
}

// A job's own print-speed, print-darkness, media-top-offset and vendor
// values are not passed on by CUPS 2.4's ipp backend (it sends what the
// queue's PPD has, and print-color-mode as the PPD's ColorModel says): the
// printer's defaults apply. They are set on the printer instead.
TEST_F(CupsQueue, TheQueuePassesNoneOfThePrintersSettings) {
  const std::string defaults = settingsOf(printDirectly(kSampleLabel, "defaults", "monochrome"));
  EXPECT_EQ(settingsOf(printThroughCups(kSampleLabel, "settings",
                                        {"-o", "print-speed=12700", "-o", "print-darkness=100", "-o",
                                         "media-top-offset=500", "-o", "veltra-print-heating=15"})),
            defaults);
}

}  // namespace
}  // namespace veltra::apptest
