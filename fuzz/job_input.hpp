#pragma once
// How the whole-filter fuzz target reads one input: a fixed head that picks
// the job's options and how the raster stream arrives, then the raster
// stream itself. The seed generator writes inputs the same way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veltra::fuzz {

// The twelve options of the filter, in the order of the head's choice bytes.
inline constexpr std::array<const char*, 12> kOptionNames = {
    "PrintDensity", "PrintSpeed", "MarginDensity", "MarginLength", "LeftOffset",    "TopOffset",
    "PrintPressure", "PrintHeating", "PrintLog",   "RotateDegrees", "DiscardEmpty", "UserResize"};

// Choice keywords of the fuzzing PPD, for every option: the values that
// switch something, their neighbours, the byte boundaries of a setting, the
// ends of an int, and keywords that are not plain numbers.
inline const std::vector<std::string>& choiceKeywords() {
  static const std::vector<std::string> keywords = {
      "0",   "1",   "2",    "3",    "7",     "8",     "15",          "16",          "45",          "89",
      "90",  "91",  "127",  "128",  "179",   "180",   "181",         "255",         "256",         "269",
      "270", "271", "300",  "360",  "-1",    "-5",    "-90",         "-180",        "65535",       "65536",
      "450", "630", "0090", "+90",  "90x",   "x7",    "2147483647",  "-2147483648", "4294967296",  "4294967386",
      "99999999999999999999"};
  return keywords;
}

struct JobHead {
  enum Flag : std::uint8_t {
    kNoPpd = 1,       // PPD unset: every option without a value
    kRawOptions = 2,  // the options string is raw input bytes, not the choices
    kCancel = 4,      // CUPS cancels the job once the reader has passed cancelAt
    kCancelInOutput = 8,  // with kCancel: once the printer has been handed cancelAt bytes
  };
  std::uint8_t flags = 0;
  // Per option: 0 leaves the PPD's default, n picks choiceKeywords()[n - 1]
  // (modulo their count).
  std::array<std::uint8_t, kOptionNames.size()> choices{};
  // How many bytes one read hands to the raster reader (1 to about 64 K).
  std::uint8_t readChunk = 0xFF;
  std::uint16_t cancelAt = 0;        // offset into the raster stream (or the printer stream)
  std::uint8_t rawOptionsLength = 0; // bytes of raw options string behind the head
  // How many bytes the printer stream gathers before it hands them on.
  std::uint8_t outputBuffer = 0xFF;

  static constexpr std::size_t kBytes = 1 + kOptionNames.size() + 1 + 2 + 1 + 1;

  std::size_t readChunkBytes() const { return 1 + std::size_t{readChunk} * readChunk; }
  std::size_t outputBufferBytes() const { return 1 + std::size_t{outputBuffer} * outputBuffer; }

  // Picks the choice named `keyword` for option `option`.
  JobHead& choose(std::size_t option, const std::string& keyword) {
    const auto& all = choiceKeywords();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i] == keyword) choices[option] = static_cast<std::uint8_t>(i + 1);
    return *this;
  }
  JobHead& choose(const char* optionName, const std::string& keyword) {
    for (std::size_t i = 0; i < kOptionNames.size(); ++i)
      if (std::string(kOptionNames[i]) == optionName) choose(i, keyword);
    return *this;
  }

  // "PrintDensity=90 RotateDegrees=270 ..." for the options that pick a choice.
  std::string optionsString() const {
    std::string options;
    const auto& all = choiceKeywords();
    for (std::size_t i = 0; i < kOptionNames.size(); ++i) {
      if (choices[i] == 0) continue;
      if (!options.empty()) options += ' ';
      options += std::string(kOptionNames[i]) + "=" + all[(choices[i] - 1) % all.size()];
    }
    return options;
  }

  std::vector<std::uint8_t> encode() const {
    std::vector<std::uint8_t> bytes{flags};
    bytes.insert(bytes.end(), choices.begin(), choices.end());
    bytes.push_back(readChunk);
    bytes.push_back(static_cast<std::uint8_t>(cancelAt & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(cancelAt >> 8));
    bytes.push_back(rawOptionsLength);
    bytes.push_back(outputBuffer);
    return bytes;
  }

  // Reads the head off the front of `input`; false when it is too short.
  static bool decode(std::span<const std::uint8_t>& input, JobHead& head) {
    if (input.size() < kBytes) return false;
    std::size_t at = 0;
    head.flags = input[at++];
    for (auto& choice : head.choices) choice = input[at++];
    head.readChunk = input[at++];
    head.cancelAt = static_cast<std::uint16_t>(input[at] | input[at + 1] << 8);
    at += 2;
    head.rawOptionsLength = input[at++];
    head.outputBuffer = input[at++];
    input = input.subspan(at);
    return true;
  }
};

}  // namespace veltra::fuzz
