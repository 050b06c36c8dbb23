// veltra-preview: explains a printer command stream, checks it strictly and
// draws what the printer would print, one PNG per cut.
#include "tools/stream_decoder.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace vs = veltra::stream;

// When drawing fails, status 3 is returned even for a stream that also has problems, so 1 means
// that everything asked for was read and drawn.
constexpr int kExitClean = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIo = 3;

constexpr const char* kUsage =
    "usage: veltra-preview [-q] [-o PREFIX] [FILE]\n"
    "\n"
    "Reads a printer command stream from FILE, or from standard input when FILE\n"
    "is absent or '-', prints one line per command (offset, command, parameters)\n"
    "and checks the stream strictly: every problem is printed to standard error\n"
    "with its offset.\n"
    "\n"
    "  -o PREFIX   draw each page as the printer would print it, one PNG per cut:\n"
    "              PREFIX-1.png, PREFIX-2.png, ... (black on white, 203 dpi)\n"
    "  -q          do not print the commands; only check (and draw)\n"
    "  -h, --help  print this text\n"
    "\n"
    "Exit status: 0 the stream is clean, 1 it has problems, 2 bad arguments,\n"
    "3 the input could not be read or a picture could not be written.\n";

struct Arguments {
  std::string input = "-";
  // Unset means that nothing is drawn; parseArguments never stores an empty prefix here.
  std::optional<std::string> pngPrefix;
  bool quiet = false;
  bool help = false;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "veltra-preview: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

// Returns an error message, or nothing when the arguments make sense.
std::optional<std::string> parseArguments(int argc, char** argv, Arguments& arguments) {
  // Kept apart from arguments.input because "-" is both the default and a name the user may give:
  // "- job.bin" counts as two inputs and is refused.
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on after the help option, so "-h -x" still ends as a usage error.
      arguments.help = true;
    } else if (arg == "-q") {
      arguments.quiet = true;
    } else if (arg == "-o") {
      // The bounds test must come first, as it guards the read of argv[i + 1]. The next argument
      // is taken as it stands, even with a leading dash: "-o -q" draws to -q-1.png and does not
      // set quiet.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return "-o needs a file name prefix";
      arguments.pngPrefix = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option " + arg;
    } else if (haveInput) {
      return "only one input file can be read";
    } else {
      arguments.input = arg;
      haveInput = true;
    }
  }
  return std::nullopt;
}

bool readAll(std::FILE* file, std::vector<std::uint8_t>& bytes) {
  std::uint8_t chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  return std::ferror(file) == 0;
}

// An empty input is a success and gives an empty vector; nullopt stands for a failed open or read
// only, already reported here.
std::optional<std::vector<std::uint8_t>> readInput(const std::string& name) {
  std::vector<std::uint8_t> bytes;
  if (name == "-") {
    if (readAll(stdin, bytes)) return bytes;
  } else if (std::FILE* file = std::fopen(name.c_str(), "rb")) {
    const bool read = readAll(file, bytes);
    std::fclose(file);
    if (read) return bytes;
  }
  std::fprintf(stderr, "veltra-preview: cannot read %s: %s\n", name == "-" ? "standard input" : name.c_str(),
               std::strerror(errno));
  return std::nullopt;
}

void reportProblems(const vs::Decoded& decoded) {
  for (const vs::Problem& problem : decoded.problems) {
    std::fprintf(stderr, "veltra-preview: %06zu: %s\n", problem.offset, problem.what.c_str());
  }
}

// Returns false if a picture could not be written.
bool drawPages(const vs::Decoded& decoded, const std::string& prefix) {
  std::vector<vs::Picture> pictures;
  try {
    // All pages are rendered before the first is written, so one oversized page means that no PNG
    // is written at all.
    pictures = vs::render(decoded);
  } catch (const std::length_error& tooLarge) {
    std::fprintf(stderr, "veltra-preview: %s\n", tooLarge.what());
    return false;
  }
  bool allWritten = true;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    // The number is the page's place in the stream, not a count of files: if page 2 of 3 is blank,
    // PREFIX-1.png and PREFIX-3.png are written.
    const std::string path = prefix + "-" + std::to_string(i + 1) + ".png";
    if (pictures[i].widthDots == 0 || pictures[i].heightDots == 0) {
      std::fprintf(stderr, "veltra-preview: page %zu prints nothing; %s not written\n", i + 1, path.c_str());
      // A blank page is not a failure, so allWritten stays as it is.
      continue;
    }
    std::string error;
    if (!vs::writePng(pictures[i], path, &error)) {
      std::fprintf(stderr, "veltra-preview: %s\n", error.c_str());
      // The loop carries on, so one failed file does not keep later pages from being written.
      allWritten = false;
    }
  }
  return allWritten;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (auto error = parseArguments(argc, argv, arguments)) return usageError(*error);
  if (arguments.help) {
    std::fputs(kUsage, stdout);
    return kExitClean;
  }
  // Must stay alive as long as decoded, whose commands hold views into these bytes that drawing
  // still needs.
  const auto stream = readInput(arguments.input);
  if (!stream) return kExitIo;

  // The default LastPage::MustBeCut applies, so paper left uncut at the end counts as a problem
  // and gives status 1.
  const vs::Decoded decoded = vs::decode(*stream);
  if (!arguments.quiet) std::fputs(vs::explain(decoded).c_str(), stdout);
  reportProblems(decoded);
  // Pages are drawn even when problems were found, from the commands that could be decoded.
  if (arguments.pngPrefix && !drawPages(decoded, *arguments.pngPrefix)) return kExitIo;
  return decoded.ok() ? kExitClean : kExitProblems;
}
