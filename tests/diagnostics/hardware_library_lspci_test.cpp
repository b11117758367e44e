// Our hardware-information library against lspci on the same generated sysfs tree: both read the devices,
// names and links that the tree holds, so where lspci shows a fact our report must show the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <pugixml.hpp>
#include <string>

#include "diagnostics/hardware_scan.h"
#include "platform/hardware_info.h"
#include "platform/settings.h"
#include "sim/scenario.h"
#include "sim/sysfs_writer.h"
#include "support/command_output.h"
#include "support/program_folder.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

using testing_support::ReadFile;
using testing_support::TempFolder;

// Two root buses; a Gen4 root port with a device pci.ids does not know (of a known vendor, of an unknown
// class, driven by a module with a dash in its driver name); a Gen5 root port whose name holds a control
// character; a device of an unknown vendor. The processor idles at 1200 MHz; its base frequency is 3.2 GHz.
constexpr const char* kHardware = R"(<ostrel_scenario><hardware>
  <cpu vendor="GenuineIntel" brand="Test CPU" mhz="1200" cores="2"/>
  <pci address="0000:00:1c.0" vendor="8086" device="a290" class="060400" name="Gen4 Root Port"
       speed="16.0" width="4" max_speed="16.0" max_width="4" payload="256" max_payload="256">
    <pci address="0000:01:00.0" vendor="8086" device="0d57" class="130000" driver="virtio-pci"
         driver_version="1.0.3" speed="8.0" width="4" max_speed="16.0" max_width="4"/>
  </pci>
  <pci address="0000:16:00.0" vendor="8086" device="347a" class="060400" name="Gen5&#1;Root Port"
       speed="32.0" width="8" max_speed="32.0" max_width="8"/>
  <pci address="0000:16:01.0" vendor="abcd" device="1234" class="ff0000"/>
</hardware></ostrel_scenario>)";

class HardwareLibraryLspciTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new TempFolder();
    const std::string scenario = tree_->Write("world.xml", kHardware);
    sim::WriteSysfsTree(sim::LoadScenario(scenario), tree_->path());
    // pci.ids's class section, as the real file has it (lspci names classes from it).
    std::ofstream(*tree_ / "usr/share/misc/pci.ids", std::ios::app)
        << "C 06  Bridge\n\t04  PCI bridge\nC 13  Non-Essential Instrumentation\nC ff  Unassigned class\n";
    tree_->Write("sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "3200000\n");
    folder_ = new testing_support::ProgramFolder(true);
    const testing_support::ScopedEnv root(settings::kSysfsRoot.name, tree_->path().c_str());
    DlHardwareInfoLoader loader;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ScanToXML(loader));
    testing::internal::GetCapturedStdout();
    report_ = new pugi::xml_document();
    EXPECT_TRUE(report_->load_file((folder_->path() + "/temp/hw_arch.xml").c_str()));
  }
  static void TearDownTestSuite() {
    delete report_;
    delete folder_;
    delete tree_;
  }

  // A property of the report's node of the PCI device at `address`.
  static std::string Ours(const std::string& address, const std::string& entry) {
    const pugi::xpath_node node = report_->select_node(
        ("//SubNode[Property[Entry='Bus Address' and Description='" + address + "']]").c_str());
    const pugi::xpath_node property =
        node ? node.node().select_node(("Property[Entry='" + entry + "']/Description").c_str())
             : pugi::xpath_node();
    return property ? property.node().text().get() : "(none)";
  }

  // What lspci prints of the device from the same tree, with these options.
  static std::string Lspci(const std::string& address, const std::string& options) {
    // Names come from the tree's pci.ids alone, never from the udev hardware database of this machine.
    return testing_support::CommandOutput(
        "lspci -A linux-sysfs -O hwdb.disable=1 -O sysfs.path=" + *tree_ / "sys/bus/pci" + " -i " +
        *tree_ / "usr/share/misc/pci.ids" + " -D " + options + " -s " + address);
  }

  // One field of lspci's machine-readable listing ("Class", "Vendor", "Device"), without the numeric code
  // lspci adds to a class it knows only by its base class.
  static std::string LspciField(const std::string& address, const std::string& field) {
    const std::string text = Lspci(address, "-vmm");
    const std::size_t at = text.find("\n" + field + ":\t");
    if (at == std::string::npos) {
      return "(none)";
    }
    std::string value = text.substr(at + field.size() + 3, text.find('\n', at + 1) - at - field.size() - 3);
    if (value.size() > 7 && value.back() == ']' && value[value.size() - 6] == '[') {
      value.resize(value.size() - 7);
    }
    return value;
  }

  static TempFolder* tree_;
  static testing_support::ProgramFolder* folder_;
  static pugi::xml_document* report_;
};

TempFolder* HardwareLibraryLspciTest::tree_ = nullptr;
testing_support::ProgramFolder* HardwareLibraryLspciTest::folder_ = nullptr;
pugi::xml_document* HardwareLibraryLspciTest::report_ = nullptr;

// The report stays well-formed XML whatever a device's name holds (the Gen5 port's has a control character):
// xmllint, not only our own reader, takes it, and the name reads with '?' for the character.
TEST_F(HardwareLibraryLspciTest, TheReportIsWellFormedWhateverANameHolds) {
  const std::string report = folder_->path() + "/temp/hw_arch.xml";
  EXPECT_EQ(std::system(("xmllint --noout " + report + " 2>/dev/null").c_str()), 0);
  const pugi::xpath_node named = report_->select_node("//NodeName[contains(., 'Gen5')]");
  ASSERT_TRUE(named);
  EXPECT_STREQ(named.node().text().get(), "Gen5?Root Port");
}

TEST_F(HardwareLibraryLspciTest, EachRootBusHasItsOwnNumber) {
  EXPECT_EQ(Ours("0000:00:1c.0", "Location Path"), "PCIROOT(0)#PCI(1C00)");
  EXPECT_EQ(Ours("0000:01:00.0", "Location Path"), "PCIROOT(0)#PCI(1C00)#PCI(0000)");
  EXPECT_EQ(Ours("0000:16:00.0", "Location Path"), "PCIROOT(1)#PCI(0000)");
  EXPECT_EQ(Ours("0000:16:01.0", "Location Path"), "PCIROOT(1)#PCI(0100)");
  for (const char* address : {"0000:00:1c.0", "0000:01:00.0", "0000:16:00.0", "0000:16:01.0"}) {
    EXPECT_EQ(Lspci(address, "").rfind(address, 0), 0u) << "lspci sees " << address;
  }
}

struct LinkCase {
  const char* address;
  const char* version;  // ours
  const char* speed;    // lspci's link capability
};

class LinkVersionTest : public HardwareLibraryLspciTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkVersionTest, FollowsTheLinkCapability) {
  EXPECT_EQ(Ours(GetParam().address, "Version"), GetParam().version);
  EXPECT_NE(
      Lspci(GetParam().address, "-vvv").find(std::string("LnkCap:\tPort #0, Speed ") + GetParam().speed),
      std::string::npos)
      << Lspci(GetParam().address, "-vvv");
}

INSTANTIATE_TEST_SUITE_P(Ports, LinkVersionTest,
                         testing::Values(LinkCase{"0000:00:1c.0", "4.0", "16GT/s"},
                                         LinkCase{"0000:16:00.0", "5.0", "32GT/s"}));

TEST_F(HardwareLibraryLspciTest, NamesAndClassesReadAsLspciShowsThem) {
  // A device pci.ids does not know, of a vendor it knows; a class known only by its base class.
  EXPECT_EQ(Ours("0000:01:00.0", "Device Name"),
            LspciField("0000:01:00.0", "Vendor") + " " + LspciField("0000:01:00.0", "Device"));
  EXPECT_EQ(Ours("0000:01:00.0", "Device Name"), "Host Vendor Device 0d57");
  EXPECT_EQ(Ours("0000:01:00.0", "Device Class"), LspciField("0000:01:00.0", "Class"));
  EXPECT_EQ(Ours("0000:01:00.0", "Device Class"), "Non-Essential Instrumentation");
  // A vendor it does not know either.
  EXPECT_EQ(Ours("0000:16:01.0", "Device Name"), "Device abcd:1234");
  EXPECT_NE(Lspci("0000:16:01.0", "").find(": Device abcd:1234"), std::string::npos)
      << Lspci("0000:16:01.0", "");
  EXPECT_EQ(Ours("0000:16:01.0", "Device Class"), LspciField("0000:16:01.0", "Class"));
  // A name with a control character is the one lspci reads, with '?' for what XML cannot hold.
  EXPECT_EQ(LspciField("0000:16:00.0", "Device"), "Gen5\x01Root Port");
  EXPECT_EQ(Ours("0000:16:00.0", "Device Name"), "Gen5?Root Port");
}

TEST_F(HardwareLibraryLspciTest, TheDriversModuleGivesItsVersion) {
  EXPECT_EQ(Ours("0000:01:00.0", "Driver"), "virtio-pci");
  EXPECT_NE(Lspci("0000:01:00.0", "-k").find("Kernel driver in use: virtio-pci"), std::string::npos);
  EXPECT_EQ(Ours("0000:01:00.0", "Driver Version"), "1.0.3") << "from sys/module/virtio_pci/version";
}

TEST_F(HardwareLibraryLspciTest, TheProcessorsFrequencyIsItsBaseFrequency) {
  const pugi::xpath_node frequency =
      report_->select_node("//CPU//Property[Entry='Original Processor Frequency']/Description");
  ASSERT_TRUE(frequency);
  EXPECT_STREQ(frequency.node().text().get(), "3200.0 MHz") << "not the 1200 MHz an idling core runs at";
}

}  // namespace
}  // namespace ostrel
