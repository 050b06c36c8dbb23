#pragma once
// The encoder library driven in-process, as a front end other than the CUPS
// filter drives it: each page begun with its geometry, its rows pushed one
// by one or written in place a band at a time, the page ended, the job
// finished. What the job reports is kept in the order it came, and the
// printer stream is kept in memory.
//
// Header only: the support library is linked without the encoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "job/job.hpp"
#include "job/job_options.hpp"
#include "job/reporter.hpp"
#include "printer/cancel_source.hpp"
#include "printer/output_stream.hpp"
#include "support/raster_writer.hpp"
#include "support/test_ppd.hpp"

namespace veltra::test {

// The printer settings of the test PPD's defaults, as values.
inline JobSettings testPpdJobSettings() {
  const auto& defaults = testPpdDefaults();
  const auto value = [&](const char* keyword) { return std::stoi(defaults.at(keyword)); };
  JobSettings settings;
  for (const printer::SettingRow& row : printer::kSettings) settings[row.setting] = value(row.ppdKeyword);
  settings.printLog = value("PrintLog");
  return settings;
}

// How the producer hands a page's rows to the job.
struct Feed {
  enum Kind {
    Lines,       // pushRow with each whole line, padding and all
    PackedRows,  // pushRow with each row's (width + 7) / 8 bytes only
    Bands,       // rowSpace and rowsWritten, `bandRows` rows at a time
  };
  Kind kind = Lines;
  std::uint32_t bandRows = 0;  // Bands: 0 asks for every row the page wants at once
  const char* name = "";
};

inline const std::vector<Feed>& everyFeed() {
  static const std::vector<Feed> feeds = {{Feed::Lines, 0, "pushRow, whole lines"},
                                          {Feed::PackedRows, 0, "pushRow, packed rows"},
                                          {Feed::Bands, 1, "bands of 1 row"},
                                          {Feed::Bands, 7, "bands of 7 rows"},
                                          {Feed::Bands, 0, "one band for the page"}};
  return feeds;
}

// Every outcome as one line: "printed 2", "broke off 2 after 19 of 20 rows",
// "cancelled", ...
class RecordingReporter final : public Reporter {
 public:
  std::vector<std::string> events;

  void pagePrinted(int page) override { events.push_back("printed " + std::to_string(page)); }
  void pageRefused(int position, const PageGeometry&, PageRefusal why) override {
    static const char* const names[] = {"rows too wide", "lines shorter than rows", "not one bit per dot"};
    events.push_back("refused " + std::to_string(position) + ": " + names[static_cast<int>(why)]);
  }
  void pageBrokeOff(int page, std::uint32_t rowsArrived, std::uint32_t rows) override {
    events.push_back("broke off " + std::to_string(page) + " after " + std::to_string(rowsArrived) + " of " +
                     std::to_string(rows) + " rows");
  }
  void pageOverMemoryBound(int page, std::size_t) override {
    events.push_back("over the memory bound " + std::to_string(page));
  }
  void pageTooLongToTurn(int page, std::uint32_t) override {
    events.push_back("too long to turn " + std::to_string(page));
  }
  void streamBroken(int position) override { events.push_back("stream broken after " + std::to_string(position)); }
  void outputFailed(int error) override { events.push_back("output failed " + std::to_string(error)); }
  void jobCancelled() override { events.push_back("cancelled"); }
};

// "printed 1" ... "printed n".
inline std::vector<std::string> printedEvents(int pages) {
  std::vector<std::string> events;
  for (int n = 1; n <= pages; ++n) events.push_back("printed " + std::to_string(n));
  return events;
}

// A cancel that comes once the producer has pushed `rows` rows of the job.
class CancelAfterRows final : public printer::CancelSource {
 public:
  explicit CancelAfterRows(std::uint64_t rows) : after_(rows) {}
  bool cancelRequested() const override { return pushed_ >= after_; }
  void pushed(std::uint32_t rows) { pushed_ += rows; }

 private:
  std::uint64_t after_;
  std::uint64_t pushed_ = 0;
};

// A cancel that whoever holds it asks for.
class CancelFlag final : public printer::CancelSource {
 public:
  bool cancelRequested() const override { return set_; }
  void set() { set_ = true; }

 private:
  bool set_ = false;
};

// A printer that has the job cancelled once it has been handed `after`
// bytes: the cancel comes while the job is writing to it. A capacity of 1
// hands every write on at once, so that the cancel comes right behind the
// write that crossed the count.
class CancellingPrinter final : public printer::MemoryOutputStream {
 public:
  CancellingPrinter(CancelFlag& cancel, std::size_t after, std::size_t capacity)
      : MemoryOutputStream(capacity), cancel_(cancel), after_(after) {}

 private:
  void delivered(std::size_t total) override {
    if (total >= after_) cancel_.set();
  }
  CancelFlag& cancel_;
  std::size_t after_;
};

inline PageGeometry geometryOf(const RasterPage& page) {
  PageGeometry geometry;
  geometry.widthDots = page.width;
  geometry.rows = page.height;
  geometry.bytesPerLine = page.lineBytes();
  geometry.copies = page.numCopies;
  return geometry;
}

// Hands the first `arriving` rows of `page` to the job the feed's way, for
// as long as the job wants them. In bands, the room is asked for a whole
// band even where fewer rows arrive, as a producer reading a stream that
// breaks off asks for it.
inline void pushRows(Job& job, const RasterPage& page, std::uint32_t arriving, const Feed& feed,
                     CancelAfterRows* rowCancel) {
  const std::size_t line = page.lineBytes();
  const std::size_t rowLength = (std::size_t{page.width} + 7) / 8;
  for (std::uint32_t next = 0; next < arriving;) {
    std::uint32_t pushed = 0;
    if (feed.kind != Feed::Bands) {
      if (!job.pushRow({page.row(next), feed.kind == Feed::Lines ? line : rowLength})) return;
      pushed = 1;
    } else {
      const std::uint32_t wanted = job.rowsWanted();
      if (wanted == 0) return;
      const std::uint32_t count = feed.bandRows == 0 ? wanted : std::min(feed.bandRows, wanted);
      const std::span<std::uint8_t> room = job.rowSpace(count);
      if (room.size() != count * line) {
        ADD_FAILURE() << "rowSpace(" << count << ") gave " << room.size() << " bytes for lines of " << line;
        return;
      }
      pushed = std::min(count, arriving - next);
      std::memcpy(room.data(), page.row(next), pushed * line);
      job.rowsWritten(pushed);
    }
    next += pushed;
    if (rowCancel != nullptr) rowCancel->pushed(pushed);
  }
}

// What the job left: its result and what it reported.
struct PushedJob {
  JobResult result;
  std::vector<std::string> events;
};

// Pushes `pages` into a job as makeRaster writes them into a stream: a
// page whose rows run short is the last, and ends with the rows it has; a
// page of no rows stands for a stream broken before it.
inline PushedJob pushJob(const JobOptions& options, const std::vector<RasterPage>& pages, const Feed& feed,
                         printer::OutputStream& printer, const printer::CancelSource& cancel,
                         CancelAfterRows* rowCancel = nullptr) {
  RecordingReporter reporter;
  Job job(options, printer, cancel, reporter);
  for (const RasterPage& page : pages) {
    if (page.height == 0) {
      job.streamBroken();
      break;
    }
    const auto arriving = static_cast<std::uint32_t>(std::min<std::size_t>(page.height, page.rows.size() / page.lineBytes()));
    if (job.beginPage(geometryOf(page))) pushRows(job, page, arriving, feed, rowCancel);
    const bool goesOn = job.endPage();
    if (arriving < page.height || !goesOn) break;
  }
  return {job.finish(), reporter.events};
}

// The job alone, to memory, never cancelled: its printer stream.
inline std::vector<std::uint8_t> pushedBytes(const JobOptions& options, const std::vector<RasterPage>& pages,
                                             const Feed& feed, PushedJob* outcome = nullptr) {
  printer::MemoryOutputStream printer;
  printer::NeverCancelled never;
  PushedJob job = pushJob(options, pages, feed, printer, never);
  if (outcome != nullptr) *outcome = job;
  return printer.bytes();
}

}  // namespace veltra::test
