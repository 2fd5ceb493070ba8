// What `nastro extract` and `nastro info` say about a tape whose boot names its loader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "format_registry.h"
#include "nastro_command_test_support.h"
#include "pulse_train.h"
#include "standard_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

// A fixture for tapes whose first file is a standard-format boot. It writes such tapes to the
// scratch folder and picks the tape's own record out of the command's JSON output.
class LoaderNaming : public NastroCommandTest {
 protected:
  // A standard-format boot with `text` in its bytes.
  void BootTape(const std::string& name, const std::vector<uint8_t>& text,
                bool then_com64 = false) const {
    // The boot is named LOADER, so the verbose test can look for "LOADER (loader).prg" among the
    // extracted files.
    encode::Program boot;
    boot.name = encode::Program::MakeName("LOADER");
    boot.data = PatternBytes(80, 5);
    // The chosen bytes overwrite the pattern from offset 30 on. `text` must fit in the 50 bytes
    // left of the 80.
    std::copy(text.begin(), text.end(), boot.data.begin() + 30);
    encode::PulseTrain tape;
    encode::standard::AppendFile(tape, boot);
    // The optional com64 file after the boot gives the tape a file that is not the boot.
    if (then_com64) {
      encode::Program game;
      game.name = encode::Program::MakeName("GAME");
      game.data = PatternBytes(300, 9);
      encode::AppendCom64File(tape, game);
    }
    encode::WriteTap(Path(name), tape.cycles());
  }

  // Each output line is parsed as a JSON object of its own, so every line printed with --json must
  // be valid JSON. With no record of type "tape" an empty JSON value comes back, and the lookups
  // on it fail the test's expectations.
  static nlohmann::json TapeRecord(const std::string& out) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      nlohmann::json record = nlohmann::json::parse(line);
      if (record["type"] == "tape") return record;
    }
    return {};
  }
};

// The tape built with these bytes in its boot is expected to be reported as Cyberload.
const std::vector<uint8_t> k_cyber{0x03, 0x19, 0x02, 0x05, 0x12};

TEST_F(LoaderNaming, ATapeWithOnlyTheBootOfALoaderNastroDoesNotReadSaysSoAndExits3) {
  BootTape("cyber.tap", k_cyber);
  const CommandResult text = Nastro({"extract", "cyber.tap", "-o", "text"});
  // Exit code 3 goes with the loader note from extract, while `info` on the same tape still exits
  // 0.
  EXPECT_EQ(text.code, 3) << text.err;
  EXPECT_NE(text.out.find("cyber.tap: this tape uses Cyberload, which nastro does not read yet"),
            std::string::npos)
      << text.out;

  const CommandResult json = Nastro({"extract", "cyber.tap", "-o", "json", "--json"});
  EXPECT_EQ(json.code, 3) << json.err;
  const nlohmann::json tape = TapeRecord(json.out);
  EXPECT_EQ(tape["loader"], "Cyberload");
  EXPECT_EQ(tape["note"], "this tape uses Cyberload, which nastro does not read yet");
  EXPECT_EQ(tape["files"], 1);  // the boot is still written

  const CommandResult info = Nastro({"info", "cyber.tap"});
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("loader        Cyberload"), std::string::npos) << info.out;
}

TEST_F(LoaderNaming, ATapeWithNoKnownBootHasNoLoaderAndItsFilesCount) {
  // These are only the first four of k_cyber's bytes, and with them the boot is expected to name
  // no loader.
  BootTape("plain.tap", {0x03, 0x19, 0x02, 0x05});
  const CommandResult json = Nastro({"extract", "plain.tap", "-o", "json", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  const nlohmann::json tape = TapeRecord(json.out);
  // The key must be present and null, not left out, whereas "note" must be absent.
  EXPECT_TRUE(tape.contains("loader"));
  EXPECT_TRUE(tape["loader"].is_null());
  EXPECT_FALSE(tape.contains("note"));
}

TEST_F(LoaderNaming, VerboseExtractNamesTheLoaderBesideTheFiles) {
  // A file of another format after the boot: the tape is not one with nothing found.
  BootTape("nova.tap", {0x4E, 0x4F, 0x56, 0x41}, true);
  const CommandResult result = Nastro({"extract", "nova.tap", "-o", "out", "-v"});
  EXPECT_EQ(result.code, 0) << result.err;
  // The boot is named as the loader of the files after it.
  EXPECT_TRUE(std::filesystem::exists(Path("out/LOADER (loader).prg"))) << result.out;
  EXPECT_NE(result.out.find("loader Novaload"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace nastro::test
