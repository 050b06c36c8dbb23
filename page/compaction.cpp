#include "page/compaction.hpp"

#include "page/blank_rows.hpp"
#include "printer/commands.hpp"

namespace veltra::page {

namespace {

constexpr std::uint8_t kInkedRow = 1;
constexpr std::uint8_t kBlankRow = 0;

// The top feed 1B 4A 18 and the marker's 1D 76 30 stand between the page's
// head and the marker's mode byte. The head is what comes before them.
constexpr std::size_t kTopFeedToModeByte = 6;

// The marker of the next raster block. After a blank run it goes out behind
// the run's feeds, so that the block's size bytes follow it directly.
void Wr1d76(printer::OutputStream& printer) { printer::writeCommand(printer, printer::rasterModeStartCommand); }

}  // namespace

bool merge(RowRun& previous, RowRun& added, std::size_t& gnodeCount) {
  if (previous.inked != added.inked || added.rowCount == 0) return true;
  if (previous.lastRow + 1 != added.firstRow) return false;
  previous.rowCount += added.rowCount;
  previous.lastRow = added.lastRow;
  if (gnodeCount > 1) --gnodeCount;
  added = RowRun{};
  return true;
}

bool EmptyRowCompactor::processEmptyLineData(printer::PageBuffer& page, printer::OutputStream& printer) {
  // The rebuilt page is made from the buffered bytes where they lie; the
  // buffer only gives up its count, for the next page.
  const std::span<const std::uint8_t> bytes = page.page();
  InitVarible(page);
  if (!parasPageFileByFind1d763000StepOne(bytes, geometry_.FirstPos1d763000)) return false;
  if (!parasPageFileByFindPageSizeStepTwo(bytes, geometry_)) return false;
  parasPageRowEmptyStepThree(bytes);
  parasContinusByRowEmptyArryStepFour();
  if (!CreateNewPageDataByContinusStepFive(bytes, printer)) return false;
  SaveNewPageDataStepSix(printer);
  return true;
}

// The tables keep their memory from page to page and are overwritten, not
// cleared: every entry is written before it is read.
void EmptyRowCompactor::InitVarible(printer::PageBuffer& page) {
  geometry_ = BlockGeometry{};
  geometry_.PageSize = page.PageBufferLen;
  gnodeCount = 0;
  page.clear();
}

void EmptyRowCompactor::parasPageRowEmptyStepThree(std::span<const std::uint8_t> page) {
  const BlockGeometry& g = geometry_;
  if (g.width == 0 || g.height == 0) {
    PerRowEmpty.clear();
    return;
  }
  PerRowEmpty.resize(g.height);
  const std::uint8_t* row = page.data() + g.datsStartPos;
  for (std::size_t r = 0; r < g.height; ++r, row += g.width)
    PerRowEmpty[r] = PerRowCompareWinZero(row, g.width) ? kBlankRow : kInkedRow;
}

// Rows that share one value form a streak; each streak, once it ends, is
// added as a run and joined to the run before it where both are inked.
void EmptyRowCompactor::parasContinusByRowEmptyArryStepFour() {
  continus.clear();
  gnodeCount = 0;
  const BlockGeometry& g = geometry_;
  if (g.width == 0 || g.height == 0) return;
  std::size_t streakStart = 0;
  for (std::size_t row = 0; row < g.height; ++row) {
    if (row + 1 < g.height && PerRowEmpty[row + 1] == PerRowEmpty[row]) continue;
    closeStreak(streakStart, row, PerRowEmpty[row] == kInkedRow);
    streakStart = row + 1;
  }
  continus.resize(gnodeCount);  // drops the entry the last join zeroed
}

void EmptyRowCompactor::closeStreak(std::size_t firstRow, std::size_t lastRow, bool inkedRows) {
  const std::size_t rows = lastRow - firstRow + 1;
  const RowRun run{firstRow, lastRow, rows, inkedRows || rows < kMinBlankRunRows};
  if (gnodeCount < continus.size())
    continus[gnodeCount] = run;
  else
    continus.push_back(run);
  ++gnodeCount;
  if (gnodeCount >= 2) merge(continus[gnodeCount - 2], continus[gnodeCount - 1], gnodeCount);
}

// The rebuilt page goes straight into the printer stream: the page's head
// (its first-page initialize and the settings commands) copied by position,
// then every run, then the cut. False when the page has nothing to rebuild,
// and then nothing at all is sent for it.
bool EmptyRowCompactor::CreateNewPageDataByContinusStepFive(std::span<const std::uint8_t> page,
                                                            printer::OutputStream& printer) const {
  const BlockGeometry& g = geometry_;
  if (g.width == 0 || g.height == 0 || gnodeCount == 0) return false;
  if (g.FirstPos1d763000 <= kTopFeedToModeByte) return false;

  printer::writeCommand(printer, page.first(g.FirstPos1d763000 - kTopFeedToModeByte));
  const std::uint8_t* rows = page.data() + g.datsStartPos;
  for (std::size_t i = 0; i < gnodeCount; ++i) {
    const RowRun& run = continus[i];
    const bool markerFollows = i + 1 < gnodeCount && !run.inked;
    copyAContinueBufferToNewPageBuffer(run, markerFollows, rows, printer);
  }
  printer::writeCommand(printer, printer::kCut);
  return true;
}

void EmptyRowCompactor::copyAContinueBufferToNewPageBuffer(const RowRun& run, bool markerFollows,
                                                           const std::uint8_t* rows,
                                                           printer::OutputStream& printer) const {
  if (run.rowCount == 0) return;
  if (!run.inked) {
    // 1B 4A n feeds n dot rows, one for each blank raster row.
    printer::writeFeed(printer, run.rowCount);
    if (markerFollows) Wr1d76(printer);
    return;
  }
  // Only the page's first run starts at row 0: it keeps the page's top feed.
  if (run.firstRow == 0) {
    printer::writeCommand(printer, printer::feedCommand(printer::kTopFeedDots));
    Wr1d76(printer);
  }
  const std::size_t width = geometry_.width;
  printer::writeRasterBlockAfterMarker(printer, width, run.rowCount, rows + run.firstRow * width);
}

// The rebuilt page is handed on to the printer whole; a failed write is the
// page loop's to report, as for every other page.
void EmptyRowCompactor::SaveNewPageDataStepSix(printer::OutputStream& printer) { printer.flush(); }

}  // namespace veltra::page
