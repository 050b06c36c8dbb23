#include "printer_app/renderer.hpp"

#include <unistd.h>

#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "printer_app/driver.hpp"

namespace veltra::app {

namespace {

constexpr const char* kGhostscriptPath = "/usr/bin/gs";
constexpr std::size_t kHeaderWindow = 1024;

// Ghostscript's words for running out of memory, and the loader's when the
// limit leaves no room for its libraries.
bool soundsLikeMemory(const std::string& errors) {
  for (const char* sign : {"VMerror", "out of memory", "Cannot allocate memory", "failed to map segment"})
    if (errors.find(sign) != std::string::npos) return true;
  return false;
}

// Ghostscript in the box, writing each page as a raw PGM to its output.
class GhostscriptRenderer final : public Renderer {
 public:
  GhostscriptRenderer(const RendererLimits& limits, const std::string& tempBase, StopAsked stop)
      : box_(limits, tempBase, stop), stop_(std::move(stop)) {}

  // On a roll its pages are as long as the medium: the job drops their
  // blank ends.
  bool start(int document, unsigned width, unsigned height, bool) override {
    const long header = pdfHeaderOffset(document);
    if (header < 0) return fail(RenderProblem::NotPdf, "no %PDF- header in its first 1024 bytes");
    std::string error;
    if (!box_.prepare(error)) return fail(RenderProblem::CannotStart, error);
    // The copy begins at the header. Ghostscript takes a file for PDF only
    // when it begins so (after blanks), and runs anything else, garbage
    // before the header too, as PostScript.
    const std::string copy = box_.copyIn(document, header, "document.pdf", error);
    if (copy.empty()) return fail(stop_ && stop_() ? RenderProblem::Stopped : RenderProblem::CannotStart, error);
    // Fixed arguments: of the job, only its medium's size. -sstdout keeps
    // Ghostscript's own messages out of the pages; -dPDFSTOPONERROR fails a
    // damaged document instead of printing what could be made of it; it may
    // read the copy and nothing else of the box's.
    const std::vector<std::string> arguments{kGhostscriptPath,
                                             "-q",
                                             "-dSAFER",
                                             "--permit-file-read=" + copy,
                                             "-dBATCH",
                                             "-dNOPAUSE",
                                             "-dNOINTERPOLATE",
                                             "-dPDFSTOPONERROR",
                                             "-sstdout=%stderr",
                                             "-sDEVICE=pgmraw",
                                             "-r" + std::to_string(kDotsPerInch),
                                             "-g" + std::to_string(width) + "x" + std::to_string(height),
                                             "-dFIXEDMEDIA",
                                             "-dPDFFitPage",
                                             "-sOutputFile=%stdout",
                                             "-f",
                                             copy};
    if (!box_.start(arguments, error)) return fail(RenderProblem::CannotStart, error);
    started_ = true;
    return true;
  }

  bool nextPage(unsigned& width, unsigned& height) override {
    if (!started_ || ended_) return false;
    unsigned char first = 0;
    const Box::Read read = box_.readByte(first);
    if (read == Box::Read::End) {
      ended_ = true;
      return false;
    }
    if (read != Box::Read::Ok) return stopReading(read);
    unsigned char second = 0;
    unsigned maximum = 0;
    if (first != 'P' || !next(second) || second != '5' || !readNumber(width) || !readNumber(height) ||
        !readNumber(maximum) || maximum != 255 || width == 0 || height == 0) {
      if (!ended_ && !halted_) broken_ = true;
      return false;
    }
    ++pages_;
    return true;
  }

  bool readRows(unsigned char* rows, std::size_t size) override {
    const Box::Read read = box_.read(rows, size);
    if (read == Box::Read::Ok) return true;
    if (read == Box::Read::End) cutShort_ = true;
    return stopReading(read);
  }

  bool finish() override {
    if (!started_) return false;
    // Output left unread, or not in Ghostscript's own format: it has nothing more to say.
    if (broken_ || (!ended_ && !halted_)) box_.kill();
    const Box::Exit exit = box_.finish();
    const bool failed = exit.how != Box::Exit::How::Exited || exit.code != 0;
    if (box_.timeLimitReached()) return fail(RenderProblem::TimeLimit);
    if (exit.how == Box::Exit::How::Stopped) return fail(RenderProblem::Stopped);
    if (exit.cpuLimit) return fail(RenderProblem::CpuLimit);
    if (failed && soundsLikeMemory(box_.errors())) return fail(RenderProblem::Memory);
    if (broken_) return fail(RenderProblem::Damaged, "its output is not a page");
    if (exit.how == Box::Exit::How::Signalled)
      return fail(RenderProblem::Crashed, "signal " + std::to_string(exit.code));
    if (failed) return fail(RenderProblem::Damaged, "exit status " + std::to_string(exit.code));
    if (cutShort_) return fail(RenderProblem::Damaged, "a page ended early");
    if (pages_ == 0) return fail(RenderProblem::NoPages);
    return true;
  }

  void kill() override {
    box_.kill();
    if (problem_ == RenderProblem::None) problem_ = RenderProblem::Stopped;
  }

  RenderProblem problem() const override { return problem_; }

  std::string details() const override {
    return detailsLine(note_, box_.errors(), "Ghostscript");
  }

 private:
  bool fail(RenderProblem problem, const std::string& note = {}) {
    problem_ = problem;
    note_ = note;
    return false;
  }

  // A wait that ended without output: the box has killed the renderer
  // (time limit, cancelled job) or the pipe failed.
  bool stopReading(Box::Read read) {
    if (read == Box::Read::End) ended_ = true;
    if (read == Box::Read::TimeLimit || read == Box::Read::Stopped) halted_ = true;
    if (read == Box::Read::Failed) broken_ = true;
    return false;
  }

  bool next(unsigned char& c) {
    const Box::Read read = box_.readByte(c);
    return read == Box::Read::Ok || stopReading(read);
  }

  bool readNumber(unsigned& value) {
    return readPgmNumber([this](unsigned char& c) { return next(c); }, value);
  }

  Box box_;
  StopAsked stop_;
  RenderProblem problem_ = RenderProblem::None;
  std::string note_;
  bool started_ = false;
  bool ended_ = false;     // its output reached its end
  bool halted_ = false;    // the box ended it: time limit or a cancelled job
  bool broken_ = false;    // its output was not what Ghostscript writes
  bool cutShort_ = false;  // it ended inside a page
  unsigned pages_ = 0;
};

}  // namespace

std::string detailsLine(const std::string& note, std::string_view errors, const char* renderer) {
  std::string said;
  bool space = false;
  for (char c : errors) {
    if (!std::isprint(static_cast<unsigned char>(c)) || c == ' ') {
      space = !said.empty();
      continue;
    }
    if (space) said += ' ';
    space = false;
    said += c;
  }
  constexpr std::size_t kMostSaid = 300;
  if (said.size() > kMostSaid) said = said.substr(0, kMostSaid) + "...";
  if (said.empty()) return note;
  return note + (note.empty() ? "" : "; ") + renderer + ": " + said;
}

std::string describe(RenderProblem problem, const RendererLimits& limits) {
  switch (problem) {
    case RenderProblem::NotPdf: return "it is not a PDF document.";
    case RenderProblem::TimeLimit:
      return "it took longer than the time limit (" + std::to_string(limits.waitSeconds) + " s).";
    case RenderProblem::CpuLimit:
      return "it needed more processor time than the limit (" + std::to_string(limits.cpuSeconds) + " s).";
    case RenderProblem::Memory:
      return "it needed more memory than the limit (" + std::to_string(limits.memoryBytes >> 20) + " MiB).";
    case RenderProblem::Damaged: return "it is damaged.";
    case RenderProblem::NoPages: return "it has no pages.";
    case RenderProblem::Crashed: return "the renderer crashed.";
    case RenderProblem::CannotStart: return "the renderer could not be started.";
    case RenderProblem::None:
    case RenderProblem::Stopped: break;
  }
  return {};
}

bool isFormatProblem(RenderProblem problem) {
  return problem == RenderProblem::NotPdf || problem == RenderProblem::Damaged || problem == RenderProblem::NoPages;
}

long pdfHeaderOffset(int document) {
  std::array<char, kHeaderWindow> start{};
  std::size_t have = 0;
  while (have < start.size()) {
    const ssize_t n = pread(document, start.data() + have, start.size() - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  const std::string_view window(start.data(), have);
  const std::size_t found = window.find("%PDF-");
  return found == std::string_view::npos ? -1 : static_cast<long>(found);
}

std::unique_ptr<Renderer> makeGhostscriptRenderer(const RendererLimits& limits, const std::string& tempBase,
                                                  StopAsked stop) {
  return std::make_unique<GhostscriptRenderer>(limits, tempBase, std::move(stop));
}

}  // namespace veltra::app
