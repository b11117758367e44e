/*
 * Feeds argument lists to OSTREL_CommandLine and checks what it prints, what it stores and,
 * through expect, which value it still waits for. An option that takes values sets that pending
 * state, and later plain arguments are read by it, so the order of arguments matters. The parse
 * results stay in the object, which is why each check starts from a fresh one.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// Parses the arguments (after the program name) and returns what was printed.
std::string Parse(OSTREL_CommandLine& command_line, std::vector<const char*> arguments) {
  // argv[0] is the program name, and arguments holds no closing null pointer, so the count passed
  // on is what marks the end.
  arguments.insert(arguments.begin(), "ostrel");
  // GoogleTest allows one stdout capture at a time, so it must be ended by GetCapturedStdout
  // before the next call.
  testing::internal::CaptureStdout();
  command_line.Parse(static_cast<int>(arguments.size()), arguments.data());
  return testing::internal::GetCapturedStdout();
}

TEST(CommandLineTest, NoArgumentsLeaveEverythingZero) {
  OSTREL_CommandLine command_line;
  EXPECT_EQ(Parse(command_line, {}), "");
  // The one-byte flags are added as int, so the sum cannot wrap and is 0 just when the four are 0.
  EXPECT_EQ(command_line.autoclose + command_line.hide_ui + command_line.save_diag + command_line.offline, 0);
  EXPECT_EQ(command_line.exit_code, 0);
  EXPECT_EQ(command_line.expect, kExpectNothing);
  EXPECT_STREQ(command_line.diag_path, "");
}

// The pointer to member lets one test body read whichever flag the case names.
struct FlagCase {
  const char* argument;
  std::uint8_t OSTREL_CommandLine::*flag;
};

class CommandLineFlagTest : public testing::TestWithParam<FlagCase> {};

TEST_P(CommandLineFlagTest, SetsItsFlagWithEitherPrefix) {
  for (const char prefix : {'-', '/'}) {
    // Built anew for each prefix; otherwise the flag set by "-" would make the "/" check pass too.
    OSTREL_CommandLine command_line;
    const std::string argument = prefix + std::string(GetParam().argument);
    EXPECT_EQ(Parse(command_line, {argument.c_str()}), "");
    EXPECT_EQ(command_line.*GetParam().flag, 1) << argument;
  }
}

// "diag_path" stands here without its value: the option word alone sets diag_path_given and prints
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineFlagTest,
    testing::Values(FlagCase{"autosolve", &OSTREL_CommandLine::autosolve},
                    FlagCase{"autoclose", &OSTREL_CommandLine::autoclose},
                    FlagCase{"disable_bw", &OSTREL_CommandLine::disable_bw},
                    FlagCase{"hide_ui", &OSTREL_CommandLine::hide_ui},
                    FlagCase{"save_diag", &OSTREL_CommandLine::save_diag},
                    FlagCase{"diag_path", &OSTREL_CommandLine::diag_path_given},
                    FlagCase{"fw-cpu-no-sign", &OSTREL_CommandLine::fw_cpu_no_sign},
                    FlagCase{"do-emergency-fw-update", &OSTREL_CommandLine::emergency_fw_update},
                    FlagCase{"offline", &OSTREL_CommandLine::offline},
                    FlagCase{"hwifno-install-drv", &OSTREL_CommandLine::hwifno_install_drv}));

TEST(CommandLineTest, UnknownOptionPrintsUsageAndChangesNothing) {
  OSTREL_CommandLine command_line;
  // Four arguments give three usage texts: "-fw-file" is known and silent, while the wrong case,
  // the hyphen for an underscore and the bare "-" print one each.
  EXPECT_EQ(Parse(command_line, {"-fw-file", "-Hide_ui", "-hide-ui", "-"}),
            std::string(kUsageText) + kUsageText + kUsageText);
  EXPECT_EQ(command_line.hide_ui, 0);
  EXPECT_EQ(command_line.expect, kExpectFileKind) << "an unknown option leaves expect as it was";
}

// With no value pending, a plain argument gets its own message, not the usage text.
TEST(CommandLineTest, StrayPlainArgument) {
  OSTREL_CommandLine command_line;
  EXPECT_EQ(Parse(command_line, {"stray"}), "Unidentified parameter\n");
}

TEST(CommandLineTest, OptionsMayStandBetweenAnOptionAndItsValues) {
  OSTREL_CommandLine command_line;
  // "-offline" is handled at once while "-fw-file" goes on waiting, so "CPU1" is still read as its
  // kind and "a.hex" as its name.
  EXPECT_EQ(Parse(command_line, {"-fw-file", "-offline", "CPU1", "a.hex", "/fw-prog-force", "FPGA1",
                                 "-fw-prog-force", "MMDESC", "-fw-file", "FPGA2", "b.bin"}),
            "");
  EXPECT_EQ(command_line.offline, 1);
  EXPECT_EQ(command_line.GetFW_File(FW_CPU1), "a.hex");
  EXPECT_EQ(command_line.GetFW_File(FW_FPGA2), "b.bin");
  EXPECT_TRUE(command_line.IsFW_Prog_Force(FW_FPGA1));
  EXPECT_TRUE(command_line.IsFW_Prog_Force(FW_MMDESC));
  EXPECT_FALSE(command_line.IsFW_Prog_Force(FW_CPU1));
  EXPECT_EQ(command_line.expect, kExpectNothing);
}

TEST(CommandLineTest, UnknownKindAfterForcePrintsBothLines) {
  OSTREL_CommandLine command_line;
  // The unknown kind is reported first, then passed on as 0, which the force step rejects with its
  // own line.
  EXPECT_EQ(Parse(command_line, {"-fw-prog-force", "CPU9"}),
            "Wrong firmware type selected GetFWTypeFromCMD by parameter CPU9\n"
            "Wrong firmware type selected EnableForceProg by parameter 0\n");
  for (const FirmwareKindEntry& entry : command_line.firmwares.entries()) {
    EXPECT_EQ(entry.force, 0);
  }
}

TEST(CommandLineTest, UnknownKindAfterFileLosesTheFileName) {
  OSTREL_CommandLine command_line;
  // Kinds are case-sensitive. "a.hex" is still consumed as the pending file name, hence the second
  // line instead of "Unidentified parameter".
  EXPECT_EQ(Parse(command_line, {"-fw-file", "cpu1", "a.hex"}),
            "Wrong firmware type selected GetFWTypeFromCMD by parameter cpu1\n"
            "Wrong firmware type selected SetFWFileName by parameter 0\n");
  EXPECT_EQ(command_line.GetFW_File(FW_CPU1), "");
}

TEST(CommandLineTest, PendingValuesAtTheEnd) {
  OSTREL_CommandLine file_kind_last;
  Parse(file_kind_last, {"-fw-file", "CPU1"});
  EXPECT_EQ(file_kind_last.GetFW_File(FW_CPU1), "");
  EXPECT_EQ(file_kind_last.expect, kExpectFileName);

  OSTREL_CommandLine diag_path_last;
  Parse(diag_path_last, {"-save_diag", "-diag_path"});
  // The flag is set before the value arrives, so 1 does not prove that diag_path holds anything.
  EXPECT_EQ(diag_path_last.diag_path_given, 1);
  EXPECT_STREQ(diag_path_last.diag_path, "");
}

TEST(CommandLineTest, DiagPath) {
  OSTREL_CommandLine relative;
  Parse(relative, {"-diag_path", "reports/line 3.xml"});
  EXPECT_STREQ(relative.diag_path, "reports/line 3.xml");

  // On Linux a value that begins with a slash is an absolute path; only "/" before an option word is the
  // option, as on Windows.
  OSTREL_CommandLine absolute;
  EXPECT_EQ(Parse(absolute, {"/save_diag", "/diag_path", "/tmp/r.xml"}), "");
  EXPECT_EQ(absolute.save_diag, 1);
  EXPECT_STREQ(absolute.diag_path, "/tmp/r.xml");
  OSTREL_CommandLine file;
  Parse(file, {"-fw-file", "FPGA1", "/srv/images/fpga.bin"});
  EXPECT_EQ(file.GetFW_File(FW_FPGA1), "/srv/images/fpga.bin");

  OSTREL_CommandLine fits;
  // 519 characters is the longest path kept whole; the 520 below are refused.
  const std::string longest(519, 'p');
  Parse(fits, {"-diag_path", longest.c_str()});
  EXPECT_EQ(fits.diag_path, longest);

  OSTREL_CommandLine too_long;
  const std::string longer(520, 'p');
  EXPECT_EQ(Parse(too_long, {"-diag_path", longer.c_str()}),
            "The report path after -diag_path is longer than 519 characters and is ignored\n");
  EXPECT_STREQ(too_long.diag_path, "");
  // The refusal also takes back the flag the option word had set, unlike a value that is merely
  // absent, where it stays 1.
  EXPECT_EQ(too_long.diag_path_given, 0) << "the report keeps its default name rather than a cut one";
}

}  // namespace
}  // namespace ostrel
