#include "printer_app/last_page.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "printer_app/printer_memory.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::app {

namespace {

// The most dots a page may have to be drawn (its picture takes a byte a
// dot while it is drawn): the widest page the printer takes at the most
// rows a raster block holds, twice over.
constexpr std::size_t kMaxPreviewDots = std::size_t{2} * 832 * 65535;
// A picture larger than this is not kept.
constexpr std::size_t kMaxPreviewPngBytes = 16u << 20;


std::optional<std::vector<char>> pngOf(const stream::Picture& picture) {
  std::string path = std::string(papplGetTempDir()) + "/veltra-last-page-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) return std::nullopt;
  close(fd);
  std::optional<std::vector<char>> png;
  if (stream::writePng(picture, path)) {
    std::ifstream file(path, std::ios::binary);
    png.emplace(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  unlink(path.c_str());
  return png;
}

// The dots the stream's pages would take drawn: its widest row by all its rows.
std::size_t dotsToDraw(const stream::Decoded& decoded) {
  std::size_t width = 0, rows = 0;
  for (const stream::Command& command : decoded.commands) {
    if (command.op == stream::Op::RasterBlock) {
      width = std::max(width, static_cast<std::size_t>(command.widthBytes) * 8);
      rows += static_cast<std::size_t>(command.rows);
    } else if (command.op == stream::Op::Feed) {
      rows += command.value;
    }
  }
  return width * rows;
}

// Draws the last page of `printed` with the stream decoder.
void draw(const LastPrinted& printed, Preview& preview) {
  const stream::Decoded decoded = stream::decode(printed.stream);
  if (dotsToDraw(decoded) > kMaxPreviewDots) return;
  std::vector<stream::Picture> pictures = stream::render(decoded);
  if (pictures.empty()) return;
  const stream::Picture& picture = pictures.back();
  if (picture.widthDots == 0 || picture.heightDots == 0) return;
  preview.widthDots = picture.widthDots;
  preview.heightDots = picture.heightDots;
  std::optional<std::vector<char>> png = pngOf(picture);
  if (png && png->size() <= kMaxPreviewPngBytes) preview.png = std::move(*png);
}

// The picture of the printer's last printed page, drawn once for each page
// printed and then served from the printer's memory, however many ask for
// it; null before the printer prints.
std::shared_ptr<const Preview> previewOf(pappl_printer_t* printer) {
  PrinterMemory* memory = memoryOf(printer);
  if (memory == nullptr) return nullptr;
  int jobId = 0, page = 0;
  if (!memory->lastPage(jobId, page)) return nullptr;
  if (auto cached = memory->preview(jobId, page)) return cached;

  std::lock_guard<std::mutex> drawing(memory->drawing());
  // Another request may have drawn it while this one waited.
  const std::optional<LastPrinted> printed = memory->last();
  if (!printed) return nullptr;
  if (auto cached = memory->preview(printed->jobId, printed->page)) return cached;
  auto preview = std::make_shared<Preview>();
  preview->jobId = printed->jobId;
  preview->page = printed->page;
  preview->settings = printed->settings;
  try {
    draw(*printed, *preview);
  } catch (const std::exception&) {
    // A page that cannot be drawn is not drawn again: it is kept as such.
    preview->png.clear();
  }
  memory->keepPreview(preview);
  return preview;
}

pappl_printer_t* printerOf(pappl_client_t* client, void* data) {
  return papplSystemFindPrinter(papplClientGetSystem(client), nullptr,
                                static_cast<int>(reinterpret_cast<std::intptr_t>(data)), nullptr);
}

double millimetres(int dots) { return dots * 25.4 / stream::kDotsPerInch; }

bool showPage(pappl_client_t* client, void* data) {
  pappl_printer_t* printer = printerOf(client, data);
  if (printer == nullptr) return false;
  // Drawn before anything is answered: drawing may fail for memory.
  const std::shared_ptr<const Preview> preview = previewOf(printer);
  // The header answers the request (200, text/html) itself.
  papplClientHTMLPrinterHeader(client, printer, "Last Printed Page", 0, nullptr, nullptr);
  papplClientHTMLPuts(client, "<div class=\"row\"><div class=\"col-12\">\n");
  if (!preview) {
    papplClientHTMLPuts(client, "<p>Nothing has been printed yet.</p>\n");
  } else {
    // PAPPL's own printf knows only a few conversions: the text is made here.
    char line[256];
    if (preview->widthDots > 0)
      std::snprintf(line, sizeof(line),
                    "<p>Job %d, page %d: %d &times; %d dots, %.1f &times; %.1f mm at %d dpi.</p>\n", preview->jobId,
                    preview->page, preview->widthDots, preview->heightDots, millimetres(preview->widthDots),
                    millimetres(preview->heightDots), stream::kDotsPerInch);
    else
      std::snprintf(line, sizeof(line), "<p>Job %d, page %d.</p>\n", preview->jobId, preview->page);
    papplClientHTMLPuts(client, line);
    papplClientHTMLPuts(client, "<p>Settings: ");
    papplClientHTMLEscape(client, preview->settings.c_str(), 0);
    papplClientHTMLPuts(client, ".</p>\n");
    if (preview->png.empty()) {
      papplClientHTMLPuts(client, "<p>The page cannot be drawn here: it is too large or could not be read.</p>\n");
    } else {
      char path[256];
      papplPrinterGetPath(printer, "last-page.png", path, sizeof(path));
      papplClientHTMLPrintf(client,
                            "<p><img id=\"last-page\" src=\"%s?%d\" alt=\"The last printed page\" width=\"%d\" "
                            "style=\"max-width: 100%%; border: 1px solid #888; image-rendering: pixelated;\"></p>\n",
                            path, preview->jobId, preview->widthDots);
    }
  }
  papplClientHTMLPuts(client, "</div></div>\n");
  papplClientHTMLPrinterFooter(client);
  return true;
}

bool sendPicture(pappl_client_t* client, void* data) {
  pappl_printer_t* printer = printerOf(client, data);
  if (printer == nullptr) return false;
  // Held while it is written, even when the next page replaces it.
  const std::shared_ptr<const Preview> preview = previewOf(printer);
  if (!preview || preview->png.empty()) return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  const std::vector<char>& png = preview->png;
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, png.size())) return false;
  return httpWrite2(papplClientGetHTTP(client), png.data(), png.size()) == static_cast<ssize_t>(png.size());
}

// No exception (memory for a picture) may leave for PAPPL's C.
template <bool (*callback)(pappl_client_t*, void*)>
bool guarded(pappl_client_t* client, void* data) {
  try {
    return callback(client, data);
  } catch (const std::exception&) {
    return papplClientRespond(client, HTTP_STATUS_SERVER_ERROR, nullptr, nullptr, 0, 0);
  }
}

}  // namespace

void addLastPagePage(pappl_printer_t* printer) {
  pappl_system_t* system = papplPrinterGetSystem(printer);
  void* id = reinterpret_cast<void*>(static_cast<std::intptr_t>(papplPrinterGetID(printer)));
  char path[256];
  papplPrinterGetPath(printer, "last-page", path, sizeof(path));
  papplSystemAddResourceCallback(system, path, "text/html", guarded<showPage>, id);
  papplPrinterAddLink(printer, "Last Printed Page", path,
                      static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS));
  papplPrinterGetPath(printer, "last-page.png", path, sizeof(path));
  papplSystemAddResourceCallback(system, path, "image/png", guarded<sendPicture>, id);
}

}  // namespace veltra::app
