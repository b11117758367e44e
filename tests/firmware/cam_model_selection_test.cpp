/*
 * Checks how product data turns into a list of camera models and how choosing one sets the model
 * code. Product and Feature build the XML text, Load writes it where the selection reads it and
 * has it parsed, and the tests then look at the models, the chosen code and the recorded debug
 * lines. A choice can leave the code of the choice before it in place, so the order of the Choose
 * calls matters.
 */
#include "firmware/cam_model_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/fake_ports.h"
#include "support/program_folder.h"

namespace ostrel {
namespace {

std::string Product(const std::string& name, const std::string& features) {
  return "<velmora_product><id>1</id><name>" + name +
         "</name><features><category><id>1</id><name>Identity</name>" + "<features>" + features +
         "</features></category></features></velmora_product>";
}

std::string Feature(const std::string& name, const std::string& value) {
  return "<feature><id>7</id><name>" + name + "</name><value>" + value + "</value></feature>";
}

// The product data file in the program's temp/ folder, and the selection reading it.
class CamModelSelectionTest : public testing::Test {
 protected:
  void Load(const std::string& products) {
    // The stream is a temporary that ends with this statement, which flushes and closes the file
    // before LoadModels reads it.
    std::ofstream(program_.path() + "/temp/fw_info.xml")
        << "<velmora_products>" << products << "</velmora_products>";
    selection_.LoadModels();
  }
  bool Logged(const std::string& text) const {
    const std::vector<std::string> lines = debug_.lines();
    // Compares whole entries, so a line feed at the end of a logged text has to be in the expected
    // text too.
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  testing_support::ProgramFolder program_{false};
  testing_support::RecordingDebugOutput debug_;
  // Takes the address of debug_, so debug_ has to stay declared above it, to be built first and
  // destroyed last.
  CamModelSelection selection_{&debug_};
};

TEST_F(CamModelSelectionTest, ListsUsb3ModelsAndBuildsTheirCodes) {
  Load(Product("PH025C", Feature("GenTLType", "USB3") + Feature("CameraCode", "AB12345") +
                             Feature("CameraCodeSNE", "<val>AAAAA</val>")) +
       Product("PE013MG", Feature("GenTLType", "USB3") + Feature("CameraCodeSNE", "<val>BCDEF</val>")) +
       Product("PA009M",
               Feature("GenTLType", "usb3") + Feature("CameraCode", "<val>XY987</val><val>Z</val>")) +
       Product("RL031MC", Feature("GenTLType", "PCIe") + Feature("CameraCode", "AB")) +
       Product("PZ001", Feature("GenTLType", "USB3") + Feature("CameraCodeSNE", "")) + Product("PQ000", "") +
       Product("PB001", Feature("GenTLType", "USB3")));
  EXPECT_EQ(selection_.ListedModels(), (std::vector<std::string>{"PE013MG", "PH025C", "PZ001"}))
      << "alphabetical, USB3 exactly";
  ASSERT_EQ(selection_.models().size(), 6u) << "an empty feature list ends the reading";
  // The first two characters of CameraCode give way to 999: AB12345 becomes 99912345, and the bare
  // AB of the fourth model leaves just 999.
  EXPECT_EQ(selection_.models()[0].sn_code, "99912345");
  EXPECT_EQ(selection_.models()[0].sne_code, "AAAAA9999000");
  EXPECT_EQ(selection_.models()[2].sn_code, "999987") << "the first val of the list form";
  EXPECT_EQ(selection_.models()[3].sn_code, "999");
  EXPECT_TRUE(Logged("Camera SNE value was not found for model PZ001"));

  selection_.Choose("PH025C");
  EXPECT_EQ(selection_.selected_model, "PH025C");
  EXPECT_EQ(selection_.model_code, "99912345") << "the SN code before the SNE code";
  selection_.Choose("PE013MG");
  EXPECT_EQ(selection_.model_code, "BCDEF9999000");
  selection_.Choose("PZ001");
  EXPECT_EQ(selection_.model_code, "BCDEF9999000") << "a model without codes keeps the code";
  EXPECT_TRUE(Logged("ERROR: Camera model has no definition for SN or SNE.\n"));
}

TEST_F(CamModelSelectionTest, MissingFileGivesAnEmptyList) {
  selection_.LoadModels();
  EXPECT_TRUE(selection_.ListedModels().empty());
  ASSERT_GE(debug_.lines().size(), 2u);
  EXPECT_EQ(debug_.lines()[0].rfind("XML_Browser_ERR: ", 0), 0u) << debug_.lines()[0];
  EXPECT_EQ(debug_.lines()[1], "\n");
  selection_.Choose("");
  EXPECT_EQ(selection_.selected_model, "");
  EXPECT_EQ(selection_.model_code, "");
}

}  // namespace
}  // namespace ostrel
