/*
 * Writes a PPD in which the options of a default table share one list of choices, and hands its
 * path to the caller. writeTestPpd copies testPpdDefaults, overlays the caller's changes and
 * prints a fixed preamble followed by one OpenUI block per option. testPpdPath does this once,
 * without changes, in a static temporary directory.
 */
#include "support/test_ppd.hpp"

#include "support/filter_runner.hpp"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace veltra::test {

namespace {

const std::vector<std::string>& choices() {
  static const std::vector<std::string> all = {"0",  "1",  "2",  "3",  "4",   "5",   "6",   "7",   "8",   "9",  "10",
                                               "11", "12", "13", "14", "15",  "45",  "90",  "180", "270", "300", "-5",
                                               "x7"};
  return all;
}

}  // namespace

const std::map<std::string, std::string>& testPpdDefaults() {
  // The map sorts by keyword, so the PPD lists CutInterval first, whatever the order here.
  static const std::map<std::string, std::string> defaults = {
      {"PrintDensity", "3"}, {"PrintSpeed", "4"},    {"MarginDensity", "5"}, {"MarginLength", "6"},
      {"LeftOffset", "7"},   {"TopOffset", "8"},     {"PrintPressure", "1"}, {"PrintHeating", "2"},
      {"PrintLog", "0"},     {"RotateDegrees", "0"}, {"DiscardEmpty", "0"},  {"UserResize", "0"},
      {"CutMedia", "4"},     {"CutInterval", "1"}};
  return defaults;
}

std::string writeTestPpd(const std::string& dir, const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> defaults = testPpdDefaults();
  // A keyword missing from the defaults is added and becomes a further option; values are not
  // compared with choices().
  for (const auto& [keyword, value] : changes) defaults[keyword] = value;

  std::string path = dir + "/test.ppd";
  std::ofstream ppd(path, std::ios::trunc);
  ppd << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
         "*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(Test)\"\n"
         "*ModelName: \"Test Printer\"\n*ShortNickName: \"Test Printer\"\n*NickName: \"Test Printer\"\n"
         "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
         "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
         "*cupsFilter: \"application/vnd.cups-raster 0 rastertoveltra\"\n";
  for (const auto& [keyword, value] : defaults) {
    ppd << "*OpenUI *" << keyword << "/" << keyword << ": PickOne\n*Default" << keyword << ": " << value << "\n";
    for (const std::string& choice : choices()) ppd << "*" << keyword << " " << choice << "/" << choice << ": \"\"\n";
    ppd << "*CloseUI: *" << keyword << "\n";
  }
  // A failed open leaves the stream failed through the insertions above, so a missing directory is
  // reported here too.
  if (!ppd) throw std::runtime_error("cannot write " + path);
  return path;
}

const std::string& testPpdPath() {
  // Must stand before path, whose initialiser uses the directory.
  static const TempDir dir;
  static const std::string path = writeTestPpd(dir.path(), {});
  return path;
}

}  // namespace veltra::test
