#include "printer_app/last_page.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "printer_app/raster_job.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::app {

namespace {

struct DrawnPage {
  LastPrinted printed;
  stream::Picture picture;
};

// The last page of the printer's last job, drawn by the stream decoder.
std::optional<DrawnPage> drawLastPage(int printerId) {
  DrawnPage drawn;
  if (!lastPrinted(printerId, drawn.printed)) return std::nullopt;
  try {
    std::vector<stream::Picture> pictures = stream::render(stream::decode(drawn.printed.stream));
    if (pictures.empty()) return std::nullopt;
    drawn.picture = std::move(pictures.back());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (drawn.picture.widthDots == 0 || drawn.picture.heightDots == 0) return std::nullopt;
  return drawn;
}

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

pappl_printer_t* printerOf(pappl_client_t* client, void* data) {
  return papplSystemFindPrinter(papplClientGetSystem(client), nullptr,
                                static_cast<int>(reinterpret_cast<std::intptr_t>(data)), nullptr);
}

double millimetres(int dots) { return dots * 25.4 / stream::kDotsPerInch; }

bool showPage(pappl_client_t* client, void* data) {
  pappl_printer_t* printer = printerOf(client, data);
  if (printer == nullptr) return false;
  // The header answers the request (200, text/html) itself.
  papplClientHTMLPrinterHeader(client, printer, "Last Printed Page", 0, nullptr, nullptr);
  papplClientHTMLPuts(client, "<div class=\"row\"><div class=\"col-12\">\n");
  std::optional<DrawnPage> drawn = drawLastPage(papplPrinterGetID(printer));
  if (!drawn) {
    papplClientHTMLPuts(client, "<p>Nothing has been printed yet.</p>\n");
  } else {
    const stream::Picture& picture = drawn->picture;
    // PAPPL's own printf knows only a few conversions: the text is made here.
    char line[256];
    std::snprintf(line, sizeof(line),
                  "<p>Job %d, page %d: %d &times; %d dots, %.1f &times; %.1f mm at %d dpi.</p>\n",
                  drawn->printed.jobId, drawn->printed.page, picture.widthDots, picture.heightDots,
                  millimetres(picture.widthDots), millimetres(picture.heightDots), stream::kDotsPerInch);
    papplClientHTMLPuts(client, line);
    papplClientHTMLPuts(client, "<p>Settings: ");
    papplClientHTMLEscape(client, drawn->printed.settings.c_str(), 0);
    papplClientHTMLPuts(client, ".</p>\n");
    char path[256];
    papplPrinterGetPath(printer, "last-page.png", path, sizeof(path));
    papplClientHTMLPrintf(client,
                          "<p><img id=\"last-page\" src=\"%s?%d\" alt=\"The last printed page\" width=\"%d\" "
                          "style=\"max-width: 100%%; border: 1px solid #888; image-rendering: pixelated;\"></p>\n",
                          path, drawn->printed.jobId, picture.widthDots);
  }
  papplClientHTMLPuts(client, "</div></div>\n");
  papplClientHTMLPrinterFooter(client);
  return true;
}

bool sendPicture(pappl_client_t* client, void* data) {
  pappl_printer_t* printer = printerOf(client, data);
  if (printer == nullptr) return false;
  std::optional<DrawnPage> drawn = drawLastPage(papplPrinterGetID(printer));
  std::optional<std::vector<char>> png = drawn ? pngOf(drawn->picture) : std::nullopt;
  if (!png) return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, png->size())) return false;
  return httpWrite2(papplClientGetHTTP(client), png->data(), png->size()) == static_cast<ssize_t>(png->size());
}

}  // namespace

void addLastPagePage(pappl_printer_t* printer) {
  pappl_system_t* system = papplPrinterGetSystem(printer);
  void* id = reinterpret_cast<void*>(static_cast<std::intptr_t>(papplPrinterGetID(printer)));
  char path[256];
  papplPrinterGetPath(printer, "last-page", path, sizeof(path));
  papplSystemAddResourceCallback(system, path, "text/html", showPage, id);
  papplPrinterAddLink(printer, "Last Printed Page", path,
                      static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS));
  papplPrinterGetPath(printer, "last-page.png", path, sizeof(path));
  papplSystemAddResourceCallback(system, path, "image/png", sendPicture, id);
}

}  // namespace veltra::app
