// Naming a tape's commercial loader from its boot file: boots built with the standard
// encoder from each loader's known traces, read back through tl_maple and the core.
#include "tape_loader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "extractor.h"
#include "plugin_choice.h"
#include "plugin_harness.h"
#include "pulse_train.h"
#include "standard_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;

// Burner cases XOR their header patches with this key, and the HeaderBlock test expects byte 0x83
// to read back as 0x26 ^ k_burner_key.
constexpr uint8_t k_burner_key = 0x59;

// Bytes copied over a buffer from offset on; the write is unchecked, so offset plus bytes.size()
// must stay within the target.
struct Patch {
  std::size_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct BootCase {
  std::string label;
  // The boot's length, filled with 0xEA before the program patches go in; the Visiload cases need
  // 0x121, and 0x122 must name no loader.
  std::size_t program_size = 64;
  std::vector<Patch> program;  // written into the boot's bytes
  std::vector<Patch> header;   // written into its header block, enciphered with key
  // A key of 0 leaves header patches as written, so the same patch can be tested enciphered and in
  // the clear.
  uint8_t key = 0;
  std::string loader;  // "" for none
};

// Googletest calls this to print a failing parameter, so a failure shows only the case's label.
void PrintTo(const BootCase& boot, std::ostream* out) {
  *out << boot.label;
}

// Each int is narrowed to its low 8 bits, which lets byte lists be written as plain literals.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

// Visiload's bit reader with ROL and 9 bits a byte, and its speed setting.
const std::vector<uint8_t> k_visi_reader =
    Bytes({0xAD, 0x0D, 0xDD, 0x4A, 0x2C, 0x0D, 0xDC, 0x26, 0xFC, 0x60, 0xA2, 0x09});
// Places the low byte of cycles at index 1 and the high byte at index 6; for 0x243 those are 0x43
// and 0x02.
std::vector<uint8_t> VisiThreshold(uint16_t cycles) {
  return Bytes({0xA9, cycles & 0xFF, 0x8D, 0x04, 0xDD, 0xA9, cycles >> 8, 0x8D, 0x05, 0xDD});
}

// Builds the boot as the standard encoder writes it: a header payload describing the program, then
// the program. Both are appended to one pulse train.
encode::PulseTrain BootTape(const BootCase& boot) {
  encode::Program program;
  program.name = encode::Program::MakeName("BOOT");
  program.data.assign(boot.program_size, 0xEA);  // NOPs
  for (const Patch& patch : boot.program) {
    std::copy(patch.bytes.begin(), patch.bytes.end(),
              program.data.begin() + static_cast<std::ptrdiff_t>(patch.offset));
  }
  std::vector<uint8_t> header = encode::standard::HeaderPayload(
      encode::standard::k_type_program, program.load_address, program.end_address(), program.name);
  // Header patches land after the payload is built, so they overwrite its bytes at those offsets.
  for (const Patch& patch : boot.header) {
    for (std::size_t i = 0; i < patch.bytes.size(); ++i) {
      header[patch.offset + i] = static_cast<uint8_t>(patch.bytes[i] ^ boot.key);
    }
  }
  encode::PulseTrain tape;
  encode::standard::AppendFileWithHeader(tape, header, program);
  return tape;
}

core::TapeResult Extract(const encode::PulseTrain& tape) {
  // The plugin root is two folders above the tl_maple plugin's path, and only the "standard"
  // format is chosen, on one lane.
  const fs::path root = PluginPath("tl_maple").parent_path().parent_path();
  const std::vector<std::string> formats{"standard"};
  core::PluginLanes lanes(root, core::ChoosePlugins(root, formats), 1);
  core::Extractor extractor(lanes, {});
  // The tape goes in as TAP bytes held in memory under the label "boot.tap", with a fresh
  // Cancellation.
  return extractor.ExtractOne(core::TapeInput::Memory(encode::TapBytes(tape.cycles()), "boot.tap"),
                              core::Cancellation());
}

class LoaderOfBoot : public ::testing::TestWithParam<BootCase> {};

TEST_P(LoaderOfBoot, IsNamedFromItsTraces) {
  const BootCase& boot = GetParam();
  const core::TapeResult result = Extract(BootTape(boot));
  // Each boot holds one program, so one Ok file is expected whether or not a loader is named.
  ASSERT_EQ(result.files.size(), 1U);
  EXPECT_EQ(result.files[0].status, FileStatus::Ok);
  if (boot.loader.empty()) {
    // Googletest streams the message only on failure, so name is read only when a loader was
    // wrongly reported.
    EXPECT_FALSE(result.loader) << result.loader->name;
    return;
  }
  ASSERT_TRUE(result.loader);
  EXPECT_EQ(result.loader->name, boot.loader);
  // Nothing but the boot was found on the tape.
  EXPECT_TRUE(result.loader->only_boot);
}

// The name generator uses each label as the test name, so labels must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Boots, LoaderOfBoot,
    ::testing::Values(
        BootCase{"CyberloadScreenCodes",
                 64,
                 {{20, Bytes({0x03, 0x19, 0x02, 0x05, 0x12})}},
                 {},
                 0,
                 "Cyberload"},
        BootCase{
            "NovaloadScreenCodes", 64, {{3, Bytes({0x0E, 0x0F, 0x16, 0x01})}}, {}, 0, "Novaload"},
        BootCase{"NovaloadText", 64, {{60, Bytes({0x4E, 0x4F, 0x56, 0x41})}}, {}, 0, "Novaload"},
        BootCase{"OceanText",
                 64,
                 {{10, Bytes({0x47, 0x4F, 0x20, 0x41, 0x57, 0x41, 0x59})}},
                 {},
                 0,
                 "Ocean/Imagine"},
        BootCase{"OceanScreenCodes",
                 64,
                 {{0, Bytes({0x07, 0x0F, 0x20, 0x01, 0x17, 0x01, 0x19})}},
                 {},
                 0,
                 "Ocean/Imagine"},
        // The bit reader's ROL or ROR, pilot and sync bytes, enciphered in the header block.
        BootCase{"BurnerRol",
                 64,
                 {},
                 {{0x83, Bytes({0x26})}, {0x88, Bytes({0xE3})}},
                 k_burner_key,
                 "Burner"},
        BootCase{"BurnerRor", 64, {}, {{0x83, Bytes({0x66})}}, k_burner_key, "Burner"},
        BootCase{"BurnerVariant",
                 64,
                 {},
                 {{0x82, Bytes({0x26})}},
                 k_burner_key,
                 "Burner (Mastertronic variant)"},
        // A ROL at $83 not enciphered is code of some other loader.
        BootCase{"BurnerOpcodeInClear", 64, {}, {{0x83, Bytes({0x26})}}, 0, ""},
        BootCase{"VisiloadT4",
                 0x121,
                 {{40, k_visi_reader}, {100, VisiThreshold(0x243)}},
                 {},
                 0,
                 "Visiload T4"},
        BootCase{"VisiloadT6",
                 0x121,
                 {{40, k_visi_reader}, {200, VisiThreshold(0x159)}},
                 {},
                 0,
                 "Visiload T6"},
        BootCase{"VisiloadOtherSpeed",
                 0x121,
                 {{40, k_visi_reader}, {100, VisiThreshold(0x300)}},
                 {},
                 0,
                 "Visiload"},
        // Visiload's code in a boot of another size is not its boot.
        BootCase{"VisiloadCodeInAnotherSize", 0x122, {{40, k_visi_reader}}, {}, 0, ""},
        BootCase{"PlainProgram", 64, {}, {}, 0, ""},
        // "CYBE" is not "CYBER".
        BootCase{"CutText", 64, {{60, Bytes({0x03, 0x19, 0x02, 0x05})}}, {}, 0, ""}),
    [](const ::testing::TestParamInfo<BootCase>& param) { return param.param.label; });

// The header block reaches the core beside the file, not among the lines a user sees.
TEST(HeaderBlock, TravelsBesideTheFileOnlyWhenItsPaddingCarriesCode) {
  // Only the enciphered byte at 0x83 is patched, with no expected loader.
  const BootCase burner{"", 64, {}, {{0x83, Bytes({0x26})}}, k_burner_key, ""};
  const core::TapeResult boot = Extract(BootTape(burner));
  ASSERT_EQ(boot.files.size(), 1U);
  // The enciphered byte and the name's first letter at index 5 must come through unchanged.
  ASSERT_EQ(boot.files[0].header_block.size(), 192U);
  EXPECT_EQ(boot.files[0].header_block[0x83], 0x26 ^ k_burner_key);
  EXPECT_EQ(boot.files[0].header_block[5], 'B');
  // No report line may mention the header block.
  for (const ReportLine& line : boot.files[0].reports) {
    EXPECT_EQ(line.text.find("Header block"), std::string::npos) << line.text;
  }
  // A default BootCase has no patches, so its header block must stay empty.
  const core::TapeResult plain = Extract(BootTape(BootCase{}));
  ASSERT_EQ(plain.files.size(), 1U);
  EXPECT_TRUE(plain.files[0].header_block.empty());
}

TEST(NothingFoundSentence, SaysWhetherNastroReadsTheLoader) {
  // An empty second field gives "does not read yet". A non-empty one, as for Burner, gives "found
  // none of its files".
  EXPECT_EQ(core::NothingFoundSentence({"Cyberload", "", 0, true, 0}),
            "this tape uses Cyberload, which nastro does not read yet");
  EXPECT_EQ(core::NothingFoundSentence({"Burner", "burner", 0, true, 0}),
            "this tape uses Burner, but nastro found none of its files");
}

}  // namespace
}  // namespace nastro::test
