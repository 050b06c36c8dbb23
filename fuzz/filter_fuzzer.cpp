// Fuzz target: the whole filter, in-process, on an arbitrary raster stream
// with arbitrary values for all twelve options. The head of the input
// (job_input.hpp) picks the options and how the stream arrives; the rest is
// the raster stream. The job runs as the CUPS front end runs it, with the
// printer stream captured in memory, and must leave:
//   - a printer stream that the strict decoder reads cleanly;
//   - a cancel sequence exactly when the job was cancelled, as its end;
//   - an "ERROR: " line exactly when the job failed;
//   - no success for a job whose uncompressed input carries anything but a
//     clean end after its last whole page.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "filter/cups_messages.hpp"
#include "filter/debug_log.hpp"
#include "filter/ppd_options.hpp"
#include "filter/raster_input.hpp"
#include "filter/raster_job.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/job_input.hpp"
#include "job/job.hpp"
#include "printer/output_stream.hpp"

namespace {

using veltra::fuzz::check;
using veltra::fuzz::JobHead;

// Raster data (bytes per line times rows, as the reader delivers them) that
// one input may carry. A few kilobytes of a compressed stream can describe a
// page of hundreds of megabytes, real data that the filter must handle, but
// not thousands of times a second: such inputs are left out, and their
// geometry is explored with smaller pages.
constexpr std::size_t kRasterDataBudget = std::size_t{512} << 10;
// The filter reserves a claimed line before its bytes come; claims of huge
// lines are the hostile-header tests' business, and here would only cost
// time.
constexpr std::size_t kLongestLine = std::size_t{1} << 20;
constexpr std::size_t kPreScanPiece = 64 * 1024;

// Set up once per process: the fuzzing PPD and the log's path, removed
// again when the process ends.
struct Environment {
  std::string ppdPath;
  std::string logPath;

  Environment() {
    const std::string stem = "/tmp/veltra-fuzz-" + std::to_string(getpid());
    ppdPath = writeFuzzPpd(stem + ".ppd");
    logPath = stem + "-log.txt";
  }
  ~Environment() {
    unlink(ppdPath.c_str());
    unlink(logPath.c_str());
  }
  static std::string writeFuzzPpd(const std::string& path);
};

std::string Environment::writeFuzzPpd(const std::string& path) {
  std::ofstream ppd(path, std::ios::trunc);
  ppd << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
         "*LanguageEncoding: ISOLatin1\n*PCFileName: \"FUZZ.PPD\"\n*Manufacturer: \"Fuzz\"\n*Product: \"(Fuzz)\"\n"
         "*ModelName: \"Fuzz Printer\"\n*ShortNickName: \"Fuzz Printer\"\n*NickName: \"Fuzz Printer\"\n"
         "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
         "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
         "*cupsFilter: \"application/vnd.cups-raster 0 rastertoveltra\"\n";
  // Defaults that give each printer setting a byte of its own.
  for (std::size_t i = 0; i < veltra::fuzz::kOptionNames.size(); ++i) {
    const char* name = veltra::fuzz::kOptionNames[i];
    const bool setting = i < 8;
    ppd << "*OpenUI *" << name << "/" << name << ": PickOne\n*Default" << name << ": "
        << (setting ? std::to_string(i + 1) : "0") << "\n";
    for (const std::string& choice : veltra::fuzz::choiceKeywords())
      ppd << "*" << name << " " << choice << "/" << choice << ": \"\"\n";
    ppd << "*CloseUI: *" << name << "\n";
  }
  if (!ppd) veltra::fuzz::fail("cannot write the fuzzing PPD " + path);
  return path;
}

const Environment& environment() {
  static const Environment env;
  return env;
}

// Reads one row of `bytesPerLine` bytes in pieces, so that a claimed row of
// any length costs only what really arrives. False when the stream ends.
bool readRowInPieces(cups_raster_t* raster, std::size_t bytesPerLine, std::size_t& total, std::size_t budget) {
  static std::vector<unsigned char> piece(kPreScanPiece);
  for (std::size_t left = bytesPerLine; left > 0 && total <= budget;) {
    const unsigned n = static_cast<unsigned>(std::min(left, piece.size()));
    if (cupsRasterReadPixels(raster, piece.data(), n) == 0) return false;
    left -= n;
    total += n;
  }
  return true;
}

// What a plain libcups reading of the stream finds: whether its pages are
// small enough to fuzz with (lines no longer than kLongestLine, raster data
// within `budget`), and whether an uncompressed stream carries bytes behind
// its last whole page that no page header accounts for.
struct StreamScan {
  bool smallEnough = true;
  bool brokenAfterAPage = false;
};

StreamScan scanStream(std::span<const std::uint8_t> stream, std::size_t budget) {
  struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
  } cursor{stream};
  auto read = [](void* context, unsigned char* destination, std::size_t length) -> ssize_t {
    auto* c = static_cast<Cursor*>(context);
    std::size_t n = std::min(length, c->bytes.size() - c->at);
    std::memcpy(destination, c->bytes.data() + c->at, n);
    c->at += n;
    return static_cast<ssize_t>(n);
  };
  cups_raster_t* raster = cupsRasterOpenIO(read, &cursor, CUPS_RASTER_READ);
  if (raster == nullptr) return {};
  const bool uncompressed = stream.size() >= 4 && (std::memcmp(stream.data(), "RaS3", 4) == 0 ||
                                                   std::memcmp(stream.data(), "3SaR", 4) == 0 ||
                                                   std::memcmp(stream.data(), "RaSt", 4) == 0 ||
                                                   std::memcmp(stream.data(), "tSaR", 4) == 0);
  std::size_t total = 0;
  bool longLines = false;
  bool whole = true;
  int pages = 0;
  std::size_t pageEnd = cursor.at;
  cups_page_header2_t header;
  bool headerRead = false;
  while (whole && !longLines && total <= budget && (headerRead = cupsRasterReadHeader2(raster, &header)) &&
         header.cupsHeight != 0 && header.cupsBytesPerLine != 0) {
    ++pages;
    longLines = header.cupsBytesPerLine > kLongestLine;
    for (std::uint32_t row = 0; whole && !longLines && row < header.cupsHeight && total <= budget; ++row)
      whole = readRowInPieces(raster, header.cupsBytesPerLine, total, budget);
    pageEnd = cursor.at;
  }
  cupsRasterClose(raster);
  StreamScan scan;
  scan.smallEnough = !longLines && total <= budget;
  scan.brokenAfterAPage = uncompressed && scan.smallEnough && whole && !headerRead && pages > 0 &&
                          pageEnd < stream.size();
  return scan;
}

// CUPS's SIGTERM, as the job meets it: raised once the raster reader has
// passed `cancelAt` bytes of the stream, or once the printer has been
// handed that many bytes, so that the cancel comes at any moment of a page:
// while its rows are read, or while a buffered page is being written.
struct FuzzCancel final : veltra::printer::CancelSource {
  bool requested = false;
  bool cancelRequested() const override { return requested; }
};

// Hands out the stream a piece at a time.
class PieceReader final : public veltra::filter::RasterInput {
 public:
  PieceReader(std::span<const std::uint8_t> bytes, const JobHead& head, FuzzCancel& cancel)
      : RasterInput(head.readChunkBytes()), bytes_(bytes), chunk_(head.readChunkBytes()), cancel_(cancel),
        cancelAt_((head.flags & JobHead::kCancel) && !(head.flags & JobHead::kCancelInOutput)
                      ? std::optional<std::size_t>(head.cancelAt)
                      : std::nullopt) {}

 private:
  ssize_t readSource(unsigned char* destination, std::size_t length) override {
    if (cancelAt_ && at_ >= *cancelAt_) cancel_.requested = true;
    std::size_t n = std::min({length, chunk_, bytes_.size() - at_});
    std::memcpy(destination, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  std::size_t chunk_;
  FuzzCancel& cancel_;
  std::optional<std::size_t> cancelAt_;
};

// The printer stream, kept in memory.
class CapturedPrinter final : public veltra::printer::MemoryOutputStream {
 public:
  CapturedPrinter(const JobHead& head, FuzzCancel& cancel)
      : MemoryOutputStream(head.outputBufferBytes()), cancel_(cancel),
        cancelAt_((head.flags & JobHead::kCancel) && (head.flags & JobHead::kCancelInOutput)
                      ? std::optional<std::size_t>(head.cancelAt)
                      : std::nullopt) {}

 private:
  void delivered(std::size_t total) override {
    if (cancelAt_ && total >= *cancelAt_) cancel_.requested = true;
  }

  FuzzCancel& cancel_;
  std::optional<std::size_t> cancelAt_;
};

veltra::JobResult runJob(const JobHead& head, const veltra::JobOptions& options, std::span<const std::uint8_t> raster,
                         CapturedPrinter& printer, FuzzCancel& cancel, std::FILE* messages,
                         veltra::filter::DebugLog* log) {
  veltra::filter::CupsMessages reporter(messages);
  veltra::Job job(options, printer, cancel, reporter, log);
  if (head.flags & JobHead::kCancel) {
    PieceReader input(raster, head, cancel);
    veltra::filter::printRasterStream(input, job);
    return job.finish();
  }
  // The CUPS front end's own reader, on a file descriptor.
  int fd = memfd_create("raster", MFD_CLOEXEC);
  if (fd < 0) veltra::fuzz::fail("memfd_create failed");
  for (std::size_t done = 0; done < raster.size();) {
    ssize_t n = write(fd, raster.data() + done, raster.size() - done);
    if (n <= 0) veltra::fuzz::fail("writing the raster to the memfd failed");
    done += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  veltra::JobResult result;
  {
    veltra::filter::RasterInput input(fd, head.readChunkBytes());
    veltra::filter::printRasterStream(input, job);
    result = job.finish();
  }
  close(fd);
  return result;
}

void checkMessages(const std::string& messages, const veltra::JobResult& result) {
  bool errorLine = false;
  std::size_t start = 0;
  while (start < messages.size()) {
    std::size_t end = messages.find('\n', start);
    check(end != std::string::npos, "a message for CUPS does not end with a newline", messages);
    const std::string line = messages.substr(start, end - start);
    const bool error = line.starts_with("ERROR: ");
    check(error || line.starts_with("PAGE: "), "a message line is neither ERROR: nor PAGE:", line);
    errorLine = errorLine || error;
    start = end + 1;
  }
  check(errorLine == result.failed, "an ERROR: line must come exactly with a failed job", messages);
}

void checkStream(std::span<const std::uint8_t> bytes, const veltra::JobResult& result) {
  using veltra::stream::Op;
  const veltra::stream::Decoded decoded = veltra::fuzz::requireCleanStream(bytes, "the filter");
  const auto cancels = std::count_if(decoded.commands.begin(), decoded.commands.end(),
                                     [](const auto& c) { return c.op == Op::CancelSequence; });
  check(cancels == (result.cancelled ? 1 : 0), "one cancel sequence exactly when the job was cancelled",
        veltra::stream::summary(decoded));
  if (result.cancelled)
    check(decoded.commands.back().op == Op::CancelSequence, "nothing may follow the cancel sequence",
          veltra::stream::summary(decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Environment& env = environment();
  std::span<const std::uint8_t> input(data, size);
  JobHead head;
  if (!JobHead::decode(input, head)) return -1;

  std::string options = head.optionsString();
  if (head.flags & JobHead::kRawOptions) {
    const std::size_t n = std::min<std::size_t>(head.rawOptionsLength, input.size());
    options.assign(reinterpret_cast<const char*>(input.data()), n);
    options = options.c_str();  // argv cannot hold a NUL
    input = input.subspan(n);
  }
  const StreamScan scan = scanStream(input, kRasterDataBudget);
  if (!scan.smallEnough) return -1;

  const veltra::JobOptions jobOptions =
      veltra::filter::readJobOptions((head.flags & JobHead::kNoPpd) ? nullptr : env.ppdPath.c_str(),
                                         options.c_str())
          .options;
  veltra::filter::DebugLog log;
  const bool logging = jobOptions.settings.printLog == 1 && log.open(env.logPath.c_str());

  char* messageText = nullptr;
  std::size_t messageBytes = 0;
  std::FILE* messages = open_memstream(&messageText, &messageBytes);
  FuzzCancel cancel;
  CapturedPrinter printer(head, cancel);
  const veltra::JobResult result =
      runJob(head, jobOptions, input, printer, cancel, messages, logging ? &log : nullptr);
  std::fclose(messages);
  const std::string messageLines(messageText, messageBytes);
  std::free(messageText);

  checkStream(printer.bytes(), result);
  checkMessages(messageLines, result);
  if (scan.brokenAfterAPage && !result.cancelled)
    check(result.failed, "a job whose stream breaks after a page must not succeed", messageLines);
  return 0;
}
