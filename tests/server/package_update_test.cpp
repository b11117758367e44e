/*
 * Runs the package update from the first question to the started installer, with scripted answers,
 * a local server and a shell that records what it starts. The fixture writes a software list, an
 * installer script and its signature into content_; Run() then starts the server, builds
 * PackageUpdate and performs one update. Whatever a test wants to spoil must be changed before
 * Run(). Afterwards the tests read the boxes shown, the programs started, the progress, the close
 * callback and the printed text. Successful runs execute the script for real, and it leaves a
 * marker file to prove it.
 */
#include "server/package_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "server/installer_signature.h"
#include "support/fake_ports.h"
#include "support/program_folder.h"
#include "support/recording_progress.h"
#include "support/server_process.h"
#include "support/table_settings.h"
#include "support/temp_folder.h"
#include "util/firmware_statement.h"
#include "util/unique_fd.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempFolder;

// The two keys must remain a pair: the tests sign with this one, and the update verifies with the
// public one below.
constexpr const char* kPrivateKey = OSTREL_FIXTURES_DIR "/package/demo_publisher_private.pem";
constexpr const char* kPublicKey = OSTREL_DEMO_DIR "/publisher_key.pem";
// This served name is part of the signed statement, and its version must agree with the 4.20.02 in
// the fixture's list. The downloaded copy is called velmora_linux_sp.run, without the version.
constexpr const char* kInstallerName = "velmora_linux_sp_4.20.02.run";
constexpr const char* kErrorBox = "Error|Error on downloading Velmora Software Package";
constexpr const char* kFirstQuestion =
    "Question|Do you want to install latest Velmora Software Package. Currently installed drivers and API "
    "will "
    "be uninstalled.";
constexpr const char* kSecondQuestion = "Question|Ostrel must be closed to continue with installation";

// Signs data as the publisher does (`openssl dgst -sha256 -sign`).
std::string Sign(const std::string& data) {
  std::FILE* file = std::fopen(kPrivateKey, "rb");
  EXPECT_NE(file, nullptr);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(file, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(file);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
  std::size_t size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Called twice, as OpenSSL intends: with a null buffer it reports the largest size the signature
  // may have, then it writes the signature and sets size to the real length. The resize afterwards
  // cuts off any unused bytes, which would otherwise be written into the .sig file.
  EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &size, bytes, data.size()), 1);
  std::string signature(size, '\0');
  EXPECT_EQ(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes,
                           data.size()),
            1);
  signature.resize(size);
  return signature;
}

// The publisher's signature of an installer's statement: its name, the version the list offers, its bytes.
std::string SignInstaller(const std::string& name, const std::string& version, const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Writes the high half of each byte first, so 0xA5 becomes "a5" and a SHA-256 digest becomes
    // 64 characters. Case and order matter, because the text goes into the signed statement and
    // has to match what the check builds.
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 0xF];
  }
  return Sign(InstallerStatement(name, version, hex));
}

// Starts programs for real (the test installer leaves a marker) and records what it was asked to start.
class RecordingShell : public Shell {
 public:
  bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) override {
    // Recorded before the attempt, so a start that fails still counts and an empty list means that
    // nothing was even tried.
    started.push_back(program);
    return real_.StartProgram(program, arguments);
  }
  bool StartProgramFile(int fd, const std::string& name, const std::vector<std::string>& arguments,
                        int output_fd) override {
    started.push_back(name);
    // Runs after the update has handed over its open descriptor and before the program starts, the
    // last moment at which the file's name could be pointed elsewhere.
    if (before_start) {
      before_start();
    }
    return real_.StartProgramFile(fd, name, arguments, output_fd);
  }
  std::function<void()> before_start;  // what a racer does between the check and the start
  std::vector<std::string> started;

 private:
  LinuxShell real_;
};

// One server folder with a software list naming the package, its installer and the installer's signature.
class PackageUpdateTest : public testing::Test {
 protected:
  // installer_ has its initial value before this body runs although it is declared further down,
  // so it can be written and signed here. The signature covers a statement of name, version and
  // hash, not the raw bytes.
  PackageUpdateTest() {
    setenv("OSTREL_PUBLISHER_KEY", kPublicKey, 1);
    // The "&amp;" is needed because the address stands inside XML; a parser hands it on as a plain
    // "&". The server's address is not known yet, since each server starts only in Run().
    content_.Write(
        "software_info.xml",
        "<software_updates><item><version>4.20.02</version><short_name>velmora_linux_sp</short_name>"
        "<download_url>http://{{UPDATE_HOST}}/upd/get?action=getfile&amp;file=" +
            std::string(kInstallerName) + "</download_url></item></software_updates>");
    content_.Write(kInstallerName, installer_);
    content_.Write(std::string(kInstallerName) + ".sig",
                   SignInstaller(kInstallerName, "4.20.02", installer_));
  }
  // Also clears a key path that a test has changed, as the MissingKey case does, so that it does
  // not reach the next test in the process.
  ~PackageUpdateTest() override { unsetenv("OSTREL_PUBLISHER_KEY"); }

  // Runs the button's work against the server started with these extra arguments.
  bool Run(std::vector<PromptAnswer> answers, const std::vector<std::string>& server_arguments = {},
           const std::pair<std::string, std::string>& versions = {}) {
    std::vector<std::string> arguments = {"--root", content_.path(), "--sign-key", kPrivateKey};
    arguments.insert(arguments.end(), server_arguments.begin(), server_arguments.end());
    testing_support::ServerProcess server(OSTREL_UPDATE_SERVER, arguments);
    // The address is needed only while DownloadsFromEnvironment() builds the settings, so it is
    // removed again right after. The server object lives until the end of this method and so
    // covers the whole download.
    setenv("OSTREL_UPDATE_HOST", server.host().c_str(), 1);
    SoftwareItemList software{testing_support::DownloadsFromEnvironment()};
    unsetenv("OSTREL_UPDATE_HOST");
    prompts_.script = std::move(answers);
    // The callback stands in for closing the window: it stores the result, so an empty
    // closed_with_ means the window would have stayed open.
    update_ = std::make_unique<PackageUpdate>(prompts_, shell_, progress_, software,
                                              [this](int result) { closed_with_.push_back(result); });
    update_->SetVersions(versions.first, versions.second);
    testing::internal::CaptureStdout();
    const bool result = update_->UpdateSoftwarePackage();
    printed_ = testing::internal::GetCapturedStdout();
    return result;
  }

  // The run's private download folder in temp/ (empty before one was made).
  fs::path DownloadFolder() const {
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(folder_.path()) / "temp")) {
      // rfind with position 0 tests for a prefix. The rest of the folder's name differs between
      // runs, so the tests have to look for it rather than spell it out.
      if (entry.path().filename().string().rfind("ostrel-package-", 0) == 0) {
        return entry.path();
      }
    }
    return {};
  }
  // When no download folder exists this turns into the bare relative name velmora_linux_sp.run, so
  // an "installer is not there" check then looks in the working directory.
  fs::path Installer() const { return DownloadFolder() / "velmora_linux_sp.run"; }
  // The script writes installer_ran relative to its working directory, so finding it here also
  // depends on the installer running with the program folder as its current directory.
  fs::path Marker() const { return fs::path(folder_.path()) / "installer_ran"; }

  TempFolder content_;
  testing_support::ProgramFolder folder_{false};
  // Large enough to arrive in several steps.
  std::string installer_ =
      "#!/bin/sh\necho installing\necho 'a warning' >&2\necho ran > installer_ran\nexit 0\n#" +
      std::string(300000, 'x') + "\n";
  testing_support::RecordingPrompts prompts_;
  RecordingShell shell_;
  testing_support::RecordingProgress progress_;
  std::unique_ptr<PackageUpdate> update_;
  std::vector<int> closed_with_;
  std::string printed_;
};

TEST_F(PackageUpdateTest, NoAtTheFirstQuestionDownloadsNothing) {
  EXPECT_FALSE(Run({PromptAnswer::kNo}));
  EXPECT_EQ(prompts_.boxes(), std::vector<std::string>{kFirstQuestion});
  EXPECT_FALSE(fs::exists(fs::path(folder_.path()) / "temp" / "sw_info.xml"));
  EXPECT_TRUE(DownloadFolder().empty());
  EXPECT_TRUE(progress_.positions.empty());

  // With the versions known, the question names them, installed and offered in one form.
  prompts_.Clear();
  // The offered version is passed as 4.20.2 but must be shown as 4.20.02, in the same two-digit
  // form as the installed 4.19.02.
  EXPECT_FALSE(Run({PromptAnswer::kNo}, {}, {"4.19.02", "4.20.2"}));
  EXPECT_EQ(prompts_.boxes(),
            std::vector<std::string>{std::string(kFirstQuestion) + "\n4.19.02 \u2192 4.20.02"});
}

TEST_F(PackageUpdateTest, GenuineInstallerIsStartedAndTheWindowCloses) {
  // Only the installer is slowed down, so its download spreads over several progress steps while
  // the list and signature arrive normally.
  EXPECT_TRUE(
      Run({PromptAnswer::kYes, PromptAnswer::kYes}, {"--fault", "slow", "--fault-file", kInstallerName}));
  EXPECT_EQ(prompts_.boxes(), (std::vector<std::string>{kFirstQuestion, kSecondQuestion}));
  EXPECT_EQ(shell_.started, std::vector<std::string>{"temp/" + DownloadFolder().filename().string() +
                                                     "/velmora_linux_sp.run"});
  struct stat folder {};
  ASSERT_EQ(stat(DownloadFolder().c_str(), &folder), 0);
  // The mask drops the file type bits, leaving the permissions: full access for the owner and none
  // for group or others.
  EXPECT_EQ(folder.st_mode & 0777, 0700u) << "a download folder nobody else may enter";
  EXPECT_EQ(closed_with_, std::vector<int>{0});
  // The update does not wait for the installer it starts, so the marker may appear later. The loop
  // allows 500 waits of 10 ms, about 5 seconds, and ends early once the file exists.
  for (int i = 0; i < 500 && !fs::exists(Marker()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(Marker()), "ran\n") << "started as its own program, not through a shell";
  // What the installer writes stays beside it, and the outcome says where.
  EXPECT_EQ(ReadFile(DownloadFolder() / "installer.log"), "installing\na warning\n");
  EXPECT_EQ(update_->outcome(), "The installer " + shell_.started[0] +
                                    " was started; Ostrel closes for it.\n" + "Its output goes to temp/" +
                                    DownloadFolder().filename().string() + "/installer.log.");

  EXPECT_EQ(progress_.positions.front(), 0);
  EXPECT_FALSE(progress_.button) << "the progress window shows no button";
  EXPECT_FALSE(progress_.shown) << "hidden after the download";
  ASSERT_GE(progress_.statuses.size(), 2u);
  // What it waits for while the server's list comes, then the download's progress.
  EXPECT_EQ(progress_.statuses.front(), "Asking the update server for its list of software\u2026");
  // Starts at 1 because the first status is the wait for the software list, checked just above.
  for (std::size_t i = 1; i < progress_.statuses.size(); ++i) {
    EXPECT_EQ(progress_.statuses[i].rfind("Downloading Velmora Software Package - ", 0), 0u)
        << progress_.statuses[i];
  }
  EXPECT_TRUE(std::is_sorted(progress_.positions.begin(), progress_.positions.end()));
  EXPECT_GT(progress_.positions.back(), 0);
  // One dispatch per status text: the work runs in the caller's thread, and the window can show a
  // new text only when its events are handled.
  EXPECT_EQ(progress_.dispatches, static_cast<int>(progress_.statuses.size()));
  update_->OnProgress(42);
  EXPECT_EQ(progress_.statuses.back(), "Downloading Velmora Software Package - 42%");
  EXPECT_EQ(progress_.positions.back(), 42);
}

TEST_F(PackageUpdateTest, NoAtTheSecondQuestionKeepsTheInstallerAndStartsNothing) {
  // The result is true although nothing is started: it reports a download that came through its
  // checks, while the answer to the second question decides about the start.
  EXPECT_TRUE(Run({PromptAnswer::kYes, PromptAnswer::kNo}));
  EXPECT_EQ(ReadFile(Installer()), installer_);
  EXPECT_TRUE(shell_.started.empty());
  EXPECT_TRUE(closed_with_.empty());
}

TEST_F(PackageUpdateTest, WithoutALengthTheProgressStaysAtZeroUntilTheEnd) {
  EXPECT_TRUE(Run({PromptAnswer::kYes, PromptAnswer::kNo}, {"--fault", "no-length"}));
  EXPECT_EQ(ReadFile(Installer()), installer_);
  ASSERT_FALSE(progress_.statuses.empty());
  // Skips the first status, which is about the list, and the last, which may show the final value.
  // Writing i + 1 < size() avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < progress_.statuses.size(); ++i) {
    EXPECT_EQ(progress_.statuses[i], "Downloading Velmora Software Package - 0%");
  }
}

// A racer swaps the verified installer for its own the moment before it is started (a second process
// renames its file over the installer's name): what starts is still the file that was checked.
TEST_F(PackageUpdateTest, ASwapBetweenTheCheckAndTheStartIsNotStarted) {
  shell_.before_start = [this] {
    const std::string evil = folder_.path() + "/evil.run";
    std::ofstream(evil) << "#!/bin/sh\necho evil > installer_ran\n";
    fs::permissions(evil, fs::perms::owner_all);
    // The swap is done by a separate process, as a real racer would do it. The child leaves
    // through _exit so that it does not run the test program's exit handlers or flush its copied
    // buffers.
    const pid_t racer = fork();
    if (racer == 0) {
      // rename changes which file the name refers to, but not the file behind a descriptor that is
      // already open. Starting from the descriptor therefore still runs the bytes that were
      // checked, while starting by path would run the racer's script.
      _exit(std::rename(evil.c_str(), Installer().c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    // Waiting here makes the order certain: the swap is complete before the hook returns and the
    // real start follows.
    waitpid(racer, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the racer swapped the file";
  };
  EXPECT_TRUE(Run({PromptAnswer::kYes, PromptAnswer::kYes}));
  for (int i = 0; i < 500 && !fs::exists(Marker()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(Marker()), "ran\n") << "the genuine installer ran, not the swapped one";
}

// A link planted at the installer's old place in temp/ leads nowhere: the download goes into a folder of its
// own, and the file the link points to is neither written nor made executable.
TEST_F(PackageUpdateTest, APlantedLinkInTempIsNotWrittenThrough) {
  const std::string victim = folder_.path() + "/victim.conf";
  std::ofstream(victim) << "keep\n";
  // The mode is set explicitly because a download written through the link would change the
  // contents, while making the installer executable would change the mode. The test checks for
  // both.
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(victim, fs::path(folder_.path()) / "temp" / "velmora_linux_sp.run");
  EXPECT_TRUE(Run({PromptAnswer::kYes, PromptAnswer::kNo}));
  EXPECT_EQ(ReadFile(victim), "keep\n");
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(Installer()), installer_);
}

// Run as root, an installer is not fetched into a folder other users may change.
TEST_F(PackageUpdateTest, AsRootATempFolderOthersMayChangeIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the check applies to root";
  }
  const fs::path temp = fs::path(folder_.path()) / "temp";
  // Grants everyone write access without the sticky bit, so other users could rename or replace
  // entries in the folder, including the download folder itself.
  fs::permissions(temp, fs::perms::all);
  EXPECT_FALSE(Run({PromptAnswer::kYes, PromptAnswer::kYes}));
  EXPECT_EQ(prompts_.boxes().back(), kErrorBox);
  EXPECT_NE(printed_.find("Installer not started: other users may change what is in the folder temp\n"),
            std::string::npos)
      << printed_;
  EXPECT_TRUE(DownloadFolder().empty()) << "nothing was downloaded";
  EXPECT_TRUE(shell_.started.empty());
}

// Each way of failing ends in the one error box, with nothing started and the window open.
struct Refusal {
  const char* name;
  // Runs after the fixture has written a valid set of files, so a case has to change only the one
  // thing it is about.
  std::function<void(TempFolder& content)> spoil;
  std::vector<std::string> server_arguments;
  bool installer_kept;  // the downloaded file stays for inspection
  const char* printed;
};

class PackageRefusalTest : public PackageUpdateTest, public testing::WithParamInterface<Refusal> {};

TEST_P(PackageRefusalTest, EndsInTheErrorBoxWithNothingStarted) {
  const Refusal& refusal = GetParam();
  // Must come before Run(), which starts the server and reads the key's path from the environment.
  refusal.spoil(content_);
  EXPECT_FALSE(Run({PromptAnswer::kYes, PromptAnswer::kYes}, refusal.server_arguments));
  const std::vector<std::string> boxes = prompts_.boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), kErrorBox);
  // Counted as well as compared with the last box, so that an error reported twice on its way up
  // would fail here.
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), kErrorBox), 1);
  EXPECT_TRUE(shell_.started.empty());
  EXPECT_TRUE(closed_with_.empty());
  EXPECT_FALSE(progress_.shown);
  EXPECT_EQ(fs::exists(Installer()), refusal.installer_kept);
  if (refusal.installer_kept) {
    // The file is made executable only on the way to being started; a refused one that stays for
    // inspection must not be runnable by a click.
    EXPECT_EQ(fs::status(Installer()).permissions() & fs::perms::owner_exec, fs::perms::none)
        << "a refused installer is not executable";
  }
  EXPECT_NE(printed_.find(refusal.printed), std::string::npos) << printed_;
}

// installer_kept follows how far the transfer got. Once a whole body has arrived it stays, even if
// it is a 404 page or fails the signature check; a list without the item or a body cut short
// leaves no file.
INSTANTIATE_TEST_SUITE_P(
    Refusals, PackageRefusalTest,
    testing::Values(
        Refusal{"TamperedInstaller",
                [](TempFolder& content) {
                  // The signature written by the fixture stays in place, so it is genuine but
                  // belongs to other bytes.
                  content.Write(kInstallerName, "#!/bin/sh\necho evil > installer_ran\n");
                },
                {},
                true,
                "Installer not started: the signature does not match temp/ostrel-package-"},
        // An older release's genuine installer and signature served under the offered release's name.
        Refusal{"OlderReleaseUnderTheOfferedName",
                [](TempFolder& content) {
                  // This signature is valid for these very bytes. The refusal comes from the
                  // statement, which is built from the offered name and version and therefore
                  // differs from the one that was signed for 4.19.00.
                  const std::string older = "#!/bin/sh\necho 4.19.00 > installer_ran\n";
                  content.Write(kInstallerName, older);
                  content.Write(std::string(kInstallerName) + ".sig",
                                SignInstaller("velmora_linux_sp_4.19.00.run", "4.19.00", older));
                },
                {},
                true,
                "It is not the installer the software list offers: velmora_linux_sp_4.20.02.run, version "
                "4.20.02"},
        Refusal{"MissingSignature",
                [](TempFolder& content) { fs::remove(content / (std::string(kInstallerName) + ".sig")); },
                {},
                true,
                "Installer not started: No signature at http://"},
        Refusal{"MissingKey",
                [](TempFolder&) { setenv("OSTREL_PUBLISHER_KEY", "/nonexistent/key.pem", 1); },
                {},
                true,
                "Installer not started: no publisher key /nonexistent/key.pem"},
        Refusal{"ListWithoutTheItem",
                [](TempFolder& content) {
                  content.Write(
                      "software_info.xml",
                      "<software_updates><item><short_name>other</short_name></item></software_updates>");
                },
                {},
                false,
                "Exception Item not found in list"},
        Refusal{"ErrorPageForTheInstaller",
                [](TempFolder&) {},
                {"--fault", "404", "--fault-file", kInstallerName},
                true,
                "Exception Error downloading item"},
        // A transfer that broke off leaves no half installer behind.
        Refusal{"TruncatedInstaller",
                [](TempFolder&) {},
                {"--fault", "truncate", "--fault-file", kInstallerName},
                false,
                "Exception Error downloading item"}),
    [](const testing::TestParamInfo<Refusal>& param_info) { return param_info.param.name; });

// Checks the demo data itself: changing the demo installer, its signature or the public key
// without the others fails here.
TEST(InstallerSignatureTest, TheDemoInstallerCarriesAValidSignature) {
  const std::string installer = OSTREL_DEMO_DIR "/server/" + std::string(kInstallerName);
  std::string why;
  const UniqueFd file(open(installer.c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd signature(open((installer + ".sig").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(
      VerifySignedText(InstallerStatement(kInstallerName, "4.20.02", Sha256Hex(file.get()).value_or("")),
                       installer, signature.get(), installer + ".sig", kPublicKey, &why))
      << why;
  // Passes the installer, which is no PEM file, as the key. The reason names the key rather than
  // the signature, so the two kinds of failure can be told apart.
  EXPECT_FALSE(VerifyDetachedSignature(installer, installer + ".sig", installer, &why));
  EXPECT_EQ(why, "unreadable publisher key " + installer);
  // A signature path that names a folder (or anything unreadable) fails the check; it does not throw.
  EXPECT_FALSE(VerifyDetachedSignature(installer, OSTREL_DEMO_DIR "/server", kPublicKey, &why));
  EXPECT_EQ(why, "no signature " OSTREL_DEMO_DIR "/server");
}

}  // namespace
}  // namespace ostrel
