// Signed lists older than the newest one seen from the same update host are refused.
#include "server/seen_lists.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"

namespace ostrel {
namespace {

using testing_support::TempFolder;

// Every call writes the same file anew, so a list must be handed to Accept before the next one is
// made. An empty time leaves the issued attribute out altogether.
std::string List(const TempFolder& folder, const std::string& issued) {
  return folder.Write("products_info.xml", "<?xml version=\"1.0\"?>\n<velmora_products" +
                                               (issued.empty() ? "" : " issued=\"" + issued + "\"") +
                                               "><velmora_product/></velmora_products>\n");
}

TEST(SeenListsTest, IssueTimesAreReadInOneFormOnly) {
  TempFolder folder;
  EXPECT_EQ(ListIssueTime(List(folder, "2027-01-04T09:30:00Z")), 1799055000);
  EXPECT_EQ(ListIssueTime(List(folder, "1970-01-01T00:00:01Z")), 1);
  // Zero stands for no usable time. The texts depart from the form by a missing attribute, no time
  // of day, a space for the T, month 13, a sign for the first digit, and an offset for the Z. A
  // lenient number reader would take +027 as 27.
  for (const char* other : {"", "2027-01-04", "2027-01-04 09:30:00Z", "2027-13-04T09:30:00Z",
                            "+027-01-04T09:30:00Z", "2027-01-04T09:30:00+01:00"}) {
    EXPECT_EQ(ListIssueTime(List(folder, other)), 0) << other;
  }
  EXPECT_EQ(ListIssueTime(folder / "none.xml"), 0);
}

TEST(SeenListsTest, AnOlderListOfTheSameHostIsRefusedWithItsReason) {
  TempFolder data;
  TempFolder state;
  DownloadSettings settings;
  settings.update_host = "127.0.0.1:8080";
  settings.state_folder = state / "ostrel";
  SeenLists seen(settings);
  // This has to come first: a list without a time passes only while no dated list is on record.
  EXPECT_EQ(seen.Accept(List(data, ""), "products_info.xml"), "") << "nothing seen yet";
  EXPECT_EQ(seen.Accept(List(data, "2026-12-01T00:00:00Z"), "products_info.xml"), "");
  EXPECT_EQ(seen.Accept(List(data, "2026-12-01T00:00:00Z"), "products_info.xml"), "") << "the same again";
  const std::string refused = seen.Accept(List(data, "2026-06-01T00:00:00Z"), "products_info.xml");
  EXPECT_EQ(
      refused.rfind("the update server's product data (issued 2026-06-01T00:00:00Z) is older than the data "
                    "seen on ",
                    0),
      0u)
      << refused;
  EXPECT_NE(refused.find("(issued 2026-12-01T00:00:00Z)"), std::string::npos) << refused;
  EXPECT_NE(seen.Accept(List(data, ""), "products_info.xml"), "") << "a list without a time is older still";
  // The file is still called products_info.xml; the second argument alone picks the record it is
  // compared with.
  EXPECT_EQ(seen.Accept(List(data, "2026-01-01T00:00:00Z"), "software_info.xml"), "") << "another list";

  SeenLists again(settings);  // a later run remembers
  // One second older than the December list, so the refusal shows that the new object read the
  // record from the state folder.
  EXPECT_NE(again.Accept(List(data, "2026-11-30T23:59:59Z"), "products_info.xml"), "");
  EXPECT_EQ(again.Accept(List(data, "2027-01-01T00:00:00Z"), "products_info.xml"), "");
  EXPECT_NE(again.Accept(List(data, "2026-12-01T00:00:00Z"), "products_info.xml"), "") << "the newest counts";

  // The state folder stays the same, so only the host separates this June list from the newer ones
  // on record.
  settings.update_host = "mirror.plant.example:80";
  EXPECT_EQ(SeenLists(settings).Accept(List(data, "2026-06-01T00:00:00Z"), "products_info.xml"), "")
      << "each host on its own";
  settings.state_folder.clear();
  EXPECT_EQ(SeenLists(settings).Accept(List(data, ""), "products_info.xml"), "")
      << "nothing kept, nothing refused";
}

}  // namespace
}  // namespace ostrel
