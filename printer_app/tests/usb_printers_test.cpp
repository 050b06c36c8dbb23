// Printers found on USB by the real application, through PAPPL's own USB
// code on the test's USB bus (fake_usb.cpp): the first start adds ours and
// makes the first the default, a restart adds none, a printer plugged in
// while the server runs is added once, a printer deleted stays deleted
// until it is plugged in again, and auto-add=off adds nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_server.hpp"

namespace veltra::apptest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kOurModel = "Thermal Label Printer";

// A printer on the bus: its line of the fake bus's file.
struct Plugged {
  int address;
  std::string deviceId;
};

Plugged ours(int address, const std::string& serial) {
  return {address, "MFG:Veltra;MDL:Thermal Label Printer;CMD:VELTRA;SN:" + serial + ";"};
}

std::string usbUri(const std::string& serial) { return "usb://Veltra/Thermal%20Label%20Printer?serial=" + serial; }

// A printer of someone else's that our driver does not drive.
const Plugged kOtherPrinter{9, "MFG:Other;MDL:Laser 9000;CMD:PCL;SN:X9;"};

// Written whole and renamed, so a listing never reads half of it.
void plug(const AppServer& server, const std::vector<Plugged>& printers) {
  const std::string file = server.usbPrintersFile();
  {
    std::ofstream out(file + ".new", std::ios::trunc);
    for (const Plugged& printer : printers) out << printer.address << ' ' << printer.deviceId << '\n';
  }
  std::rename((file + ".new").c_str(), file.c_str());
}

std::string stateFile(const AppServer& server) { return server.directory() + "/veltra-printer-app.state"; }

std::string readText(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct PrinterSeen {
  int id = 0;
  std::string deviceId;
  std::string makeAndModel;
};

std::string systemUri(const AppServer& server) {
  return "ipp://localhost:" + std::to_string(server.port()) + "/ipp/system";
}

// The server's printers by name.
std::map<std::string, PrinterSeen> printersOf(const AppServer& server) {
  static const char* const kWanted[] = {"printer-name", "printer-id", "printer-device-id", "printer-make-and-model"};
  ipp_t* response = server.request(IPP_OP_GET_PRINTERS, systemUri(server), [](ipp_t* request) {
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, kWanted);
  });
  std::map<std::string, PrinterSeen> printers;
  std::string name;
  PrinterSeen seen;
  auto keep = [&] {
    if (!name.empty()) printers[name] = seen;
    name.clear();
    seen = {};
  };
  for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
       attribute = ippNextAttribute(response)) {
    const char* attributeName = ippGetName(attribute);
    if (attributeName == nullptr) {
      keep();  // the separator between two printers
      continue;
    }
    const std::string which = attributeName;
    if (which == "printer-name") name = ippGetString(attribute, 0, nullptr);
    if (which == "printer-id") seen.id = ippGetInteger(attribute, 0);
    if (which == "printer-device-id") seen.deviceId = ippGetString(attribute, 0, nullptr);
    if (which == "printer-make-and-model") seen.makeAndModel = ippGetString(attribute, 0, nullptr);
  }
  keep();
  ippDelete(response);
  return printers;
}

int defaultPrinterId(const AppServer& server) {
  ipp_t* response = server.request(IPP_OP_GET_SYSTEM_ATTRIBUTES, systemUri(server), [](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "system-default-printer-id");
  });
  int id = 0;
  if (ipp_attribute_t* attribute = ippFindAttribute(response, "system-default-printer-id", IPP_TAG_INTEGER))
    id = ippGetInteger(attribute, 0);
  ippDelete(response);
  return id;
}

// The server looks at its bus every few seconds and says so in its debug
// log when it has looked: waits for `looks` more looks than `before`.
constexpr const char* kLookedLine = "printer(s) on the bus.";

std::size_t looks(const AppServer& server) { return occurrences(server.log(), kLookedLine); }

bool waitForLooks(const AppServer& server, std::size_t before, std::size_t more = 1) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    if (looks(server) >= before + more) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Plugs `printers` in (the whole bus) and waits until the server has looked
// at the bus as it is now.
void plugAndLook(const AppServer& server, const std::vector<Plugged>& printers) {
  const std::size_t before = looks(server);
  plug(server, printers);
  ASSERT_TRUE(waitForLooks(server, before)) << server.log();
}

std::size_t addedLines(const AppServer& server, const std::string& serial) {
  return occurrences(server.log(), " for the USB printer at " + usbUri(serial) + ".");
}

// A first start: no state at all, with `printers` on the bus.
void startFirstTime(AppServer& server, const std::vector<Plugged>& printers) {
  server.stop();
  std::remove(stateFile(server).c_str());
  plug(server, printers);
  const std::size_t before = looks(server);
  server.start();
  ASSERT_TRUE(waitForLooks(server, before)) << server.log();
}

TEST(UsbPrinters, TheFirstStartAddsOursAndARestartAddsNone) {
  AppServer server;
  startFirstTime(server, {ours(5, "A1"), kOtherPrinter});

  std::map<std::string, PrinterSeen> printers = printersOf(server);
  ASSERT_EQ(printers.size(), 1u) << server.log();
  ASSERT_EQ(printers.count(kOurModel), 1u);
  EXPECT_EQ(printers[kOurModel].makeAndModel, "Veltra Thermal Label Printer");
  EXPECT_EQ(printers[kOurModel].deviceId, ours(5, "A1").deviceId);
  EXPECT_EQ(defaultPrinterId(server), printers[kOurModel].id);
  EXPECT_NE(server.log().find("Added printer Thermal Label Printer for the USB printer at " + usbUri("A1") + "."),
            std::string::npos)
      << server.log();

  // The state keeps the printer on its device with our driver.
  ASSERT_TRUE(server.stop());
  const std::string state = readText(stateFile(server));
  EXPECT_NE(state.find(usbUri("A1")), std::string::npos) << state;
  EXPECT_NE(state.find("driver=\"veltra_203dpi\""), std::string::npos) << state;

  // A restart with the printer still plugged in adds none, nor another
  // one plugged in while the server was down: only a plug while it runs does.
  plug(server, {ours(5, "A1"), ours(6, "B2"), kOtherPrinter});
  const std::size_t before = looks(server);
  server.start();
  ASSERT_TRUE(waitForLooks(server, before)) << server.log();
  EXPECT_EQ(printersOf(server).size(), 1u) << server.log();
  EXPECT_EQ(addedLines(server, "A1"), 1u);
  EXPECT_EQ(addedLines(server, "B2"), 0u);
}

TEST(UsbPrinters, APrinterPluggedInIsAddedOnce) {
  AppServer server;
  startFirstTime(server, {});
  ASSERT_TRUE(printersOf(server).empty());

  plugAndLook(server, {ours(5, "A1")});
  EXPECT_EQ(printersOf(server).count(kOurModel), 1u) << server.log();
  EXPECT_EQ(addedLines(server, "A1"), 1u);

  // The next plug lists the bus again: the first printer is not added
  // twice, the second gets a name of its own.
  plugAndLook(server, {ours(5, "A1"), ours(6, "B2"), kOtherPrinter});
  std::map<std::string, PrinterSeen> printers = printersOf(server);
  EXPECT_EQ(printers.size(), 2u) << server.log();
  EXPECT_EQ(printers["Thermal Label Printer 2"].deviceId, ours(6, "B2").deviceId);
  EXPECT_EQ(addedLines(server, "A1"), 1u);
  EXPECT_EQ(addedLines(server, "B2"), 1u);

  // A printer deleted stays deleted while its device stays plugged in...
  ASSERT_EQ(server.command({"delete", "-d", kOurModel}).exitStatus, 0);
  plugAndLook(server, {ours(5, "A1"), ours(6, "B2")});
  plugAndLook(server, {ours(5, "A1"), ours(6, "B2"), ours(7, "C3")});
  printers = printersOf(server);
  EXPECT_EQ(printers.size(), 2u) << server.log();
  EXPECT_EQ(addedLines(server, "A1"), 1u);
  EXPECT_EQ(printers[kOurModel].deviceId, ours(7, "C3").deviceId);

  // ...and comes back when it is plugged in again, under the next free name.
  plugAndLook(server, {ours(6, "B2"), ours(7, "C3")});
  plugAndLook(server, {ours(8, "A1"), ours(6, "B2"), ours(7, "C3")});
  printers = printersOf(server);
  EXPECT_EQ(printers.size(), 3u) << server.log();
  EXPECT_EQ(addedLines(server, "A1"), 2u);
  EXPECT_EQ(printers["Thermal Label Printer 3"].deviceId, ours(5, "A1").deviceId);
}

TEST(UsbPrinters, AutoAddOffAddsNothing) {
  AppServer server({"auto-add=off"});
  server.stop();
  std::remove(stateFile(server).c_str());
  plug(server, {ours(5, "A1")});
  server.start();
  // The printer is there to be added by hand...
  EXPECT_NE(server.command({"devices"}).output.find(usbUri("A1")), std::string::npos);
  // ...and the server does not look for it.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  EXPECT_EQ(looks(server), 0u) << server.log();
  EXPECT_TRUE(printersOf(server).empty());

  server.stop();
  const CommandResult refused = server.command({"server", "-o", "auto-add=sometimes"});
  EXPECT_NE(refused.exitStatus, 0);
  EXPECT_NE(refused.output.find("Bad auto-add value 'sometimes'"), std::string::npos) << refused.output;
}

}  // namespace
}  // namespace veltra::apptest
