/*
 * Writes a small ini file, then reads it back through FileRegistry to check section lookup,
 * trimming and the cases that yield nullopt.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel {
namespace {

TEST(FileRegistryTest, ReadsValuesOfTheirSection) {
  const std::string path = testing::TempDir() + "/registry_test.ini";
  // Version stands in both sections, so a lookup that ignored the headers could return "other".
  // The spaces and the carriage return around 4.19.02 must be trimmed for the first check to hold.
  std::ofstream(path) << "# installed by the package\n"
                         "[Software\\Velmora\\API_SoftwarePackage]\n"
                         "  Version = 4.19.02 \r\n"
                         "[Software\\Velmora\\DovUvorede\\Examples]\n"
                         "InstallDir=/opt/velmora/examples\n"
                         "Version=other\n"
                         "broken line\n";
  FileRegistry registry(path);
  EXPECT_EQ(registry.ReadString("Software\\Velmora\\API_SoftwarePackage", "Version"), "4.19.02");
  EXPECT_EQ(registry.ReadString("Software\\Velmora\\DovUvorede\\Examples", "InstallDir"),
            "/opt/velmora/examples");
  EXPECT_EQ(registry.ReadString("Software\\Velmora\\API_SoftwarePackage", "InstallDir"), std::nullopt);
  EXPECT_EQ(FileRegistry("/nonexistent/registry.ini").ReadString("a", "b"), std::nullopt);
}

}  // namespace
}  // namespace ostrel
