// Fuzz target: the printer application's PWG and Apple raster documents,
// through the code its document filter runs (printRasterDocument: the page
// header checks, the grey dither, the rows into the encoder's room), on a
// memfd as the filter reads its spool file, into a printer stream kept in
// memory. A head of 4 bytes picks the job's medium, its dither, how its
// pages are turned or compacted and where it is cancelled; the rest is the
// document. The job must leave:
//   - a printer stream that the strict decoder reads cleanly;
//   - no page begun that did not pass the header checks, and none begun
//     after a page was refused;
//   - no raster block wider than the medium (unturned pages) or longer than
//     the longest medium;
//   - a cancel sequence exactly when the job was cancelled;
//   - a reason for every document it did not print whole.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "job/job.hpp"
#include "printer/output_stream.hpp"
#include "printer_app/raster_pages.hpp"

namespace {

using veltra::fuzz::check;
using veltra::app::DocumentEnd;

// Dots a row and rows of the application's driver: 4.25 in of head, the
// longest medium 100 in, both at 203 dpi.
constexpr std::uint32_t kHeadDots = 862;
constexpr std::uint32_t kLongestRows = 20300;
constexpr std::array<std::uint32_t, 8> kMediumDots{0, 8, 203, 406, 639, 812, 862, 2000};
// The grey a page may carry is real work: past this many bytes of rows the
// job is cancelled, as a person would, so that one input stays quick.
constexpr std::size_t kRowBudget = std::size_t{2} << 20;

struct Head {
  std::uint8_t medium, dither, layout, cancel;
  static constexpr std::size_t kBytes = 4;
};

struct FuzzCancel final : veltra::printer::CancelSource {
  bool requested = false;
  bool cancelRequested() const override { return requested; }
};

// Cancelled once it has been handed a number of bytes, or never.
class CapturedPrinter final : public veltra::printer::MemoryOutputStream {
 public:
  CapturedPrinter(FuzzCancel& cancel, std::size_t cancelAt) : cancel_(cancel), cancelAt_(cancelAt) {}

 private:
  void delivered(std::size_t total) override {
    if (cancelAt_ != 0 && total >= cancelAt_) cancel_.requested = true;
  }
  FuzzCancel& cancel_;
  std::size_t cancelAt_;
};

class QuietReporter final : public veltra::Reporter {
 public:
  void pagePrinted(int) override {}
  void pageRefused(int, const veltra::PageGeometry&, veltra::PageRefusal) override {}
  void pageBrokeOff(int, std::uint32_t, std::uint32_t) override {}
  void pageOverMemoryBound(int, std::size_t) override {}
  void pageTooLongToTurn(int, std::uint32_t) override {}
  void streamBroken(int) override {}
  void outputFailed(int) override {}
  void jobCancelled() override {}
};

// Every page the job is given must have passed the checks; the work is
// bounded by the row budget.
class CheckedPages final : public veltra::app::PageWatcher {
 public:
  CheckedPages(const veltra::app::RasterLimits& limits, FuzzCancel& cancel) : limits_(limits), cancel_(cancel) {}
  void pageStarting(int page, const cups_page_header2_t& header) override {
    check(page == pages_ + 1, "pages are counted one by one");
    check(!veltra::app::checkPageHeader(header, limits_), "a page was begun whose header the checks refuse");
    ++pages_;
    rowBytes_ += std::size_t{header.cupsBytesPerLine} * header.cupsHeight;
    if (rowBytes_ > kRowBudget) cancel_.requested = true;
  }
  int pages() const { return pages_; }

 private:
  const veltra::app::RasterLimits& limits_;
  FuzzCancel& cancel_;
  int pages_ = 0;
  std::size_t rowBytes_ = 0;
};

void fillDither(veltra::app::DitherMatrix& matrix, std::uint8_t choice) {
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 16; ++x) {
      switch (choice % 4) {
        case 0: matrix[y][x] = 127; break;                                          // bi-level
        case 1: matrix[y][x] = static_cast<unsigned char>((y * 16 + x) * 255 / 256); break;  // a ramp
        case 2: matrix[y][x] = 0; break;
        default: matrix[y][x] = 255; break;
      }
    }
}

int memfdWith(std::span<const std::uint8_t> bytes) {
  int fd = memfd_create("raster-document", MFD_CLOEXEC);
  if (fd < 0) veltra::fuzz::fail("memfd_create failed");
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) veltra::fuzz::fail("writing the document to the memfd failed");
    done += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < Head::kBytes) return 0;
  const Head head{data[0], data[1], data[2], data[3]};
  const std::span<const std::uint8_t> document(data + Head::kBytes, size - Head::kBytes);

  veltra::app::RasterLimits limits;
  limits.mediumWidthDots = kMediumDots[head.medium % kMediumDots.size()];
  limits.headWidthDots = kHeadDots;
  limits.longestRows = kLongestRows;
  veltra::app::DitherMatrix dither;
  fillDither(dither, head.dither);

  veltra::JobOptions options;
  const int turns[] = {0, 90, 180, 270};
  options.flags = veltra::jobFlagsFromChoices(turns[head.layout % 4], (head.layout >> 2) & 1, (head.layout >> 3) & 1);
  const bool turned = head.layout % 4 != 0;

  FuzzCancel cancel;
  CapturedPrinter printer(cancel, std::size_t{head.cancel} * 512);
  QuietReporter reporter;
  CheckedPages pages(limits, cancel);
  const int fd = memfdWith(document);
  DocumentEnd end;
  veltra::JobResult result;
  {
    veltra::Job job(options, printer, cancel, reporter);
    end = veltra::app::printRasterDocument(fd, job, limits, dither, &pages);
    result = job.finish();
  }
  close(fd);

  check(result.pagesStarted == pages.pages(), "the job began a page the checks did not see");
  check(end.pages <= pages.pages(), "more pages read whole than begun");
  if (end.how == DocumentEnd::How::Malformed || end.how == DocumentEnd::How::Unprintable)
    check(!end.reason.empty() || result.failed, "a document not printed whole says why");
  if (end.how == DocumentEnd::How::JobOver)
    check(result.cancelled || result.failed, "a document is left unread only when its job is cancelled or fails");

  const std::vector<std::uint8_t>& bytes = printer.bytes();
  const veltra::stream::Decoded decoded = veltra::fuzz::requireCleanStream(bytes, "the raster document");
  const bool cancelSequence = !decoded.commands.empty() && decoded.commands.back().op == veltra::stream::Op::CancelSequence;
  check(cancelSequence == result.cancelled, "a cancel sequence ends exactly the cancelled jobs",
        veltra::stream::summary(decoded));
  const std::uint32_t mediumBytes = ((limits.mediumWidthDots != 0 ? std::min(limits.mediumWidthDots, kHeadDots) : kHeadDots) + 7) / 8;
  for (const veltra::stream::Command& command : decoded.commands) {
    if (command.op != veltra::stream::Op::RasterBlock) continue;
    check(command.rows <= static_cast<int>(kLongestRows) || turned, "a raster block longer than the longest medium",
          veltra::stream::summary(decoded));
    check(turned || command.widthBytes <= static_cast<int>(mediumBytes), "a raster block wider than the medium",
          veltra::stream::summary(decoded));
  }
  return 0;
}
