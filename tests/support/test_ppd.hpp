#pragma once
// A small PPD for the tests, declaring the filter's fourteen options with
// choices wide enough for every case (0 to 15, 45, 90, 180, 270, 300, -5 and
// a keyword without digits, "x7"), so that a test picks any value through
// the options string. Its defaults give each printer setting a value of its
// own, to show the order the settings reach the printer in.

#include <map>
#include <string>

namespace veltra::test {

// Default choice of each option in the test PPD.
const std::map<std::string, std::string>& testPpdDefaults();

// The test PPD with its defaults; written once per test process.
const std::string& testPpdPath();

// A PPD like the test PPD with some defaults changed (a file in `dir`).
std::string writeTestPpd(const std::string& dir, const std::map<std::string, std::string>& defaults);

}  // namespace veltra::test
