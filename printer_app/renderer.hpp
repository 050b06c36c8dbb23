#pragma once
// What turns a document into pages for the job: eight-bit grey rows (255
// white) of each page in turn, at the printer's resolution and fitted to
// the job's medium. The job knows renderers through this alone: MuPDF's
// mutool (mupdf_renderer.cpp, the default) or Ghostscript, each in the box
// (renderer_box.hpp) and given only a document that begins as a PDF.

#include <cctype>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "printer_app/renderer_box.hpp"

namespace veltra::app {

// Why a document could not be rendered.
enum class RenderProblem { None, NotPdf, TimeLimit, CpuLimit, Memory, Damaged, NoPages, Crashed, CannotStart, Stopped };

// The end of the job's message, "The PDF could not be rendered: …".
std::string describe(RenderProblem problem, const RendererLimits& limits);
// A document the printer could never print as sent (document-format-error),
// rather than one that ran out of a limit or of luck.
bool isFormatProblem(RenderProblem problem);

class Renderer {
 public:
  virtual ~Renderer() = default;
  // Starts on `document` (an open descriptor, read from its start), every
  // page `width` x `height` dots. On a `roll` a page may be only as long as
  // it is drawn, up to `height`: MuPDF's are, fitted to the width and never
  // turned; Ghostscript's stay `height` long (the job drops blank ends).
  virtual bool start(int document, unsigned width, unsigned height, bool roll) = 0;
  // The next page's size; false at the document's end or when rendering failed.
  virtual bool nextPage(unsigned& width, unsigned& height) = 0;
  // The next `size` bytes of the page's rows.
  virtual bool readRows(unsigned char* rows, std::size_t size) = 0;
  // Waits for the renderer to end; true when the whole document rendered
  // into at least one page.
  virtual bool finish() = 0;
  // Ends the renderer now.
  virtual void kill() = 0;
  virtual RenderProblem problem() const = 0;
  // What the renderer itself said last, for the job's log.
  virtual std::string details() const = 0;
};

// The most dots a rendered page may have on a side.
inline constexpr unsigned kLargestPageSide = 100000;

// A number of a PGM page's header, past white space and comments, from
// `next` (false: no more bytes); the one white space character after it is
// taken too. False for anything else, or a number over kLargestPageSide.
template <class NextByte>
bool readPgmNumber(NextByte&& next, unsigned& value) {
  unsigned char c = 0;
  if (!next(c)) return false;
  while (c == '#' || std::isspace(c)) {
    if (c == '#')
      while (c != '\n')
        if (!next(c)) return false;
    if (!next(c)) return false;
  }
  if (!std::isdigit(c)) return false;
  value = 0;
  while (std::isdigit(c)) {
    if (value > kLargestPageSide) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (!next(c)) return false;
  }
  return std::isspace(c);
}

// A renderer's details for the job's log, on one line: `note`, then what
// the renderer said (`errors`, its white space run together, cut at 300
// characters), after its name.
std::string detailsLine(const std::string& note, std::string_view errors, const char* renderer);

// Where a PDF's header begins: readers take "%PDF-" anywhere in the first
// 1024 bytes. -1 when it is not there: the document is not a PDF.
long pdfHeaderOffset(int document);

// Ghostscript's PDF interpreter in the box; `tempBase` is where its
// private directory is made, `stop` is asked while the job waits.
std::unique_ptr<Renderer> makeGhostscriptRenderer(const RendererLimits& limits, const std::string& tempBase,
                                                  StopAsked stop);
// MuPDF's mutool draw in the box, the same way.
std::unique_ptr<Renderer> makeMupdfRenderer(const RendererLimits& limits, const std::string& tempBase,
                                            StopAsked stop);

}  // namespace veltra::app
