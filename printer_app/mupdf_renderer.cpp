// MuPDF's mutool in the box: the PDF renderer bench/renderers.py chose
// (bench/README.md, "The PDF renderer of the printer application").
//
// MuPDF interprets PDF alone (no PostScript), never runs a document's
// JavaScript in mutool draw, and opens nothing but the document it is given.
// It differs from Ghostscript in three ways this renderer makes up for:
//  - it repairs a damaged document without failing: any error, and any
//    repair, it reports fails the document before a page of it is handed on;
//  - it fits a page to the medium without turning it or centring it: each
//    page's box is asked first (mutool pages), runs of pages that turn alike
//    are drawn with -R, and every page is centred on the medium, as
//    Ghostscript's -dPDFFitPage prints them (the common case, every page
//    upright, is drawn while the boxes are asked, and handed on once they
//    agree; on a receipt roll a page is not turned, and is only as long as
//    it is drawn);
//  - out of address space at its start it dies of SIGSEGV without a word.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "printer_app/renderer.hpp"

namespace veltra::app {

namespace {

constexpr const char* kMutoolPath = "/usr/bin/mutool";
// mutool pages writes about a hundred bytes a page.
constexpr std::size_t kLargestPageList = std::size_t{16} << 20;

bool soundsLikeMemory(const std::string& errors) {
  for (const char* sign : {"out of memory", "malloc (", "Cannot allocate memory", "failed to map segment"})
    if (errors.find(sign) != std::string::npos) return true;
  return false;
}

// MuPDF's lines that say the document is not as it should be: an error, or
// a repair it made of it.
bool soundsDamaged(const std::string& errors) {
  std::size_t start = 0;
  while (start < errors.size()) {
    std::size_t end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    const std::string_view line(errors.data() + start, end - start);
    if (line.rfind("error:", 0) == 0 || line.find("repair") != std::string_view::npos) return true;
    start = end + 1;
  }
  return false;
}

// Every error MuPDF said is that its page tree could not be walked: what it
// says of a document whose page tree is empty.
bool onlyAnEmptyPageTree(const std::string& errors) {
  bool any = false;
  std::size_t start = 0;
  while (start < errors.size()) {
    std::size_t end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    const std::string_view line(errors.data() + start, end - start);
    if (line.rfind("error:", 0) == 0) {
      if (line != "error: malformed page tree") return false;
      any = true;
    }
    start = end + 1;
  }
  return any;
}

// The number in `text` after `key="`, or `otherwise`.
double attribute(std::string_view text, std::string_view key, double otherwise) {
  const std::string pattern = std::string(key) + "=\"";
  const std::size_t at = text.find(pattern);
  if (at == std::string_view::npos) return otherwise;
  const std::string value(text.substr(at + pattern.size(), 32));
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  return end == value.c_str() ? otherwise : number;
}

struct PageBox {
  bool known = false;  // mutool pages could read it
  bool landscape = false;  // its MediaBox is wider than high
  int rotate = 0;          // its /Rotate, a multiple of 90 in [0, 360)
};

// mutool pages' list: a <page pagenum="N"> element per page with its
// <MediaBox l b r t/> and, when it has one, <Rotate v/>.
std::vector<PageBox> readPageList(const std::string& list) {
  std::vector<PageBox> pages;
  std::size_t at = 0;
  while ((at = list.find("<page ", at)) != std::string::npos) {
    const std::size_t end = list.find("</page>", at);
    const std::string_view page(list.data() + at, (end == std::string::npos ? list.size() : end) - at);
    PageBox box;
    const std::size_t media = page.find("<MediaBox ");
    if (media != std::string_view::npos) {
      const std::string_view element = page.substr(media, page.find('>', media) - media);
      const double width = attribute(element, "r", 0) - attribute(element, "l", 0);
      const double height = attribute(element, "t", 0) - attribute(element, "b", 0);
      box.known = width != 0 && height != 0;
      box.landscape = std::abs(width) > std::abs(height);
    }
    const std::size_t rotate = page.find("<Rotate ");
    if (rotate != std::string_view::npos) {
      const int degrees = static_cast<int>(attribute(page.substr(rotate), "v", 0));
      box.rotate = ((degrees / 90) % 4 + 4) % 4 * 90;
    }
    pages.push_back(box);
    if (end == std::string::npos) break;
    at = end;
  }
  return pages;
}

class MupdfRenderer final : public Renderer {
 public:
  MupdfRenderer(const RendererLimits& limits, const std::string& tempBase, StopAsked stop)
      : box_(limits, tempBase, stop), lister_(limits, tempBase, stop), stop_(std::move(stop)) {}

  bool start(int document, unsigned width, unsigned height, bool roll) override {
    const long header = pdfHeaderOffset(document);
    if (header < 0) return fail(RenderProblem::NotPdf, "no %PDF- header in its first 1024 bytes");
    std::string error;
    if (!box_.prepare(error) || !lister_.prepare(error)) return fail(RenderProblem::CannotStart, error);
    // Named .pdf: mutool takes a document's kind from its name.
    copy_ = box_.copyIn(document, header, "document.pdf", error);
    if (copy_.empty()) return fail(stop_ && stop_() ? RenderProblem::Stopped : RenderProblem::CannotStart, error);
    width_ = width;
    height_ = height;
    roll_ = roll;
    // Most documents are drawn upright on their medium: that drawing starts
    // beside the page list, and is kept when the list agrees.
    if (!startDrawing(0, {})) return false;
    if (!listPages()) {
      box_.abandon();
      running_ = false;
      return false;
    }
    started_ = true;
    if (runs_.size() == 1 && runs_.front().turn == 0) return true;
    box_.abandon();
    return startRun();
  }

  bool nextPage(unsigned& width, unsigned& height) override {
    if (!started_ || ended_ || !running_) return false;
    // What the job left of the last page.
    while (rowsRead_ < sourceHeight_)
      if (!readSourceRow(source_.data())) return false;
    for (;;) {
      unsigned char first = 0;
      const Box::Read read = box_.readByte(first);
      if (read == Box::Read::End) {
        if (!endRun()) return false;
        if (ended_) return false;
        continue;
      }
      if (read != Box::Read::Ok) return stopReading(read);
      unsigned char second = 0;
      unsigned maximum = 0;
      unsigned sourceWidth = 0, sourceHeight = 0;
      if (first != 'P' || !next(second) || second != '5' || !readNumber(sourceWidth) || !readNumber(sourceHeight) ||
          !readNumber(maximum) || maximum != 255 || sourceWidth == 0 || sourceHeight == 0) {
        if (!halted_) broken_ = true;
        return false;
      }
      // Its messages about this page came before it.
      box_.readWaitingErrors();
      if (soundsDamaged(box_.errors())) {
        broken_ = true;
        damagedNote_ = "MuPDF reported errors in it";
        return false;
      }
      sourceWidth_ = sourceWidth;
      sourceHeight_ = sourceHeight;
      rowsRead_ = 0;
      row_ = 0;
      rowUsed_ = width_;
      source_.assign(sourceWidth_, 255);
      line_.assign(width_, 255);
      ++pagesInRun_;
      ++pages_;
      width = width_;
      height = roll_ ? std::min(sourceHeight_, height_) : height_;
      return true;
    }
  }

  bool readRows(unsigned char* rows, std::size_t size) override {
    while (size > 0) {
      if (rowUsed_ == line_.size()) {
        // Whole rows are made where the job wants them.
        if (size >= line_.size()) {
          if (!makeLine(rows)) return false;
          rows += line_.size();
          size -= line_.size();
          continue;
        }
        if (!makeLine(line_.data())) return false;
        rowUsed_ = 0;
      }
      const std::size_t n = std::min(size, line_.size() - rowUsed_);
      std::copy_n(line_.data() + rowUsed_, n, rows);
      rowUsed_ += n;
      rows += n;
      size -= n;
    }
    return true;
  }

  bool finish() override {
    if (!started_) return false;
    if (running_) {
      // A child that ended inside a page says how; one whose output is left
      // unread, or is not a page, has nothing more to say.
      running_ = false;
      if (!cutShort_) box_.kill();
      const Box::Exit exit = box_.finish();
      if (box_.timeLimitReached()) return fail(RenderProblem::TimeLimit);
      if (exit.how == Box::Exit::How::Stopped) return fail(RenderProblem::Stopped);
      if (exit.cpuLimit) return fail(RenderProblem::CpuLimit);
      if (broken_) return fail(RenderProblem::Damaged, damagedNote_.empty() ? "its output is not a page" : damagedNote_);
      if (judge(box_, exit, anyOutput_)) return false;
      if (cutShort_) return fail(RenderProblem::Damaged, "a page ended early");
      return fail(problem_ == RenderProblem::None ? RenderProblem::Stopped : problem_, note_);
    }
    if (problem_ != RenderProblem::None) return false;
    if (pages_ == 0) return fail(RenderProblem::NoPages);
    return true;
  }

  void kill() override {
    lister_.kill();
    box_.kill();
    running_ = false;
    if (problem_ == RenderProblem::None) problem_ = RenderProblem::Stopped;
  }

  RenderProblem problem() const override { return problem_; }

  std::string details() const override {
    return detailsLine(note_, lister_.errors() + box_.errors(), "MuPDF");
  }

 private:
  struct Run {
    unsigned first, last;  // pages, from 1
    int turn;              // mutool's -R, clockwise degrees
  };

  bool fail(RenderProblem problem, const std::string& note = {}) {
    problem_ = problem;
    note_ = note;
    return false;
  }

  // How a child of `box` that ended failed, when it did: its problem set,
  // true. `anyOutput`: it wrote a byte of output.
  bool judge(const Box& box, const Box::Exit& exit, bool anyOutput) {
    const bool failed = exit.how != Box::Exit::How::Exited || exit.code != 0;
    if (box.timeLimitReached()) return !fail(RenderProblem::TimeLimit);
    if (exit.how == Box::Exit::How::Stopped) return !fail(RenderProblem::Stopped);
    if (exit.cpuLimit) return !fail(RenderProblem::CpuLimit);
    if (failed && soundsLikeMemory(box.errors())) return !fail(RenderProblem::Memory);
    // The kernel ends an exec that runs out of address space while it maps
    // the program with SIGSEGV, before the program can say a word.
    if (exit.how == Box::Exit::How::Signalled && exit.code == SIGSEGV && box.errorBytes() == 0 && !anyOutput)
      return !fail(RenderProblem::Memory, "mutool could not be loaded within the limit");
    if (exit.how == Box::Exit::How::Signalled) return !fail(RenderProblem::Crashed, "signal " + std::to_string(exit.code));
    if (failed) return !fail(RenderProblem::Damaged, "exit status " + std::to_string(exit.code));
    return false;
  }

  // Each page's box and rotation, before a page is drawn; and the runs of
  // pages drawn alike. Ghostscript's -dPDFFitPage (what the printer
  // application printed first, and its tests hold) takes the MediaBox as it
  // is, without its /Rotate, and turns it a quarter counter-clockwise when
  // its orientation is not the medium's; mutool draw turns what it would
  // show (the /Rotate applied) by -R clockwise.
  bool listPages() {
    std::string error;
    if (!lister_.start({kMutoolPath, "pages", copy_}, error)) return fail(RenderProblem::CannotStart, error);
    std::string list;
    unsigned char byte = 0;
    Box::Read read;
    while ((read = lister_.readByte(byte)) == Box::Read::Ok && list.size() < kLargestPageList)
      list += static_cast<char>(byte);
    if (read == Box::Read::Ok) {
      lister_.kill();
      lister_.finish();
      return fail(RenderProblem::Damaged, "its page list has no end");
    }
    const Box::Exit exit = lister_.finish();
    if (judge(lister_, exit, !list.empty())) return false;
    const std::vector<PageBox> pages = readPageList(list);
    bool anyKnown = false;
    for (const PageBox& page : pages) anyKnown = anyKnown || page.known;
    if (!anyKnown && (pages.empty() || onlyAnEmptyPageTree(lister_.errors()))) return fail(RenderProblem::NoPages);
    if (soundsDamaged(lister_.errors())) return fail(RenderProblem::Damaged, "MuPDF reported errors in it");
    const bool mediumLandscape = width_ > height_;
    for (unsigned i = 0; i < pages.size(); ++i) {
      if (!pages[i].known) return fail(RenderProblem::Damaged, "page " + std::to_string(i + 1) + " has no MediaBox");
      const bool turned = !roll_ && pages[i].landscape != mediumLandscape;
      const int turn = ((turned ? 270 : 0) - pages[i].rotate + 360) % 360;
      if (!runs_.empty() && runs_.back().turn == turn && runs_.back().last == i)
        runs_.back().last = i + 1;
      else
        runs_.push_back({i + 1, i + 1, turn});
    }
    return true;
  }

  bool startRun() {
    const Run& run = runs_[nextRun_];
    return startDrawing(run.turn, std::to_string(run.first) + "-" + std::to_string(run.last));
  }

  // mutool draw of `pages` (all of them when empty), turned `turn` degrees.
  bool startDrawing(int turn, const std::string& pages) {
    std::string error;
    anyOutput_ = false;
    pagesInRun_ = 0;
    // Fixed arguments: of the job, only its medium's size. Anti-aliased
    // edges keep every bar's width, on the printer's dots or between them
    // (bench/README.md); the job dithers or thresholds the grey.
    std::vector<std::string> arguments{kMutoolPath, "draw", "-q", "-F", "pgm", "-c", "gray", "-A", "8",
                                       "-w", std::to_string(width_), "-h", std::to_string(height_),
                                       "-R", std::to_string(turn), "-o", "-", copy_};
    if (!pages.empty()) arguments.push_back(pages);
    if (!box_.start(arguments, error)) return fail(RenderProblem::CannotStart, error);
    running_ = true;
    return true;
  }

  // The run's child ended its output: how it ended, and the next run.
  bool endRun() {
    running_ = false;
    const Box::Exit exit = box_.finish();
    if (judge(box_, exit, anyOutput_)) return false;
    box_.readWaitingErrors();
    if (soundsDamaged(box_.errors())) return fail(RenderProblem::Damaged, "MuPDF reported errors in it");
    const Run& run = runs_[nextRun_];
    if (pagesInRun_ != run.last - run.first + 1) return fail(RenderProblem::Damaged, "pages are missing");
    if (++nextRun_ == runs_.size()) {
      ended_ = true;
      return true;
    }
    return startRun();
  }

  // The next row of the page on the medium, width_ bytes into `into`: the
  // source page centred on it, white around it, cut to it where larger.
  bool makeLine(unsigned char* into) {
    const unsigned height = roll_ ? std::min(sourceHeight_, height_) : height_;
    if (row_ >= height) return false;
    const long top = (static_cast<long>(height) - static_cast<long>(sourceHeight_)) / 2;
    const long left = (static_cast<long>(width_) - static_cast<long>(sourceWidth_)) / 2;
    const long sourceRow = static_cast<long>(row_) - top;
    ++row_;
    if (sourceRow < 0 || sourceRow >= static_cast<long>(sourceHeight_)) {
      std::fill_n(into, width_, 255);
      return true;
    }
    // Rows above the medium's top edge are read past.
    while (static_cast<long>(rowsRead_) < sourceRow)
      if (!readSourceRow(source_.data())) return false;
    const long from = std::max(0L, left);
    const long to = std::min(static_cast<long>(width_), left + static_cast<long>(sourceWidth_));
    std::fill(into, into + from, 255);
    std::fill(into + to, into + width_, 255);
    // A row that fits goes straight into place; a wider one is cut.
    if (left >= 0) return readSourceRow(into + left);
    if (!readSourceRow(source_.data())) return false;
    std::copy(source_.data() + (from - left), source_.data() + (to - left), into + from);
    return true;
  }

  // The source page's next row, sourceWidth_ bytes into `into`.
  bool readSourceRow(unsigned char* into) {
    const Box::Read read = box_.read(into, sourceWidth_);
    if (read == Box::Read::Ok) {
      ++rowsRead_;
      anyOutput_ = true;
      return true;
    }
    if (read == Box::Read::End) cutShort_ = true;
    return stopReading(read);
  }

  bool stopReading(Box::Read read) {
    if (read == Box::Read::TimeLimit || read == Box::Read::Stopped) halted_ = true;
    if (read == Box::Read::Failed) broken_ = true;
    return false;
  }

  bool next(unsigned char& c) {
    const Box::Read read = box_.readByte(c);
    if (read == Box::Read::End) cutShort_ = true;
    return read == Box::Read::Ok || stopReading(read);
  }

  bool readNumber(unsigned& value) {
    return readPgmNumber([this](unsigned char& c) { return next(c); }, value);
  }

  Box box_;     // draws the pages
  Box lister_;  // lists them first
  StopAsked stop_;
  RenderProblem problem_ = RenderProblem::None;
  std::string note_;
  std::string damagedNote_;
  std::string copy_;
  unsigned width_ = 0, height_ = 0;  // the medium
  bool roll_ = false;                // pages as long as they are drawn
  std::vector<Run> runs_;
  std::size_t nextRun_ = 0;
  unsigned pagesInRun_ = 0;
  unsigned pages_ = 0;
  // The page mutool writes, and the row of the medium made from it.
  unsigned sourceWidth_ = 0, sourceHeight_ = 0, rowsRead_ = 0, row_ = 0;
  std::vector<unsigned char> source_, line_;
  std::size_t rowUsed_ = 0;
  bool started_ = false;
  bool running_ = false;    // a child draws a run of pages
  bool ended_ = false;      // every run drawn
  bool halted_ = false;     // the box ended it: time limit or a cancelled job
  bool broken_ = false;     // its output was not a page, or it reported the document damaged
  bool cutShort_ = false;   // it ended inside a page
  bool anyOutput_ = false;  // the child started last wrote a byte of output
};

}  // namespace

std::unique_ptr<Renderer> makeMupdfRenderer(const RendererLimits& limits, const std::string& tempBase,
                                            StopAsked stop) {
  return std::make_unique<MupdfRenderer>(limits, tempBase, std::move(stop));
}

}  // namespace veltra::app
