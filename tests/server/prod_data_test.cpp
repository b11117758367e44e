#include "server/prod_data_access.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/server_process.h"
#include "support/table_settings.h"
#include "support/temp_folder.h"
#include "util/error.h"

namespace ostrel {
namespace {

using testing_support::ReadFile;
using testing_support::TempFolder;

// The value is inserted as it is, so a caller can pass plain text or nested elements such as
// <val>; nothing is escaped.
std::string Feature(int id, const std::string& value) {
  return "<feature><id>" + std::to_string(id) + "</id><name>f</name><value>" + value + "</value></feature>";
}

// The name is not escaped either. The download test relies on that to get a bare ampersand into a
// product name.
std::string Product(const std::string& name, const std::string& features) {
  return "<velmora_product><name>" + name + "</name><features><category><features>" + features +
         "</features></category></features></velmora_product>";
}

class ProdDataTest : public testing::Test {
 protected:
  // Writes temp/fw_info.xml with these products and finds the product of `serial`.
  bool Find(const std::string& products, const std::string& serial) {
    // Overwrites the file on each call, so one test can search again with other products or
    // another serial number on the same data_ object.
    folder_.Write("fw_info.xml", "<velmora_products>" + products + "</velmora_products>");
    data_.SetWorkFolder(folder_.path());
    data_.SetCameraSN(serial.c_str());
    return data_.GetCurrentProductNode();
  }

  TempFolder folder_;
  Prod_Data_Access data_{testing_support::DownloadsFromEnvironment()};
};

struct KeyCase {
  const char* name;
  // The complete feature element, so that a case chooses both the feature's id and the form of its
  // value.
  std::string key_feature;
  const char* serial;
  bool matches;
};

class ProductKeyTest : public ProdDataTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(ProductKeyTest, FindsTheProductOfTheSerialNumber) {
  // A product with a different key stands first, so a match has to pass over it and cannot come
  // from simply taking the first entry.
  EXPECT_EQ(Find(Product("Other", Feature(92, "0x11111")) + Product("PE013MG", GetParam().key_feature),
                 GetParam().serial),
            GetParam().matches);
  if (GetParam().matches) {
    EXPECT_EQ(data_.product_name(), "PE013MG");
    EXPECT_TRUE(data_.ready());
  }
}

// For short serial numbers the pairs fit a key made of the number read as hex with only its fifth
// digit from the right and its last two digits kept: 12345678 gives 0x40078, ABCDEF78 gives
// 0xD0078, and 99999999 would give 0x90099 and finds nothing. Twelve-character numbers are matched
// by their first five characters against feature 7214 and not by the hex keys of feature 92. In
// the range form the key is taken from <max>.
INSTANTIATE_TEST_SUITE_P(
    Forms, ProductKeyTest,
    testing::Values(KeyCase{"PlainList", Feature(92, "0x40078,0x40079"), "12345678", true},
                    KeyCase{"ValList", Feature(92, "<val>0x40078</val><val>0x40079</val>"), "12345678", true},
                    KeyCase{"ItemList", Feature(92, "<items><item><name>0x40078</name></item></items>"),
                            "12345678", false},
                    KeyCase{"Range", Feature(92, "<min/><max>0x40078</max><def></def><pub/>"), "12345678",
                            true},
                    KeyCase{"EightCharactersAreNotDecoded", Feature(92, "0xD0078"), "ABCDEF78", true},
                    KeyCase{"NotHexReadsAsZero", Feature(92, "0x00000"), "XYZ", true},
                    KeyCase{"LongSerialUsesItsBeginning", Feature(7214, "KQ7ZB,AAAAA"), "KQ7ZB1342000", true},
                    KeyCase{"LongSerialIgnoresShortKeys", Feature(92, "0x40078"), "KQ7ZB1342000", false},
                    KeyCase{"OtherSerial", Feature(92, "0x40078"), "99999999", false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(ProdDataTest, FeatureForms) {
  ASSERT_TRUE(Find(
      Product("P", Feature(92, "0x40078") + Feature(108, "<min>1</min><max>7</max><def></def><pub></pub>") +
                       Feature(117, "<val>A</val><val>B</val>") + Feature(7, "plain") +
                       Feature(117, "<val>C</val>") +
                       Feature(9,
                               "<items><item><name>x</name></item>"
                               "<item><name>y</name></item></items>") +
                       Feature(12, "")),
      "12345678"));
  // A feature with a range is read as its upper end, here 7 out of 1 to 7.
  EXPECT_EQ(data_.GetFeatureValue(108), "7");
  EXPECT_EQ(data_.GetFeatureValue(7), "plain");
  // A feature that exists but is empty gives an empty string, which callers can tell from nullopt.
  EXPECT_EQ(data_.GetFeatureValue(12), "");
  // Nullopt has two causes here: feature 117 holds a list, which has no single value, and feature
  // 4 is not in the product at all.
  EXPECT_EQ(data_.GetFeatureValue(117), std::nullopt);
  EXPECT_EQ(data_.GetFeatureValue(4), std::nullopt);
  std::string list;
  // The entries arrive through the pointer, each followed by a comma. The return value marks the
  // form: nullopt for <val> lists, multiple_items for item lists, whose names are joined without a
  // final comma.
  EXPECT_EQ(data_.GetFeatureList(117, &list, 400), std::nullopt);
  EXPECT_EQ(list, "A,B,C,") << "two features of one id both contribute";
  std::string items;
  EXPECT_EQ(data_.GetFeatureList(9, &items, 400), "multiple_items");
  EXPECT_EQ(items, "x,y");
  std::string small;
  // With a limit of 5 even the four characters A,B, are too many, so the margin is wider than one
  // terminating zero. Entries are dropped whole and not cut.
  data_.GetFeatureList(117, &small, 5);
  EXPECT_EQ(small, "A,") << "an entry that does not fit is left out";
}

TEST_F(ProdDataTest, FirmwareVersionByPrefix) {
  char version[100];
  // Has to come before the first Find, as this error is about an object that has not parsed any
  // product data yet.
  EXPECT_EQ(
      testing_support::ThrownText([&] { data_.GetFirmwareVersionForThisCamera(version, sizeof version); }),
      "GetFirmwareVersionForThisCamera - Version data is not ready. Please download and parse them first.");
  ASSERT_TRUE(Find(Product("P", Feature(92, "0x40078") + Feature(103, "XC1:3.0,C1:2.0,C2_1.01,F1:1.18")),
                   "12345678"));
  // Reports a miss as (none), so that found and not found can be compared in the same way.
  const auto version_of = [&](const char* prefix) -> std::string {
    data_.SetFirmwarePrefix(prefix);
    return data_.GetFirmwareVersionForThisCamera(version, sizeof version) ? version : "(none)";
  };
  // The prefix is searched as plain text, so C1 is already found inside XC1:3.0, ahead of the
  // entry C1:2.0. The version begins one character after the prefix, whatever that character is,
  // which is why C2_1.01 gives 1.01, and it ends at the next comma.
  EXPECT_EQ(version_of("C1"), "3.0") << "the first occurrence wins";
  EXPECT_EQ(version_of("C2"), "1.01");
  EXPECT_EQ(version_of("F1"), "1.18") << "the last entry runs to the end";
  EXPECT_EQ(version_of("X1"), "(none)");
  // A miss empties the buffer; the 1.18 of the previous call must not be left there for a caller
  // that ignores the result.
  EXPECT_STREQ(version, "");
  // Room for two characters and the terminator: 1.18 is cut to 1. and the call still reports
  // success.
  char tiny[3];
  data_.SetFirmwarePrefix("F1");
  ASSERT_TRUE(data_.GetFirmwareVersionForThisCamera(tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "1.");
  EXPECT_EQ(testing_support::ThrownText([&] { data_.SetFirmwarePrefix(""); }),
            "Prod_Data_Access::SetFirmwarePrefix firmware prefix is empty");
  EXPECT_EQ(testing_support::ThrownText([&] { data_.SetFirmwarePrefix(nullptr); }),
            "Prod_Data_Access::SetFirmwarePrefix invalid firmware prefix string");
}

TEST_F(ProdDataTest, SerialNumbersAreChecked) {
  EXPECT_EQ(testing_support::ThrownText([&] { data_.SetCameraSN(nullptr); }),
            "Prod_Data_Access::SetCameraSN invalid serial number");
  // Nine digits already fail at conversion, while the twelve-character number below gets as far as
  // the check for validity and has its own message.
  EXPECT_EQ(testing_support::ThrownText([&] { data_.SetCameraSN("123456789"); }),
            "Prod_Data_Access::SetCameraSN failed to convert serial number string");
  EXPECT_EQ(testing_support::ThrownText([&] { data_.SetCameraSN("7AAAA1342000"); }),
            "Prod_Data_Access::SetCameraSN serial number is not valid");
  // The helper returns this fixed text when the call does not throw, so acceptance is tested in
  // the same way as the errors.
  EXPECT_EQ(testing_support::ThrownText([&] { data_.SetCameraSN("12345678"); }), "(nothing thrown)");
}

TEST_F(ProdDataTest, BrokenProductFiles) {
  // Folder and serial number are valid from the start, so each error below can only come from the
  // state of the file.
  data_.SetWorkFolder(folder_.path());
  data_.SetCameraSN("12345678");
  const std::string file = folder_ / "fw_info.xml";
  EXPECT_EQ(testing_support::ThrownText([&] { data_.GetCurrentProductNode(); }),
            "GetCurrentProductNode ERROR: can not open file " + file);
  // An HTML error page saved in place of the list must count as unparsable, whereas the
  // well-formed but empty list further down is reported as holding no products.
  folder_.Write("fw_info.xml", "<html><body>500 Internal Server Error");
  EXPECT_EQ(testing_support::ThrownText([&] { data_.GetCurrentProductNode(); }),
            "GetCurrentProductNode ERROR: can not parse product info file " + file);
  folder_.Write("fw_info.xml", "<velmora_products></velmora_products>");
  EXPECT_EQ(testing_support::ThrownText([&] { data_.GetCurrentProductNode(); }),
            "GetCurrentProductNode ERROR: XML file (" + file + ") does not contain product data");
}

TEST_F(ProdDataTest, ReadyStaysWhenALaterCameraMatchesNothing) {
  const std::string products = Product("PE013MG", Feature(92, "0x40078"));
  ASSERT_TRUE(Find(products, "12345678"));
  EXPECT_FALSE(Find(products, "99999999"));
  // ready() tells that product data has been parsed, not that a product is selected. Code that
  // needs the current product has to go by the result of the search.
  EXPECT_TRUE(data_.ready());
  EXPECT_EQ(data_.GetFeatureValue(92), std::nullopt) << "no product is current";
}

TEST_F(ProdDataTest, ThousandsOfProducts) {
  std::string products;
  for (int i = 0; i < 5000; ++i) {
    // The keys run from 0x10000 to 0x14999, decimal digits read as hex, and none equals 0x40078,
    // so the search has to go through all 5000 before it reaches the last product.
    products += Product("P" + std::to_string(i), Feature(92, "0x" + std::to_string(10000 + i)));
  }
  ASSERT_TRUE(Find(products + Product("Last", Feature(92, "0x40078")), "12345678"));
  EXPECT_EQ(data_.product_name(), "Last");
}

// Real HTTP: the product data download and firmware images, with values that must stay values.
class ProdDataServerTest : public ProdDataTest {
 protected:
  void Serve(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"--root", content_.path()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    server_ = std::make_unique<testing_support::ServerProcess>(OSTREL_UPDATE_SERVER, arguments);
    setenv("OSTREL_UPDATE_HOST", server_->host().c_str(), 1);
    data_ = std::make_unique<Prod_Data_Access>(testing_support::DownloadsFromEnvironment());
    unsetenv("OSTREL_UPDATE_HOST");
    data_->SetWorkFolder(folder_.path());
  }

  TempFolder content_;
  std::unique_ptr<testing_support::ServerProcess> server_;
  // Hides the member of the same name in ProdDataTest. Find() would still fill the base's object,
  // so tests of this fixture call the steps on data_ themselves.
  std::unique_ptr<Prod_Data_Access> data_;
};

TEST_F(ProdDataServerTest, DownloadsTheProductDataAndAFirmwareImage) {
  content_.Write("products_info.xml",
                 "<velmora_products>" + Product("A&sn=1", Feature(92, "0x40078")) + "</velmora_products>");
  // The image's name is built from product name and firmware prefix. With an ampersand in the
  // name, a request that did not escape it would split into two parameters.
  content_.Write("fw_A&sn=1_type_C1.bin", "IMAGE");
  Serve();
  ASSERT_TRUE(data_->GetVersionDataFromServer());
  data_->SetCameraSN("12345678");
  data_->SetClient("OstrelV4.19.02.00");
  ASSERT_TRUE(data_->GetCurrentProductNode());
  data_->SetFirmwarePrefix("C1");
  ASSERT_TRUE(data_->DownloadFirmware(folder_ / "fw_cpu1.bin")) << "the product name stays one value";
  EXPECT_EQ(ReadFile(folder_ / "fw_cpu1.bin"), "IMAGE");
  // The server logs each request as it ends: the two lines may come in either order.
  const std::string lines = server_->NextLine() + server_->NextLine();
  // The log shows decoded values: sn=1 belongs to the file parameter, and the camera's own number
  // follows as a separate sn at the end.
  EXPECT_NE(
      lines.find(
          "GET /upd/get?action=getfile&client=OstrelV4.19.02.00&file=fw_A&sn=1_type_C1.bin&sid=&sn=12345678 "
          "200\n"),
      std::string::npos)
      << lines;
}

TEST_F(ProdDataServerTest, FirmwareThatIsNotServedIsNoImage) {
  content_.Write("products_info.xml",
                 "<velmora_products>" + Product("P", Feature(92, "0x40078")) + "</velmora_products>");
  // Two ways to fail in one run: the server answers with an error page for the C1 image, and the
  // F1 image does not exist in its folder.
  Serve({"--fault", "error-page", "--fault-file", "fw_P_type_C1.bin"});
  ASSERT_TRUE(data_->GetVersionDataFromServer());
  data_->SetCameraSN("12345678");
  ASSERT_TRUE(data_->GetCurrentProductNode());
  data_->SetFirmwarePrefix("C1");
  // The failures print messages that would clutter the test output; they are captured and dropped,
  // as only the results matter here.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(data_->DownloadFirmware(folder_ / "x.bin")) << "an error page";
  data_->SetFirmwarePrefix("F1");
  EXPECT_FALSE(data_->DownloadFirmware(folder_ / "y.bin")) << "no such file";
  testing::internal::GetCapturedStdout();
}

TEST_F(ProdDataServerTest, UnreachableServer) {
  setenv("OSTREL_UPDATE_HOST", "127.0.0.1:1", 1);
  Prod_Data_Access data{testing_support::DownloadsFromEnvironment()};
  unsetenv("OSTREL_UPDATE_HOST");
  data.SetWorkFolder(folder_.path());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(data.GetVersionDataFromServer());
  // The reason follows on a line of its own.
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      printed.rfind("Product data download from server failed\nFailed to connect to 127.0.0.1 port 1 ", 0),
      0u)
      << printed;
}

}  // namespace
}  // namespace ostrel
