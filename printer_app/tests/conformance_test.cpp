// CUPS's own conformance suites (ipp-everywhere.test, which takes in
// ipp-2.0.test and ipp-1.1.test) against the application on loopback, with
// a PWG raster and with a PDF document, and our own attribute checks.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "app_server.hpp"
#include "support/filter_runner.hpp"

namespace veltra::apptest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSuiteDir = "/usr/share/cups/ipptool";
// Only the last suite is run by the tests. The other two are copied too because ipptool looks for
// an included file beside the file that includes it.
constexpr const char* kSuites[] = {"ipp-1.1.test", "ipp-2.0.test", "ipp-everywhere.test"};
const std::string kSamplePdf = std::string(VELTRA_SOURCE_DIR) + "/samples/shipping-label.pdf";

// Renders the sample label with Ghostscript to another format.
void render(const std::string& device, const std::string& path, const std::vector<std::string>& extra = {}) {
  // Ghostscript applies its options to the input files named after them, so `extra` has to go in
  // before the sample PDF.
  std::vector<std::string> arguments{"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device,
                                     "-sOutputFile=" + path};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(kSamplePdf);
  CommandResult rendered = runProgram(arguments);
  ASSERT_EQ(rendered.exitStatus, 0) << rendered.output;
}

// One server and one directory of documents serve the whole suite of tests: starting the
// application and rendering the sample happen once, in SetUpTestSuite(). Each test then runs
// ipptool or a single request against the printer "label".
class Conformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new AppServer;
    server_->addFilePrinter();
    files_ = new test::TempDir;
    prepareSuites();
    // printer-up-time must have reached one second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  // The pointers are cleared after the delete so that no stale address outlives the suite.
  static void TearDownTestSuite() {
    delete server_;
    delete files_;
    server_ = nullptr;
    files_ = nullptr;
  }

  // The suites name sample documents that cups-ipp-utils does not ship;
  // ipptool stops at the first it cannot read. Copies of the suites sit
  // beside documents of those names made from our sample.
  static void prepareSuites() {
    // 812 by 1218 dots at 203 dpi is a page of 4 by 6 inches. FIXEDMEDIA keeps that size whatever
    // the PDF asks for, and PDFFitPage scales the PDF's page to it.
    const std::string pwg = files_->file("label.pwg");
    render("pwgraster", pwg, {"-r203", "-g812x1218", "-dcupsColorSpace=3", "-dcupsBitsPerColor=1", "-dFIXEDMEDIA",
                              "-dPDFFitPage"});
    render("jpeggray", files_->file("label.jpg"), {"-r100"});
    render("ps2write", files_->file("label.ps"));
    // Keyed by extension with its dot, the form fs::path::extension() returns, so the lookup below
    // needs no trimming.
    const std::map<std::string, std::string> stand_ins{
        {".pwg", pwg}, {".pdf", kSamplePdf}, {".jpg", files_->file("label.jpg")}, {".ps", files_->file("label.ps")}};
    // Captures the first word after FILE at the start of a line, blanks before it allowed: "  FILE
    // document-a4.pdf" gives "document-a4.pdf".
    const std::regex fileLine(R"(^\s*FILE\s+(\S+))");
    for (const char* suite : kSuites) {
      const std::string source = std::string(kSuiteDir) + "/" + suite;
      fs::copy_file(source, files_->file(suite), fs::copy_options::overwrite_existing);
      std::ifstream text(source);
      for (std::string line; std::getline(text, line);) {
        std::smatch match;
        // A name that begins with '$' is an ipptool variable, such as the document given with -f,
        // and not a file to create.
        if (!std::regex_search(line, match, fileLine) || match[1].str()[0] == '$') continue;
        const fs::path document = fs::path(files_->path()) / match[1].str();
        auto standIn = stand_ins.find(document.extension().string());
        // Several tests can name the same document. Without the exists() check the second
        // copy_file() would throw, as it is not told to overwrite.
        if (standIn == stand_ins.end() || fs::exists(document)) continue;
        // A suite may name a document inside a subdirectory, which copy_file() would not create.
        fs::create_directories(document.parent_path());
        fs::copy_file(standIn->second, document);
      }
    }
  }

  static CommandResult ipptool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/ipptool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv);
  }

  // The exit status alone is not relied on: the output must show no failed test and no unreadable
  // document, and at least one pass, so a run that tested nothing does not count as success.
  static void expectNoFailures(const CommandResult& run) {
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.output.find("[FAIL]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("cannot be read"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[PASS]"), std::string::npos) << run.output;
  }

  // Static because GoogleTest makes a new fixture object for each test, while these must last from
  // SetUpTestSuite() to TearDownTestSuite().
  static AppServer* server_;
  static test::TempDir* files_;
};

AppServer* Conformance::server_ = nullptr;
test::TempDir* Conformance::files_ = nullptr;

// -t asks for the test report that expectNoFailures() searches, and -f names the document the
// suite sends. The copied suite is run, so that the documents beside it are found.
TEST_F(Conformance, IppEverywhereWithPwgRaster) {
  expectNoFailures(ipptool({"-V", "2.0", "-tf", files_->file("label.pwg"), server_->printerUri(),
                            files_->file("ipp-everywhere.test")}));
}

TEST_F(Conformance, IppEverywhereWithPdf) {
  expectNoFailures(
      ipptool({"-V", "2.0", "-tf", kSamplePdf, server_->printerUri(), files_->file("ipp-everywhere.test")}));
}

TEST_F(Conformance, OurAttributesAndRanges) {
  expectNoFailures(ipptool({"-t", server_->printerUri(), std::string(VELTRA_APP_TESTS_DIR) + "/veltra-attributes.test"}));
}

// A client that honours the size limits of PDF and JPEG documents may send
// any it may send as a job.
TEST_F(Conformance, DocumentSizeLimitsAreTheJobsOwn) {
  // Only the three limits are requested, so both comparisons below come from one answer.
  ipp_t* response = server_->request(IPP_OP_GET_PRINTER_ATTRIBUTES, server_->printerUri(), [](ipp_t* request) {
    static const char* const kNames[] = {"job-k-octets-supported", "pdf-k-octets-supported", "jpeg-k-octets-supported"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kNames);
  });
  ASSERT_NE(response, nullptr);
  int jobUpper = 0;
  ipp_attribute_t* job = ippFindAttribute(response, "job-k-octets-supported", IPP_TAG_RANGE);
  ASSERT_NE(job, nullptr);
  const int jobLower = ippGetRange(job, 0, &jobUpper);
  EXPECT_GT(jobUpper, 0);
  // Both ends must match the job's range. The tag in the search also demands that each limit is a
  // range, as an attribute of another type would not be found.
  for (const char* name : {"pdf-k-octets-supported", "jpeg-k-octets-supported"}) {
    SCOPED_TRACE(name);
    ipp_attribute_t* limit = ippFindAttribute(response, name, IPP_TAG_RANGE);
    ASSERT_NE(limit, nullptr);
    int upper = 0;
    EXPECT_EQ(ippGetRange(limit, 0, &upper), jobLower);
    EXPECT_EQ(upper, jobUpper);
  }
  ippDelete(response);
}

// The names of every attribute in a Get-Printer-Attributes answer to
// `requested` (a comma-separated list).
std::set<std::string> attributeNames(const AppServer& server, const std::string& requested) {
  ipp_t* response = server.request(IPP_OP_GET_PRINTER_ATTRIBUTES, server.printerUri(), [&](ipp_t* request) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= requested.size();) {
      const std::size_t end = std::min(requested.find(',', start), requested.size());
      names.push_back(requested.substr(start, end - start));
      start = end + 1;
    }
    std::vector<const char*> values;
    for (const std::string& name : names) values.push_back(name.c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(values.size()),
                  nullptr, values.data());
  });
  std::set<std::string> names;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response))
    if (ippGetGroupTag(a) == IPP_TAG_PRINTER && ippGetName(a) != nullptr) names.insert(ippGetName(a));
  ippDelete(response);
  return names;
}

// "all" beside other names (as CUPS and ipptool ask) is every attribute
// "all" alone gives, whatever is added to the printer: our PAPPL (patch
// 0500) does not fall back to libcups's short list.
TEST_F(Conformance, AllBesideOtherNamesGivesEveryAttributeAllGives) {
  const std::set<std::string> all = attributeNames(*server_, "all");
  ASSERT_TRUE(all.count("print-speed-supported")) << "the printer's speeds are missing";
  ASSERT_TRUE(all.count("printer-strings-uri"));
  for (const char* requested : {"all,media-col-database", "media-col-database,all", "all,printer-strings-uri"}) {
    SCOPED_TRACE(requested);
    const std::set<std::string> withOthers = attributeNames(*server_, requested);
    for (const std::string& name : all) EXPECT_TRUE(withOthers.count(name)) << name << " is missing";
  }
}

// A client finds the names people read for our own attributes and their
// keywords in the strings file at printer-strings-uri.
TEST_F(Conformance, TheStringsFileNamesEachVendorAttribute) {
  ipp_t* response = server_->request(IPP_OP_GET_PRINTER_ATTRIBUTES, server_->printerUri(), [](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
  });
  ASSERT_NE(response, nullptr);
  const char* uri = ippGetString(ippFindAttribute(response, "printer-strings-uri", IPP_TAG_URI), 0, nullptr);
  ASSERT_NE(uri, nullptr);
  const CommandResult fetched = runProgram({"/usr/bin/curl", "-s", "-D", "-", uri});
  ASSERT_EQ(fetched.exitStatus, 0) << fetched.output;
  EXPECT_NE(fetched.output.find("200 OK"), std::string::npos) << fetched.output;
  EXPECT_NE(fetched.output.find("text/strings"), std::string::npos) << fetched.output;
  auto named = [&](const std::string& key) {
    return fetched.output.find("\n\"" + key + "\" = \"") != std::string::npos;
  };
  int vendor = 0;
  ipp_attribute_t* creation = ippFindAttribute(response, "job-creation-attributes-supported", IPP_TAG_KEYWORD);
  for (int i = 0; i < ippGetCount(creation); ++i) {
    const std::string name = ippGetString(creation, i, nullptr);
    if (name.rfind("veltra-", 0) != 0) continue;
    ++vendor;
    EXPECT_TRUE(named(name)) << name << " has no name in:\n" << fetched.output;
    ipp_attribute_t* supported = ippFindAttribute(response, (name + "-supported").c_str(), IPP_TAG_KEYWORD);
    for (int k = 0; k < ippGetCount(supported); ++k)
      EXPECT_TRUE(named(name + "." + ippGetString(supported, k, nullptr))) << name << " " << ippGetString(supported, k, nullptr);
  }
  EXPECT_GE(vendor, 5);
  ippDelete(response);
}

// The label sizes and the receipt sheets each have an entry of their own;
// a receipt roll is an entry of one width and any length up to the roll's
// end, with side margins. Every entry says where its medium is and what.
TEST_F(Conformance, EveryMediumSaysItsSourceAndTypeAndTheReceiptRollsAreRolls) {
  ipp_t* response = server_->request(IPP_OP_GET_PRINTER_ATTRIBUTES, server_->printerUri(), [](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "media-col-database");
  });
  ASSERT_NE(response, nullptr);
  ipp_attribute_t* database = ippFindAttribute(response, "media-col-database", IPP_TAG_BEGIN_COLLECTION);
  ASSERT_NE(database, nullptr);
  std::map<int, int> rollSideMargins;  // width: left margin
  for (int i = 0; i < ippGetCount(database); ++i) {
    ipp_t* entry = ippGetCollection(database, i);
    const char* name = ippGetString(ippFindAttribute(entry, "media-size-name", IPP_TAG_KEYWORD), 0, nullptr);
    SCOPED_TRACE(name != nullptr ? name : "entry " + std::to_string(i));
    const char* source = ippGetString(ippFindAttribute(entry, "media-source", IPP_TAG_KEYWORD), 0, nullptr);
    const char* type = ippGetString(ippFindAttribute(entry, "media-type", IPP_TAG_KEYWORD), 0, nullptr);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(source, "main-roll");
    const int left = ippGetInteger(ippFindAttribute(entry, "media-left-margin", IPP_TAG_INTEGER), 0);
    ipp_attribute_t* length = ippFindAttribute(entry, "media-size/y-dimension", IPP_TAG_ZERO);
    ASSERT_NE(length, nullptr);
    if (ippGetValueTag(length) == IPP_TAG_RANGE &&
        ippGetValueTag(ippFindAttribute(entry, "media-size/x-dimension", IPP_TAG_ZERO)) == IPP_TAG_INTEGER) {
      int longest = 0;
      ippGetRange(length, 0, &longest);
      EXPECT_EQ(longest, 254000);
      EXPECT_STREQ(type, "continuous");
      rollSideMargins[ippGetInteger(ippFindAttribute(entry, "media-size/x-dimension", IPP_TAG_INTEGER), 0)] = left;
    } else if (name != nullptr && std::string(name).find("x297mm") == std::string::npos) {
      EXPECT_STREQ(type, "labels");
      EXPECT_EQ(left, 0) << "labels print edge to edge";
    }
  }
  EXPECT_EQ(rollSideMargins, (std::map<int, int>{{5800, 500}, {8000, 400}}));
  ippDelete(response);
}

// The loaded roll, as a client sees it: a receipt roll of one width and any
// length to its end, with its side margins; labels edge to edge.
TEST_F(Conformance, TheLoadedRollIsReportedAsTheDatabaseDescribesIt) {
  const struct {
    const char* loaded;
    bool lengthIsARange;
    int sideMargin;
  } cases[] = {{"om_80mm-roll_80x2540mm", true, 400}, {"om_58mm-roll_58x2540mm", true, 500},
               {"na_index-4x6_4x6in", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loaded);
    ipp_t* set = server_->request(IPP_OP_SET_PRINTER_ATTRIBUTES, server_->printerUri(), [&](ipp_t* request) {
      ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-ready", nullptr, c.loaded);
    });
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(ippGetStatusCode(set), IPP_STATUS_OK) << cupsLastErrorString();
    ippDelete(set);
    ipp_t* response = server_->request(IPP_OP_GET_PRINTER_ATTRIBUTES, server_->printerUri(), [](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "media-col-ready");
    });
    ASSERT_NE(response, nullptr);
    ipp_attribute_t* ready = ippFindAttribute(response, "media-col-ready", IPP_TAG_BEGIN_COLLECTION);
    ASSERT_NE(ready, nullptr);
    ipp_t* col = ippGetCollection(ready, 0);
    EXPECT_STREQ(ippGetString(ippFindAttribute(col, "media-size-name", IPP_TAG_KEYWORD), 0, nullptr), c.loaded);
    EXPECT_STREQ(ippGetString(ippFindAttribute(col, "media-source", IPP_TAG_KEYWORD), 0, nullptr), "main-roll");
    EXPECT_EQ(ippGetValueTag(ippFindAttribute(col, "media-size/y-dimension", IPP_TAG_ZERO)) == IPP_TAG_RANGE,
              c.lengthIsARange);
    EXPECT_EQ(ippGetInteger(ippFindAttribute(col, "media-left-margin", IPP_TAG_INTEGER), 0), c.sideMargin);
    EXPECT_EQ(ippGetInteger(ippFindAttribute(col, "media-right-margin", IPP_TAG_INTEGER), 0), c.sideMargin);
    ippDelete(response);
  }
}

// What `lpadmin -m everywhere` makes of the printer: lpadmin asks for
// these attributes and hands them to libcups's _ppdCreateFromIPP.
extern "C" char* _ppdCreateFromIPP(char* buffer, size_t size, ipp_t* supported);

TEST_F(Conformance, TheDriverlessPpdNamesTheLabelSizesPlainlyAndMarksOneOfThem) {
  ipp_t* response = server_->request(IPP_OP_GET_PRINTER_ATTRIBUTES, server_->printerUri(), [](ipp_t* request) {
    static const char* const kNames[] = {"all", "media-col-database"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kNames);
  });
  ASSERT_NE(response, nullptr);
  char ppd[1024];
  ASSERT_NE(_ppdCreateFromIPP(ppd, sizeof(ppd), response), nullptr) << cupsLastErrorString();
  ippDelete(response);
  std::ifstream text(ppd);
  std::set<std::string> sizes;
  std::string marked, customWidths;
  const std::regex size(R"(^\*PageSize ([^:/]+)[:/])"), defaultSize(R"(^\*DefaultPageSize: (\S+))"),
      customWidth(R"(^\*ParamCustomPageSize Width: 1 points (.*))");
  for (std::string line; std::getline(text, line);) {
    std::smatch match;
    if (std::regex_search(line, match, size)) sizes.insert(match[1]);
    if (std::regex_search(line, match, defaultSize)) marked = match[1];
    if (std::regex_search(line, match, customWidth)) customWidths = match[1];
  }
  std::remove(ppd);
  EXPECT_EQ(sizes, (std::set<std::string>{"4x6", "4x4", "100x150mm", "60x40mm", "50x30mm", "40x30mm", "2x1",
                                          "58x297mm", "80x297mm"}));
  EXPECT_EQ(marked, "4x6");
  // Custom sizes from 1 in to the head's 4.25 in wide, receipts among them.
  EXPECT_EQ(customWidths, "72 306");
}

}  // namespace
}  // namespace veltra::apptest
