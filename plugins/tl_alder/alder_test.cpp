// tl_alder, the "Caricamento chiocciola" format, through its real ABI. Each test runs in a
// working directory of its own, where tl_alder looks for plugins/tl_maple.so.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "chiocciola_encoder.h"
#include "format_registry.h"
#include "plugin_harness.h"
#include "standard_encoder.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;
namespace standard = encode::standard;
using encode::ChiocciolaMode;
using encode::Program;
using encode::PulseTrain;

// The relative path where tl_alder looks for its sibling. Each test links a built library here
// inside its own working directory, or leaves the path empty to make binding fail.
constexpr const char* k_sibling_path = "plugins/tl_maple.so";
// After a stop in its own search, SyncCountdown reads one hunt bit and one countdown byte.
constexpr uint64_t k_pulses_of_a_stopped_sync = 9;

// Data byte i is i*29+1 modulo 256, giving 1, 30, 59, ... Because 29 is odd, no value repeats
// within 256 bytes, so a shifted or dropped byte shows up in a comparison.
Program MakeProgram(uint16_t load, std::size_t size, encode::TapeName name) {
  Program program{load, {}, name};
  for (std::size_t i = 0; i < size; ++i) program.data.push_back(static_cast<uint8_t>(i * 29 + 1));
  return program;
}

// The pulse list the harness serves for a whole file: the standard-format loader followed by the
// fast part, converted from cycles to host units.
std::vector<int32_t> ChiocciolaTape(const Program& program, ChiocciolaMode mode) {
  PulseTrain tape;
  encode::AppendChiocciolaFile(tape, program, mode);
  return encode::CyclesToHostUnits(tape.cycles());
}

// The fast part, written here so that its spare byte can be chosen.
void AppendFastPart(PulseTrain& tape, const std::vector<uint8_t>& data, uint8_t spare) {
  // Same order as AppendChiocciolaFile's fast part (pilot 0x02, countdown from 16, one spare byte,
  // data, zero bits), but with 300 pilot bytes and 128 trailer bits instead of 512 and 256.
  const encode::BitCoding& bits = KnownFormat("chiocciola").bits;
  tape.RepeatByte(bits, 0x02, 300);
  tape.Countdown(bits, 16);
  tape.Byte(bits, spare);
  tape.Bytes(bits, data);
  tape.ZeroBits(bits, 128);
}

// With RTLD_NOLOAD, dlopen returns a handle only if the library is already in the process, and
// never loads it. The dlclose drops the reference this probe just added.
bool SiblingLoaded() {
  void* handle = dlopen(k_sibling_path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

class Alder : public ::testing::Test {
 protected:
  // Each test works in a fresh temporary directory named after the process id and the test.
  // Relative plugin paths therefore never see another test's folder, and remove_all clears
  // anything left from an earlier run.
  void SetUp() override {
    m_previous = fs::current_path();
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    m_directory =
        fs::temp_directory_path() / ("nastro-alder-" + std::to_string(getpid()) + "-" + test);
    fs::remove_all(m_directory);
    fs::create_directories(m_directory);
    fs::current_path(m_directory);
  }
  // Returns to the previous directory before deleting this one, so later tests resolve relative
  // paths from where they started.
  void TearDown() override {
    fs::current_path(m_previous);
    fs::remove_all(m_directory);
  }

  // Static so the case lambdas below can call it. create_symlink throws if the link already
  // exists, so each case must start without a plugins folder.
  static void InstallSibling(const fs::path& library) {
    fs::create_directories("plugins");
    fs::create_symlink(library, k_sibling_path);
  }
  static PluginHarness Harness(std::vector<int32_t> pulses) {
    return {PluginPath("tl_alder"), std::move(pulses)};
  }

 private:
  fs::path m_previous;
  fs::path m_directory;
};

// The NUL at index 5 cuts the reported name to "SNAIL", while the header must still carry all 16
// name bytes. The 0xFFF0 case with 32 bytes ends past 0xFFFF.
TEST_F(Alder, DecodesBothAddressModesWithTheLoadersNameAndNoReportOfTheSibling) {
  InstallSibling(PluginPath("tl_maple"));
  encode::TapeName with_nul = Program::MakeName("SNAIL GAME");
  with_nul[5] = 0;
  struct Case {
    ChiocciolaMode mode;
    Program program;
  };
  const std::vector<Case> cases = {
      {ChiocciolaMode::AddressInLoader, MakeProgram(0x0801, 300, Program::MakeName("CHIOCCIOLA"))},
      {ChiocciolaMode::AddressInLoader, MakeProgram(0xC000, 1000, with_nul)},
      {ChiocciolaMode::AddressInLoader, MakeProgram(0xFFF0, 32, Program::MakeName("WRAPS"))},
      {ChiocciolaMode::BasicStart, MakeProgram(0x0801, 200, Program::MakeName("BASIC"))},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(FoundText(test.program.name));
    PluginHarness harness = Harness(ChiocciolaTape(test.program, test.mode));
    const auto files = harness.All();
    ASSERT_EQ(files.size(), 1u);
    const DecodedFile& file = files[0];
    EXPECT_EQ(file.header.StartAddress, test.program.load_address);
    EXPECT_EQ(file.header.EndAddress, test.program.end_address());
    EXPECT_TRUE(
        std::equal(test.program.name.begin(), test.program.name.end(), file.header.FileName));
    EXPECT_EQ(file.data, test.program.data);
    // Exactly these three reports, so nothing the sibling reports while reading the loader reaches
    // the host.
    const Reports expected = {{FoundText(test.program.name), 0},
                              {"Start address:", test.program.load_address},
                              {"End address:", test.program.end_address()}};
    EXPECT_EQ(file.reports, expected);
    // Checked after every file, not just the last: the sibling is released each time.
    EXPECT_FALSE(SiblingLoaded());
  }
}

TEST(ChiocciolaEncoder, RefusesBasicStartModeForAnotherLoadAddress) {
  PulseTrain tape;
  EXPECT_THROW(encode::AppendChiocciolaFile(tape, MakeProgram(0x1000, 4, Program::SpaceName()),
                                            ChiocciolaMode::BasicStart),
               encode::EncodeError);
}

// Loader bytes are filled with 0x60 instead of NOP, so only the indexed bytes can carry meaning.
// Case 3 works out as start 0xBF<<8|0xF0 = 0xBFF0 and end 0xC0<<8|0x10 = 0xC010. In case 1, mode
// 0xAD fixes the start at 0x0801 whatever bytes 76 and 94 hold.
TEST_F(Alder, TakesTheAddressesFromTheLoaderBytesAndDropsTheSpareByte) {
  InstallSibling(PluginPath("tl_maple"));
  struct Case {
    const char* what;
    uint8_t mode, byte76, byte83, byte90, byte94;
    uint16_t start, end;
  };
  const std::vector<Case> cases = {
      {"BASIC start ignores bytes 76 and 94", 0xAD, 0x34, 0x08, 0x11, 0x12, 0x0801, 0x0811},
      {"start from bytes 76 and 94", 0xA5, 0x01, 0x08, 0x21, 0x08, 0x0801, 0x0821},
      {"end high from 83, low from 90", 0xA5, 0xF0, 0xC0, 0x10, 0xBF, 0xBFF0, 0xC010},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<uint8_t> loader(encode::k_chiocciola_loader_end - encode::k_chiocciola_loader_start,
                                0x60);
    // Indices are zero-based: loader[4] is the 5th byte and loader[75] the 76th.
    loader[4] = test.mode;
    loader[75] = test.byte76;
    loader[82] = test.byte83;
    loader[89] = test.byte90;
    loader[93] = test.byte94;
    std::vector<uint8_t> data(static_cast<uint16_t>(test.end - test.start));
    // The files hold 16 or 32 bytes, so values run from 0x80 up to at most 0x9F and never equal
    // the spare byte 0xEE. Finding 0xEE in the data would mean the spare byte was taken.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x80 + i);
    PulseTrain tape;
    standard::AppendFile(
        tape, Program{encode::k_chiocciola_loader_start, loader, Program::MakeName("L")});
    AppendFastPart(tape, data, 0xEE);
    const auto files = Harness(encode::CyclesToHostUnits(tape.cycles())).All();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].header.StartAddress, test.start);
    EXPECT_EQ(files[0].header.EndAddress, test.end);
    EXPECT_EQ(files[0].data, data);  // the 17th byte after the pilot, 0xEE, is not among them
  }
}

// Three decoys, each followed by a fast part. If any fast part were decoded there would be more
// than one file, or a file holding 1..9.
TEST_F(Alder, PassesOverStandardFilesThatAreNotTheLoader) {
  InstallSibling(PluginPath("tl_maple"));
  const Program program = MakeProgram(0x0801, 100, Program::MakeName("REAL ONE"));
  const std::vector<uint8_t> loader =
      encode::ChiocciolaLoader(ChiocciolaMode::AddressInLoader, 0x1000, 0x1010);
  // One extra byte makes it 115 bytes long, so its end address is one past the loader's.
  std::vector<uint8_t> longer = loader;
  longer.push_back(0xEA);
  std::vector<uint8_t> other_mode = loader;
  other_mode[4] = 0x4C;
  PulseTrain tape;
  // Starts at the loader's address but ends elsewhere; a plain program; a loader whose
  // 5th byte is neither mode. Each is followed by a fast part that must not be taken.
  standard::AppendFile(tape, Program{0x02BA, longer, Program::MakeName("LONGER")});
  AppendFastPart(tape, {1, 2, 3}, 0);
  // 114 bytes is the loader's length, but the file loads at 0x0801 instead of 0x02BA.
  standard::AppendFile(tape, MakeProgram(0x0801, 114, Program::MakeName("PLAIN")));
  AppendFastPart(tape, {4, 5, 6}, 0);
  standard::AppendFile(tape, Program{0x02BA, other_mode, Program::MakeName("OTHER MODE")});
  AppendFastPart(tape, {7, 8, 9}, 0);
  encode::AppendChiocciolaFile(tape, program, ChiocciolaMode::AddressInLoader);
  const auto files = Harness(encode::CyclesToHostUnits(tape.cycles())).All();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].header.StartAddress, program.load_address);
  EXPECT_EQ(files[0].data, program.data);
  EXPECT_EQ(files[0].reports.front().first, FoundText(program.name));
}

// The four ways binding can fail: no folder, no file, a library without SetSymbols, and a
// SetSymbols that returns no record.
TEST_F(Alder, ReportsASiblingThatCannotBeBoundOncePerSearchAndKeepsNothingLoaded) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"no plugins folder", [] {}, "Plug-in tl_maple.dll not found"},
      {"no sibling file", [] { fs::create_directories("plugins"); },
       "Plug-in tl_maple.dll not found"},
      {"no SetSymbols export", [] { InstallSibling(ProbePath("no_set_symbols")); },
       "Plug-in tl_maple.dll not valid"},
      {"SetSymbols returns no record", [] { InstallSibling(ProbePath("null_record")); },
       "Plug-in tl_maple.dll not valid"},
  };
  const Program program = MakeProgram(0x0801, 10, Program::MakeName("X"));
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Removed before each case, so the previous case's link or folder does not decide this one.
    fs::remove_all("plugins");
    test.prepare();
    PluginHarness harness = Harness(ChiocciolaTape(program, ChiocciolaMode::AddressInLoader));
    // Two searches on one session: the report must repeat on each search, not only on the first.
    for (int search = 0; search < 2; ++search) {
      TapeHeader header;
      // Filling the header with 0xAA shows whether FindHeader writes to it. The checks below look
      // at the first field and the last name byte.
      std::memset(&header, 0xAA, sizeof header);
      harness.session().FindHeader(header);
      EXPECT_EQ(Plain(harness.session().TakeReports()), (Reports{{test.text, 0}}));
      EXPECT_EQ(header.StartAddress, 0xAAAA);
      EXPECT_EQ(header.FileName[15], 0xAA);
      EXPECT_FALSE(SiblingLoaded());
    }
    // Zero pulses across both searches: the binding failure is found before any tape is read.
    EXPECT_EQ(harness.session().pulses_served(), 0u);
  }
}

TEST_F(Alder, ReleasesTheSiblingBeforeReadingAPulseOfItsOwn) {
  InstallSibling(PluginPath("tl_maple"));
  const Program program = MakeProgram(0x0801, 50, Program::MakeName("RELEASE"));
  PulseTrain loader_part;
  standard::AppendFile(
      loader_part, Program{encode::k_chiocciola_loader_start,
                           encode::ChiocciolaLoader(ChiocciolaMode::AddressInLoader,
                                                    program.load_address, program.end_address()),
                           program.name});
  // The sibling reads up to the data repeat's end marker; the trailer is tl_alder's.
  const uint64_t sibling_pulses = loader_part.cycles().size() - standard::k_trailer;

  PluginHarness harness = Harness(ChiocciolaTape(program, ChiocciolaMode::AddressInLoader));
  bool loaded_while_reading_the_loader = false;
  uint64_t loaded_after_the_loader = 0;
  harness.session().set_stop_rule([&](uint64_t served) {
    const bool loaded = SiblingLoaded();
    if (served <= sibling_pulses) loaded_while_reading_the_loader |= loaded;
    if (served > sibling_pulses && loaded) ++loaded_after_the_loader;
    return false;
  });
  const auto file = harness.Next();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->data, program.data);
  EXPECT_TRUE(loaded_while_reading_the_loader);
  EXPECT_EQ(loaded_after_the_loader, 0u);
  EXPECT_FALSE(SiblingLoaded());
}

TEST_F(Alder, UnderAStopReturnsWithoutAFileAndWithinBoundedPulses) {
  InstallSibling(PluginPath("tl_maple"));
  const Program program = MakeProgram(0x0801, 50, Program::MakeName("STOP"));
  const std::vector<int32_t> pulses = ChiocciolaTape(program, ChiocciolaMode::AddressInLoader);
  PulseTrain loader_part;
  // 114 zero bytes at 0x02BA under the program's name match the loader's size, and loader_end
  // counts that file's pulses.
  standard::AppendFile(loader_part, Program{0x02BA, std::vector<uint8_t>(114), program.name});
  const uint64_t loader_end = loader_part.cycles().size();
  // 512 pilot bytes of eight bits each, one pulse per bit, follow the standard part.
  const uint64_t fast_pilot_end = loader_end + uint64_t{512} * 8;

  {
    SCOPED_TRACE("stopped from the start");
    PluginHarness harness = Harness(pulses);
    // The first ask already says stop.
    harness.session().set_stop_rule(ScriptedStops({true}));
    TapeHeader header;
    std::memset(&header, 0xAA, sizeof header);
    EXPECT_FALSE(harness.session().FindHeader(header));
    // The sibling reads nothing; the loader's 94 bytes come from it without pulses.
    EXPECT_EQ(harness.session().pulses_served(), k_pulses_of_a_stopped_sync);
    EXPECT_TRUE(harness.session().reports().empty());
    EXPECT_EQ(header.StartAddress, 0xAAAA);
    EXPECT_FALSE(SiblingLoaded());
  }
  // In the loader's leader, header and data, in the trailer and in the fast pilot.
  for (uint64_t stop : {uint64_t{500}, uint64_t{27136 + 1000}, loader_end - 3000, loader_end - 100,
                        loader_end + 1000, fast_pilot_end - 20}) {
    SCOPED_TRACE(stop);
    PluginHarness harness = Harness(pulses);
    harness.session().set_stop_rule(StopAfterPulses(stop));
    TapeHeader header;
    std::memset(&header, 0xAA, sizeof header);
    EXPECT_FALSE(harness.session().FindHeader(header));
    // Allows up to 16 pulses plus two bytes of eight pulses beyond the stop point; for a stop at
    // 500, at most 532 pulses.
    EXPECT_LE(harness.session().pulses_served(), stop + 16 + std::size_t{2} * 8);
    EXPECT_TRUE(harness.session().reports().empty());
    EXPECT_EQ(header.StartAddress, 0xAAAA);
    EXPECT_FALSE(SiblingLoaded());
  }
}

}  // namespace
}  // namespace nastro::test
