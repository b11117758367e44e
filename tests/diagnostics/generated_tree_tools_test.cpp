// The simulator's generated sysfs trees read by the system's own tools, lspci and lsusb, as a kernel's
// would be: what they show of the links, the buses and the USB tree is what the hardware report says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <pugixml.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/hardware_scan.h"
#include "platform/hardware_info.h"
#include "platform/settings.h"
#include "sim/scenario.h"
#include "sim/sysfs_writer.h"
#include "support/command_output.h"
#include "support/program_folder.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "util/fixed_text.h"

namespace ostrel {
namespace {

using testing_support::TempFolder;

using testing_support::CommandOutput;

// A large PC: a Gen6 root port, a switch of two levels with a camera-sized device below, and two USB
// controllers, each with a USB 2.0 bus and a USB 3.0 bus of four hubs with eight devices each (one hub with
// a device in its seventh port of four), and a device on port 6 of a four-port root hub.
std::string LargeWorld() {
  std::string usb;
  for (int controller = 0; controller < 2; ++controller) {
    usb += Format(
        "<pci address='0000:0%d:00.0' vendor='1912' device='0015' class='0c0330' driver='xhci_hcd' "
        "speed='5.0' width='1' max_speed='5.0' max_width='1'>",
        5 + controller);
    usb += Format(
        "<usb bus='%d' speed='480' version='2.00'><device port='6' vendor='046d' product='c31c' "
        "speed='1.5' version='1.10'/></usb>",
        2 * controller + 1);
    usb += Format("<usb bus='%d' speed='5000' version='3.00'>", 2 * controller + 2);
    for (int hub = 1; hub <= 4; ++hub) {
      usb += Format("<hub port='%d' vendor='2109' product='0817' ports='%d'>", hub, hub == 4 ? 4 : 8);
      for (int port = 1; port <= 8; ++port) {
        usb += Format("<device port='%d' vendor='0781' product='5583'%s/>",
                      hub == 4 && port > 4 ? port + 3 : port,
                      port % 2 == 0 ? " speed='480' version='2.10'" : "");
        if (hub == 4 && port == 5) {
          break;
        }
      }
      usb += "</hub>";
    }
    usb += "</usb></pci>";
  }
  return "<ostrel_scenario><hardware>"
         "<pci address='0000:00:01.0' vendor='8086' device='1901' class='060400' speed='64.0' width='16' "
         "max_speed='64.0' max_width='16'/>"
         "<pci address='0000:00:02.0' vendor='8086' device='1902' class='060400' speed='16.0' width='8' "
         "max_speed='16.0' max_width='16'>"
         "<pci address='0000:01:00.0' vendor='10b5' device='8747' class='060400' speed='16.0' width='8' "
         "max_speed='16.0' max_width='16'>"
         "<pci address='0000:02:08.0' vendor='10b5' device='8747' class='060400' speed='8.0' width='4' "
         "max_speed='16.0' max_width='8'>"
         "<pci address='0000:03:00.0' vendor='2d5c' device='0031' class='048000' speed='8.0' width='4' "
         "max_speed='8.0' max_width='4'/></pci>"
         "<pci address='0000:02:09.0' vendor='10b5' device='8747' class='060400' speed='2.5' width='1' "
         "max_speed='16.0' max_width='8'>"
         "<pci address='0000:04:00.0' vendor='2d5c' device='0031' class='048000' speed='2.5' width='1' "
         "max_speed='8.0' max_width='4'/></pci>"
         "</pci></pci>"
         "<pci address='0000:00:1c.0' vendor='8086' device='a290' class='060400' speed='8.0' width='1'>" +
         usb + "</pci></hardware></ostrel_scenario>";
}

class GeneratedTreeToolsTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string scenario = GetParam() == std::string("demo")
                                     ? std::string(OSTREL_DEMO_DIR "/scenario.xml")
                                     : tree_.Write("world.xml", LargeWorld());
    sim::WriteSysfsTree(sim::LoadScenario(scenario), tree_.path());
    const testing_support::ScopedEnv root(settings::kSysfsRoot.name, tree_.path().c_str());
    DlHardwareInfoLoader loader;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ScanToXML(loader));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(report_.load_file((folder_.path() + "/temp/hw_arch.xml").c_str()));
  }

  // The report's property of a node.
  static std::string Property(const pugi::xml_node& node, const char* entry) {
    return node.select_node(("Property[Entry='" + std::string(entry) + "']/Description").c_str())
        .node()
        .text()
        .get();
  }

  TempFolder tree_;
  testing_support::ProgramFolder folder_{true};
  pugi::xml_document report_;
};

// lspci -vvv on the tree: each PCI Express device's link speed and width as the report gives them, and each
// bridge's secondary bus that of the devices the report shows below it.
TEST_P(GeneratedTreeToolsTest, LspciReadsTheLinksAndBusesTheReportShows) {
  int compared = 0;
  for (const pugi::xpath_node& found : report_.select_nodes("//SubNode[Property[Entry='Bus Address']]")) {
    const pugi::xml_node node = found.node();
    const std::string address = Property(node, "Bus Address");
    const std::string lspci =
        CommandOutput("lspci -A linux-sysfs -O hwdb.disable=1 -O sysfs.path=" + tree_ / "sys/bus/pci" +
                      " -i " + tree_ / "usr/share/misc/pci.ids" + " -D -vvv -s " + address);
    ASSERT_EQ(lspci.rfind(address, 0), 0u) << address << "\n" << lspci;
    if (const std::string speed = Property(node, "Current Link Speed"); !speed.empty()) {
      // "8.0 GT/s" and "16x" beside lspci's "LnkSta:\tSpeed 8GT/s, Width x16" (2.5 stays 2.5).
      std::string gts = speed.substr(0, speed.find(' '));
      if (gts.size() > 2 && gts.compare(gts.size() - 2, 2, ".0") == 0) {
        gts.resize(gts.size() - 2);
      }
      const std::string width = Property(node, "Current Link Width");
      const std::size_t at = lspci.find("LnkSta:\t");
      const std::string status = at == std::string::npos ? "" : lspci.substr(at, lspci.find('\n', at) - at);
      // lspci marks a link below its capability "(downgraded)".
      EXPECT_EQ(std::regex_replace(status, std::regex(" \\(downgraded\\)"), ""),
                "LnkSta:\tSpeed " + gts + "GT/s, Width x" + width.substr(0, width.size() - 1))
          << address;
      ++compared;
    }
    const pugi::xpath_node below = node.select_node("SubNode[Property[Entry='Bus Address']]");
    if (below) {
      const std::string child = Property(below.node(), "Bus Address");
      EXPECT_NE(lspci.find("Bus: primary=" + address.substr(5, 2) + ", secondary=" + child.substr(5, 2)),
                std::string::npos)
          << address << "\n"
          << lspci;
    }
  }
  EXPECT_GT(compared, 2);
}

// The USB tree as lsusb -t shows it from the tree mounted over /sys (in a mount namespace of its own):
// per root hub its port count and the devices below it, each with its port path and speed, as the report's
// root hubs hold them.
TEST_P(GeneratedTreeToolsTest, LsusbShowsTheUsbTreeTheReportShows) {
  const std::string shown = CommandOutput("unshare -m --propagation private sh -c 'mount --bind " +
                                          tree_ / "sys" + " /sys && lsusb -t'");
  if (shown.empty() && std::system("unshare -m --propagation private true 2>/dev/null") != 0) {
    GTEST_SKIP() << "lsusb -t needs a mount namespace of its own, which this user may not make";
  }
  ASSERT_FALSE(shown.empty()) << "lsusb -t on the tree";
  // lsusb: "/:  Bus 02.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 5000M" and, indented four more
  // a level, "|__ Port 2: Dev 4, If 0, Class=..., Driver=..., 5000M".
  std::vector<std::vector<std::string>> theirs;
  std::vector<std::string> path;
  const std::regex root(R"(^/:  Bus \d+\.Port 1: Dev 1, Class=root_hub, Driver=[^/]*/(\d+)p, (\S+)$)");
  const std::regex device(R"(^( *)\|__ Port (\d+): Dev \d+, If 0, .*, (\S+)$)");
  std::istringstream lines(shown);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, root)) {
      theirs.push_back({"root " + match[1].str() + "p " + match[2].str()});
      path.clear();
    } else if (std::regex_match(line, match, device) && !theirs.empty()) {
      const std::size_t level = (match[1].length() - 4) / 4;
      path.resize(level);
      path.push_back(match[2].str());
      std::string joined;
      for (const std::string& port : path) {
        joined += (joined.empty() ? "" : ".") + port;
      }
      theirs.back().push_back(joined + " " + match[3].str());
    }
  }
  // The report: "USB(1)#USB(2)" below a root hub, "SuperSpeed (5 Gbps)".
  const std::map<std::string, std::string> speeds = {{"Low-Speed (1.5 Mbps)", "1.5M"},
                                                     {"Full-Speed (12 Mbps)", "12M"},
                                                     {"High-Speed (480 Mbps)", "480M"},
                                                     {"SuperSpeed (5 Gbps)", "5000M"},
                                                     {"SuperSpeed+ (10 Gbps)", "10000M"}};
  std::vector<std::vector<std::string>> ours;
  for (const pugi::xpath_node& hub : report_.select_nodes("//SubNode[Property[Entry='Hardware ID' and "
                                                          "starts-with(Description, 'USB\\ROOT_HUB')]]")) {
    const std::string version = Property(hub.node(), "USB Version Supported");
    const std::string hub_location = Property(hub.node(), "Location Path");
    const std::size_t port_count = hub.node().select_nodes("SubNode[starts-with(NodeName, '[Port')]").size();
    std::vector<std::string> devices = {"root " + std::to_string(port_count) + "p " +
                                        (version.rfind("3", 0) == 0 ? "5000M" : "480M")};
    for (const pugi::xpath_node& found :
         hub.node().select_nodes(".//SubNode[Property[Entry='Current Speed']]")) {
      std::string location = Property(found.node(), "Location Path").substr(hub_location.size());
      std::string ports;
      for (std::size_t at; (at = location.find("#USB(")) != std::string::npos;) {
        const std::size_t end = location.find(')', at);
        ports += (ports.empty() ? "" : ".") + location.substr(at + 5, end - at - 5);
        location.erase(0, end + 1);
      }
      devices.push_back(ports + " " + speeds.at(Property(found.node(), "Current Speed")));
    }
    ours.push_back(devices);
  }
  for (auto* list : {&theirs, &ours}) {
    for (std::vector<std::string>& devices : *list) {
      std::sort(devices.begin() + 1, devices.end());
    }
    std::sort(list->begin(), list->end());
  }
  EXPECT_EQ(theirs, ours) << shown;
}

INSTANTIATE_TEST_SUITE_P(Trees, GeneratedTreeToolsTest, testing::Values("demo", "large"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param);
                         });

}  // namespace
}  // namespace ostrel
