/*
 * Follows software items from the XML list to the download of a single one. The fixture writes
 * sw_info.xml itself and has BuildItemsList read it; the server tests start an update-server
 * process on a content folder and let LoadSoftwareData fetch software_info.xml from it. FindItem
 * then gives the item whose Download is tried. Failure has two forms: a broken list, a failed load
 * and a refused URL throw, while an item's 404 or a cancelled download returns false. Reasons are
 * partly just printed, so the tests capture standard output around these calls.
 */
#include "server/software_items.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "support/server_process.h"
#include "support/table_settings.h"
#include "support/temp_folder.h"
#include "util/error.h"

namespace ostrel {
namespace {

using testing_support::TempFolder;

// The extra text goes in as it is, so it has to be XML already, with each ampersand written as an
// entity.
std::string Item(const std::string& short_name, const std::string& version, const std::string& extra = "") {
  return "<item><version>" + version + "</version><short_name>" + short_name + "</short_name>" + extra +
         "</item>";
}

// The list of the server's host, working in `work`.
std::unique_ptr<SoftwareItemList> ListOf(const testing_support::ServerProcess& server,
                                         const TempFolder& work) {
  // The variable is set only while the settings are read. The list downloads after it is gone, so
  // it has to keep the host from its construction, and later tests do not inherit this server's
  // port.
  setenv("OSTREL_UPDATE_HOST", server.host().c_str(), 1);
  auto list = std::make_unique<SoftwareItemList>(testing_support::DownloadsFromEnvironment());
  unsetenv("OSTREL_UPDATE_HOST");
  list->SetWorkFolder(work.path());
  return list;
}

class SoftwareItemsTest : public testing::Test {
 protected:
  void Build(const std::string& items) {
    folder_.Write("sw_info.xml", "<software_updates>" + items + "</software_updates>");
    list_.SetWorkFolder(folder_.path());
    testing::internal::CaptureStdout();
    list_.BuildItemsList();
    printed_ = testing::internal::GetCapturedStdout();
  }

  TempFolder folder_;
  SoftwareItemList list_{testing_support::DownloadsFromEnvironment()};
  std::string printed_;
};

TEST_F(SoftwareItemsTest, BuildsAtMostTwoHundredItemsAndFindsThemByName) {
  // An empty list throws, whereas a filled one answers null for a name it lacks, as item200 shows
  // below.
  EXPECT_EQ(testing_support::ThrownText([&] { list_.FindItem("velmora_linux_sp"); }),
            "There are no software items available");
  std::string items;
  // Counting from 0, the first 200 are item0 to item199, so item199 is the last one kept and
  // item200 the first one dropped. The exact text compared below holds no word about the 50 left
  // out.
  for (int i = 0; i < 250; ++i) {
    items += Item("item" + std::to_string(i), "1." + std::to_string(i));
  }
  Build(items);
  EXPECT_EQ(list_.count(), 200);
  EXPECT_EQ(printed_, "XML file results:No error\nBuildItemsList Software Items:");
  ASSERT_NE(list_.FindItem("item199"), nullptr);
  EXPECT_EQ(list_.FindItem("item199")->GetInfo(kInfoVersion), "1.199");
  EXPECT_EQ(list_.FindItem("item200"), nullptr);
  EXPECT_EQ(list_.FindItem("ITEM1"), nullptr);

  Build(Item("velmora_linux_sp", "4.20.01", "<public_name>Package</public_name>") + Item("b", "1"));
  EXPECT_EQ(list_.count(), 2) << "a second load replaces the items";
  Software_Item* item = list_.FindItem("velmora_linux_sp");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetInfo(kInfoPublicName), "Package");
  EXPECT_EQ(list_.FindItem("b")->GetInfo(kInfoPublicName), "") << "a missing element reads empty";
  // Seven characters and the terminating null fit, so velmora_linux_sp is cut to velmora instead
  // of raising an error. Type 6 has no entry and throws.
  char buffer[8];
  EXPECT_EQ(testing_support::ThrownText([&] { item->GetInfo(6, buffer, sizeof buffer); }),
            "Software_Item::GetInfo - Information type was not found in xml_data_binds");
  item->GetInfo(kInfoShortName, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "velmora");
}

TEST_F(SoftwareItemsTest, BrokenListFile) {
  folder_.Write("sw_info.xml", "<software_updates><item>");
  list_.SetWorkFolder(folder_.path());
  testing::internal::CaptureStdout();
  EXPECT_EQ(testing_support::ThrownText([&] { list_.BuildItemsList(); }),
            "GetCurrentProductNode can not parse product info file");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(list_.count(), 0);
}

TEST(SoftwareListServerTest, LoadsTheListAndDownloadsAnItemWithProgress) {
  TempFolder content;
  TempFolder work;
  std::string installer(200000, 'i');
  content.Write("velmora_linux_sp_4.20.01.run", installer);
  // The server puts its own host in for the placeholder, so the URLs reach it whatever port it
  // got. The entity in the file is read as a plain ampersand, as the printed URL below shows.
  content.Write(
      "software_info.xml",
      "<software_updates>" +
          Item("velmora_linux_sp", "4.20.01",
               "<download_url>http://{{UPDATE_HOST}}/upd/"
               "get?action=getfile&amp;file=velmora_linux_sp_4.20.01.run"
               "</download_url>") +
          Item("broken", "1",
               "<download_url>http://{{UPDATE_HOST}}/upd/get?action=getfile&amp;file=none</download_url>") +
          "</software_updates>");
  // The slow fault stretches the transfer so that progress can be reported on the way. It is tied
  // to the installer, so the list itself is not slowed.
  testing_support::ServerProcess server(
      OSTREL_UPDATE_SERVER,
      {"--root", content.path(), "--fault", "slow", "--fault-file", "velmora_linux_sp_4.20.01.run"});
  const std::unique_ptr<SoftwareItemList> served = ListOf(server, work);
  SoftwareItemList& list = *served;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(list.LoadSoftwareData());
  Software_Item* item = list.FindItem("velmora_linux_sp");
  ASSERT_NE(item, nullptr);
  std::vector<int> percents;
  item->SetProgressCallback([&](int percent, void*) { percents.push_back(percent); }, nullptr);
  EXPECT_TRUE(item->Download((work / "installer.run").c_str()));
  EXPECT_FALSE(list.FindItem("broken")->Download((work / "none.run").c_str())) << "404 is no installer";
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Downloading url:http://" + server.host() +
                         "/upd/get?action=getfile&file=velmora_linux_sp_4.20.01.run\n"),
            std::string::npos);
  EXPECT_EQ(testing_support::ReadFile(work / "installer.run"), installer);
  ASSERT_FALSE(percents.empty());
  // Percentages may repeat but not fall, and the last one need not be 100.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_GT(percents.back(), 0);
  EXPECT_LE(percents.back(), 100);
}

// A list can name any URL; only web downloads are made, and a refused one writes nothing.
TEST_F(SoftwareItemsTest, ItemsWithLocalOrOtherProtocolUrlsAreRefused) {
  // Building the list accepts these URLs; Download is what turns them down.
  Build(Item("local", "1", "<download_url>file:///etc/passwd</download_url>") +
        Item("gopher", "1", "<download_url>gopher://127.0.0.1:11211/_stats</download_url>"));
  for (const char* name : {"local", "gopher"}) {
    const std::string target = folder_ / (std::string(name) + ".run");
    testing::internal::CaptureStdout();
    EXPECT_EQ(testing_support::ThrownText([&] { list_.FindItem(name)->Download(target.c_str()); }),
              "Error on download");
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string url = list_.FindItem(name)->GetInfo(kInfoDownloadUrl);
    EXPECT_NE(printed.find("Exception Refused to download " + url + ": only http and https are allowed\n"),
              std::string::npos)
        << printed;
    EXPECT_FALSE(std::filesystem::exists(target)) << name;
    EXPECT_FALSE(std::filesystem::exists(target + ".part")) << name;
  }
}

TEST(SoftwareListServerTest, ACancelledDownloadSaysSoAndIsNoInstaller) {
  TempFolder content;
  TempFolder work;
  content.Write("p.run", std::string(100000, 'p'));
  content.Write(
      "software_info.xml",
      "<software_updates>" +
          Item("p", "1",
               "<download_url>{{UPDATE_HOST}}/upd/get?action=getfile&amp;file=p.run</download_url>") +
          "</software_updates>");
  testing_support::ServerProcess server(
      OSTREL_UPDATE_SERVER, {"--root", content.path(), "--fault", "slow", "--fault-file", "p.run"});
  const std::unique_ptr<SoftwareItemList> served = ListOf(server, work);
  SoftwareItemList& list = *served;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(list.LoadSoftwareData());
  // The item is given the flag's address, so the flag must live until Download returns. Being
  // atomic, it may be set from another thread while the download reads it.
  std::atomic<bool> cancel{false};
  Software_Item* item = list.FindItem("p");
  item->SetCancel(&cancel);
  // This works only if progress is reported before the file is complete, which the slow fault
  // makes room for.
  item->SetProgressCallback([&](int, void*) { cancel = true; }, nullptr);  // the user presses Cancel at once
  EXPECT_FALSE(item->Download((work / "p.run").c_str()));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Download failed: the download was cancelled\n"), std::string::npos) << printed;
  EXPECT_FALSE(std::filesystem::exists(work / "p.run"));
}

TEST(SoftwareListServerTest, FailedLoadIsRetriedWithTheSameRequest) {
  TempFolder content;
  TempFolder work;
  // The content folder stays empty, so the request for the list gets a 404 and the load throws.
  testing_support::ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content.path()});
  const std::unique_ptr<SoftwareItemList> served = ListOf(server, work);
  SoftwareItemList& list = *served;
  testing::internal::CaptureStdout();
  EXPECT_THROW(list.LoadSoftwareData(), Error);
  EXPECT_THROW(list.LoadSoftwareData(), Error);
  testing::internal::GetCapturedStdout();
  // The log is read in order, so an equal second line shows that the second load asked the server
  // again, and in the same way.
  const std::string first = server.NextLine();
  EXPECT_EQ(first, "GET /upd/get?action=getfile&file=software_info.xml 404\n");
  EXPECT_EQ(server.NextLine(), first);
}

}  // namespace
}  // namespace ostrel
