#pragma once
// What a fuzz target does when the filter breaks a promise: it says which
// promise and shows the printer stream, then aborts, so that libFuzzer (or
// the replay program under ctest) reports the input as a crash.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "tools/stream_decoder.hpp"

namespace veltra::fuzz {

// Enough of a stream's summary to see where it went wrong.
inline constexpr std::size_t kDetailBytes = 4000;

[[noreturn]] inline void fail(const std::string& what, const std::string& detail = {}) {
  const std::string shown = detail.size() > kDetailBytes ? detail.substr(0, kDetailBytes) + " ..." : detail;
  std::fprintf(stderr, "\nFUZZ CHECK FAILED: %s\n%s\n", what.c_str(), shown.c_str());
  std::abort();
}

inline void check(bool condition, const std::string& what, const std::string& detail = {}) {
  if (!condition) fail(what, detail);
}

// Every byte a known command, every raster block complete, the stream
// ended only after a cut or a cancel sequence.
inline stream::Decoded requireCleanStream(std::span<const std::uint8_t> bytes, const char* producer) {
  stream::Decoded decoded = stream::decode(bytes);
  if (!decoded.ok())
    fail(std::string(producer) + " wrote a printer stream that does not decode cleanly",
         stream::describeProblems(decoded) + "\n" + stream::summary(decoded));
  return decoded;
}

}  // namespace veltra::fuzz
