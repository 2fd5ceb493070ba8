// tl_novaload through its real ABI, on streams written here from the loader's layout (not
// through nastro's encoder, which the round-trip suite holds to the same plug-in).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format_registry.h"
#include "novaload_encoder.h"
#include "plugin_harness.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

// $24 and $56 TAP units in host units.
constexpr int32_t k_short = 13;
constexpr int32_t k_long = 31;
constexpr std::size_t k_pilot = 2000;
constexpr std::size_t k_trailer = 2000;

std::vector<int32_t> Tone(std::size_t count) {
  std::vector<int32_t> pulses(count, k_short);
  return pulses;
}

std::vector<int32_t> Bytes(const std::vector<uint8_t>& bytes) {
  return BytePulses(bytes, k_short, k_long, false);
}

// A pilot with long pulses at the given places, the sync pulse and a byte after it.
std::vector<int32_t> LeadIn(std::size_t pilot, uint8_t sync_byte = 0xAA,
                            const std::vector<std::size_t>& long_at = {}) {
  std::vector<int32_t> pulses = Tone(pilot);
  for (const std::size_t at : long_at) pulses[at] = k_long;
  pulses.push_back(k_long);
  return Concat<int32_t>({pulses, Bytes({sync_byte})});
}

uint8_t Sum(const std::vector<uint8_t>& bytes) {
  uint8_t sum = 0;
  for (const uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
  return sum;
}

// A standard file's bytes after $AA: name length, name, load - 256, end, length + 256,
// then each sub-block of up to 256 bytes behind the sum of all bytes before it, and that
// sum once more at the end.
struct StandardStream {
  std::string name;
  uint16_t start = 0x0801;
  std::vector<uint8_t> data;
  std::optional<uint16_t> length_field;  // the true length + 256 by default
  int spoilt_check = -1;                 // this checksum byte (0: the header's) is off by one

  StandardStream(std::string name_, uint16_t start_, std::vector<uint8_t> data_,
                 std::optional<uint16_t> length_field_ = std::nullopt, int spoilt_check_ = -1)
      : name(std::move(name_)),
        start(start_),
        data(std::move(data_)),
        length_field(length_field_),
        spoilt_check(spoilt_check_) {}

  [[nodiscard]] uint16_t end() const { return static_cast<uint16_t>(start + data.size()); }

  [[nodiscard]] std::vector<uint8_t> Encode() const {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(name.size()));
    for (const char letter : name) out.push_back(static_cast<uint8_t>(letter));
    const auto word = [&](uint16_t value) {
      out.push_back(static_cast<uint8_t>(value & 0xFF));
      out.push_back(static_cast<uint8_t>(value >> 8));
    };
    word(static_cast<uint16_t>(start - 256));
    word(end());
    word(length_field.value_or(static_cast<uint16_t>(data.size() + 256)));
    int check = 0;
    const auto checksum = [&] {
      out.push_back(static_cast<uint8_t>(Sum(out) + (check++ == spoilt_check ? 1 : 0)));
    };
    for (std::size_t offset = 0; offset < data.size(); offset += 256) {
      checksum();
      const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
      out.insert(out.end(), first, first + std::min<std::ptrdiff_t>(256, data.end() - first));
    }
    checksum();
    return out;
  }
};

std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return bytes;
}

std::vector<int32_t> StandardTape(const std::vector<uint8_t>& stream, std::size_t pilot = k_pilot,
                                  const std::vector<std::size_t>& long_at = {}) {
  return Concat<int32_t>({LeadIn(pilot, 0xAA, long_at), Bytes(stream), Tone(k_trailer)});
}

std::vector<int32_t> StandardTape(const StandardStream& stream) {
  return StandardTape(stream.Encode());
}

// A Novaload Special chain: $AA $55, then page number, 256 bytes and their checksum per
// page; `spoilt` pages carry a wrong checksum.
std::vector<int32_t> SpecialTape(const std::vector<uint8_t>& pages,
                                 const std::vector<uint8_t>& spoilt = {},
                                 const std::vector<int32_t>& trailer = Tone(k_trailer)) {
  std::vector<uint8_t> out{0x55};
  for (const uint8_t page : pages) {
    const std::vector<uint8_t> bytes = Pattern(256, page);
    out.push_back(page);
    out.insert(out.end(), bytes.begin(), bytes.end());
    const bool spoil = std::find(spoilt.begin(), spoilt.end(), page) != spoilt.end();
    out.push_back(static_cast<uint8_t>(page + Sum(bytes) + (spoil ? 1 : 0)));
  }
  return Concat<int32_t>({LeadIn(k_pilot), Bytes(out), trailer});
}

std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_novaload"), pulses).All();
}

std::string Padded(std::string name) {
  name.resize(16, ' ');
  return name;
}

struct StandardCase {
  const char* label;
  StandardStream stream;
  std::size_t pilot = k_pilot;
  std::vector<std::size_t> long_at = {};
  const char* verdict = "Successful";
  std::optional<std::size_t> misread_byte = std::nullopt;  // of the stream after $AA
};

TEST(Novaload, ReadsStandardFilesAsTheLoaderDoes) {
  const std::vector<StandardCase> cases = {
      {"one byte", {"A", 0x1000, {0x42}}},
      {"two sub-blocks, 16-letter name", {"ABCDEFGHIJKLMNOP", 0x0801, Pattern(257, 1)}},
      {"whole pages", {"PAGES", 0xC000, Pattern(512, 2)}},
      {"no name", {"", 0x2000, Pattern(300, 3)}},
      {"a name longer than the 16 kept", {"TWENTY LETTERS LONG!", 0x2000, Pattern(10, 4)}},
      {"runs past $FFFF", {"WRAP", 0xFFF0, Pattern(32, 5)}},
      {"length field that the addresses overrule",
       {"SIZE", 0x3000, Pattern(600, 6), uint16_t{0x1234}}},
      {"short pilot", {"SHORT", 0x0801, Pattern(40, 7)}, 300},
      {"long pilot", {"LONG", 0x0801, Pattern(40, 8)}, 12000},
      {"lone long pulses in the pilot",
       {"CRACKLE", 0x0801, Pattern(40, 9)},
       k_pilot,
       {100, 700, 1990}},
      {"wrong final checkbyte",
       {"FINAL", 0x0801, Pattern(600, 10), std::nullopt, 3},
       k_pilot,
       {},
       "Checksum error!"},
      {"wrong running sum",
       {"RUNNING", 0x0801, Pattern(600, 11), std::nullopt, 2},
       k_pilot,
       {},
       "Checksum error!"},
      {"wrong header sum",
       {"HEADER", 0x0801, Pattern(600, 12), std::nullopt, 0},
       k_pilot,
       {},
       "Checksum error!"},
      {"a letter of the name misread",
       {"MISREAD", 0x0801, Pattern(600, 13)},
       k_pilot,
       {},
       "Checksum error!",
       3},
  };
  for (const StandardCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> stream = c.stream.Encode();
    std::string name = c.stream.name.substr(0, 16);
    if (c.misread_byte) {
      stream[*c.misread_byte] ^= 0x01;
      name[*c.misread_byte - 1] = static_cast<char>(name[*c.misread_byte - 1] ^ 0x01);
    }
    const auto files = Decode(StandardTape(stream, c.pilot, c.long_at));
    ASSERT_EQ(files.size(), 1u);
    const DecodedFile& file = files[0];
    EXPECT_EQ(file.name(), Padded(name));
    EXPECT_EQ(file.header.StartAddress, c.stream.start);
    EXPECT_EQ(file.header.EndAddress, c.stream.end());
    EXPECT_EQ(file.data, c.stream.data);
    ASSERT_GE(file.reports.size(), 4u);
    EXPECT_EQ(file.reports[1],
              (std::pair<std::string, uint16_t>{"Start address:", c.stream.start}));
    EXPECT_EQ(file.reports[2], (std::pair<std::string, uint16_t>{"End address:", c.stream.end()}));
    EXPECT_EQ(file.reports.back().first, c.verdict);
  }
}

struct PageRun {
  uint16_t start;
  uint16_t end;
  const char* verdict = "Successful";
};

struct SpecialCase {
  const char* label;
  std::vector<int32_t> tape;
  std::vector<PageRun> runs;
};

TEST(Novaload, GivesAFilePerContiguousRunOfSpecialPages) {
  const std::vector<uint8_t> pages = {0x08, 0x09, 0x0A, 0x40, 0x41, 0x08, 0xFF};
  const std::vector<PageRun> runs = {
      {0x0800, 0x0B00}, {0x4000, 0x4200}, {0x0800, 0x0900}, {0xFF00, 0x0000}};
  const std::vector<SpecialCase> cases = {
      {"clean", SpecialTape(pages), runs},
      // Stray pulses at the start of the trailing tone read as a page number of 0s.
      {"stray pulses in the trailer",
       SpecialTape(pages, {}, Concat<int32_t>({{k_long, k_short, k_long}, Tone(3 * k_trailer)})),
       runs},
      {"a spoilt page spoils its run alone",
       SpecialTape(pages, {0x41}),
       {runs[0], {0x4000, 0x4200, "Checksum error!"}, runs[2], runs[3]}},
      // Most tapes hold both kinds: a chain between two standard files.
      {"between standard files",
       Concat<int32_t>({StandardTape({"BOOT", 0x0801, Pattern(20, 1)}), SpecialTape({0x10, 0x11}),
                        StandardTape({"NEXT", 0x0801, Pattern(20, 2)})}),
       {{0x0801, 0x0815}, {0x1000, 0x1200}, {0x0801, 0x0815}}},
  };
  for (const SpecialCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto files = Decode(c.tape);
    ASSERT_EQ(files.size(), c.runs.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(files[i].header.StartAddress, c.runs[i].start);
      EXPECT_EQ(files[i].header.EndAddress, c.runs[i].end);
      EXPECT_EQ(files[i].reports.back().first, c.runs[i].verdict);
    }
  }
  // Each page's bytes in place, the name all spaces.
  const auto files = Decode(SpecialTape(pages));
  ASSERT_EQ(files.size(), runs.size());
  EXPECT_EQ(files[0].name(), Padded(""));
  EXPECT_EQ(files[0].data, Concat<uint8_t>({Pattern(256, 8), Pattern(256, 9), Pattern(256, 10)}));
}

// Ocean/Imagine's loaders lead in the same way (a pilot, one long pulse, $AA on types 2
// and 3), then load 258-byte records of a flag, a page number and 256 bytes, with no
// checksum: none of that is a Novaload file.
std::vector<int32_t> OceanTape(bool with_aa, uint8_t flag, uint8_t end_mark,
                               const std::vector<uint8_t>& first_bytes = {}) {
  std::vector<uint8_t> out;
  if (with_aa) out.push_back(0xAA);
  for (uint8_t page = 0x10; page < 0x14; ++page) {
    std::vector<uint8_t> bytes = Pattern(256, page);
    if (page == 0x10) std::copy(first_bytes.begin(), first_bytes.end(), bytes.begin());
    out.push_back(flag);
    out.push_back(page);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  for (int i = 0; i < 200; ++i) out.push_back(end_mark);
  std::vector<int32_t> pulses = Tone(4000);
  pulses.push_back(k_long);
  return Concat<int32_t>({pulses, Bytes(out), Tone(k_trailer)});
}

TEST(Novaload, ClaimsNoOceanImagineTape) {
  // Read as a standard header, the flag is a name length, the page and five bytes are the
  // addresses and the length; the sixth byte then stands where the header's checksum would.
  const std::vector<uint8_t> addresses = {0x99, 0x77, 0x55, 0x33, 0x11};
  std::vector<uint8_t> by_chance = addresses;
  by_chance.push_back(Sum(Concat<uint8_t>({{0x00, 0x10}, addresses})));
  const std::vector<std::pair<const char*, std::vector<int32_t>>> cases = {
      {"type 1", OceanTape(false, 0, 0)},
      {"type 2", OceanTape(true, 0, 0)},
      {"type 2, memory flag set", OceanTape(true, 1, 0)},
      {"type 3", OceanTape(true, 0, 2)},
      {"a header checksum that holds by chance", OceanTape(true, 0, 0, by_chance)},
  };
  for (const auto& [label, tape] : cases) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(Decode(tape).empty());
  }
}

std::vector<int32_t> AtSpeed(const std::vector<int32_t>& pulses, double speed) {
  std::vector<int32_t> played;
  played.reserve(pulses.size());
  for (const int32_t pulse : pulses) {
    played.push_back(static_cast<int32_t>(std::lround(static_cast<double>(pulse) / speed)));
  }
  return played;
}

// Every other format's tape, as a deck a little slow or fast plays it. (The example tape,
// which holds every format, is read with every plug-in by the extraction tests.)
TEST(Novaload, FindsNoFileOnAnotherFormatsTape) {
  std::vector<encode::Program> programs;
  for (const std::size_t size : {std::size_t{1}, std::size_t{300}, std::size_t{4000}}) {
    programs.push_back(
        {0x0801, Pattern(size, static_cast<uint8_t>(size)), encode::Program::MakeName("OTHER")});
  }
  // Long runs of $00 are where a stream looks most like a pilot.
  programs.push_back({0x0801, std::vector<uint8_t>(3000, 0), encode::Program::MakeName("ZEROS")});
  for (const FormatInfo& format : k_formats) {
    if (format.name == "novaload") continue;
    const std::vector<int32_t> pulses = encode::EncodeTapeAsHostUnits(format.name, programs);
    for (const double speed : {0.8, 0.9, 1.0, 1.1, 1.25}) {
      SCOPED_TRACE(std::string(format.name) + " at " + std::to_string(speed));
      EXPECT_TRUE(Decode(AtSpeed(pulses, speed)).empty());
    }
  }
}

TEST(Novaload, ReadsNoPulseAfterTheHostSaysStop) {
  const StandardStream standard{"STOP", 0x0801, Pattern(700, 1)};
  const std::vector<int32_t> tape = Concat<int32_t>(
      {StandardTape(standard), SpecialTape({0x20, 0x21, 0x30}), StandardTape(standard)});
  {
    PluginHarness harness(PluginPath("tl_novaload"), tape);
    harness.session().set_stop_rule(ScriptedStops({true}));
    TapeHeader header{};
    EXPECT_FALSE(harness.session().FindHeader(header));
    EXPECT_EQ(harness.session().pulses_served(), stop_bounds::k_novaload);
  }
  constexpr std::size_t k_byte = 8;  // pulses
  const std::size_t data_begins = k_pilot + 1 + k_byte * (1 + 1 + 4 + 6 + 1);
  const std::size_t confirmed = data_begins + k_byte * (256 + 1);
  const std::size_t in_second_block = confirmed + k_byte * 100 + 3;
  // In the pilot, the header, each sub-block, a chain's first page and its second run, and
  // the last file.
  for (const std::size_t stop :
       {std::size_t{500}, data_begins - 20, data_begins + 100, in_second_block, tape.size() / 2,
        tape.size() / 2 + k_byte * 300, tape.size() - 3000}) {
    SCOPED_TRACE(stop);
    PluginHarness harness(PluginPath("tl_novaload"), tape);
    std::optional<uint64_t> first_stop;
    harness.session().set_stop_rule([&](uint64_t served) {
      if (served < stop) return false;
      if (!first_stop) first_stop = served;
      return true;
    });
    const std::vector<DecodedFile> files = harness.All();
    ASSERT_TRUE(first_stop.has_value());
    EXPECT_LE(harness.session().pulses_served() - *first_stop, stop_bounds::k_novaload);
    // A file reported before the stop is cut there: the bytes read, and no verdict.
    if (stop == in_second_block) {
      ASSERT_EQ(files.size(), 1u);
      const std::vector<uint8_t> before_stop(standard.data.begin(), standard.data.begin() + 356);
      EXPECT_TRUE(std::equal(before_stop.begin(), before_stop.end(), files[0].data.begin()));
      EXPECT_EQ(files[0].reports.back(),
                (std::pair<std::string, uint16_t>{"Data block cut short at:", 0x0801 + 356}));
    }
  }
}

}  // namespace
}  // namespace nastro::test
