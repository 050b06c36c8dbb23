#pragma once
// What CUPS hears of a job: one line per outcome on standard error, which
// the scheduler reads ("ERROR:" for its error log and the job's state,
// "PAGE:" for its page log and quotas).

#include <cstdio>

#include "job/reporter.hpp"

namespace veltra::filter {

class CupsMessages final : public Reporter {
 public:
  explicit CupsMessages(std::FILE* messages) : messages_(messages) {}

  void pagePrinted(int page) override;
  void pageRefused(int position, const PageGeometry& page, PageRefusal why) override;
  void pageBrokeOff(int page, std::uint32_t rowsArrived, std::uint32_t rows) override;
  void pageOverMemoryBound(int page, std::size_t boundBytes) override;
  void pageTooLongToTurn(int page, std::uint32_t rows) override;
  void streamBroken(int position) override;
  void outputFailed(int error) override;
  void jobCancelled() override {}  // CUPS cancelled it and knows

 private:
  std::FILE* messages_;
};

}  // namespace veltra::filter
