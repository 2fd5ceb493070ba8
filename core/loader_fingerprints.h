// The traces each commercial loader leaves in the standard-format files before it: one row
// per trace, data only. IdentifyLoader (tape_loader.h) reads the table in order and stops
// at the first row that matches, so a row that could also match another loader's boot
// comes after that loader's rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nastro::core {

enum class TraceSource : uint8_t {
  ProgramBytes,  // the boot file's data block
  HeaderBlock,   // its 192-byte header block, from the type byte on
};

inline constexpr int k_anywhere = -1;

// Bytes as hex pairs, "??" for any byte, at a fixed offset or anywhere.
struct BytePattern {
  std::string_view hex;
  int offset = k_anywhere;
};

struct LoaderFingerprint {
  std::string_view loader;  // the name shown
  std::string_view format;  // the --format that would read it, "" where none is planned
  TraceSource source = TraceSource::ProgramBytes;
  uint8_t key = 0;                        // every byte is XOR-ed with this before matching
  std::size_t size = 0;                   // the bytes there must be, 0 for any number
  std::array<BytePattern, 2> patterns{};  // every non-empty one must match
};

namespace traces {
// Visiload's bit reader: LDA $DD0D / LSR / BIT $DC0D / ROL or ROR $FC / RTS / LDX #bits.
inline constexpr std::string_view k_visiload_bit_reader = "AD 0D DD 4A 2C 0D DC ?? FC 60 A2";
// Visiload's boot is the one standard-format program of exactly this many bytes.
inline constexpr std::size_t k_visiload_boot_size = 0x121;
// Burner's loader sits in the header block enciphered with this value; its bit reader's
// ROL ($26) or ROR ($66) stands at $83 (at $82 or $84 in the Mastertronic variant).
inline constexpr uint8_t k_burner_key = 0x59;
}  // namespace traces

inline constexpr auto k_loader_fingerprints = std::to_array<LoaderFingerprint>({
    // "CYBER" in screen codes.
    {"Cyberload", "", TraceSource::ProgramBytes, 0, 0, {{{"03 19 02 05 12"}}}},
    // "NOVA" in screen codes, or as text.
    {"Novaload", "novaload", TraceSource::ProgramBytes, 0, 0, {{{"0E 0F 16 01"}}}},
    {"Novaload", "novaload", TraceSource::ProgramBytes, 0, 0, {{{"4E 4F 56 41"}}}},
    // "GO AWAY" as text, or in screen codes.
    {"Ocean/Imagine", "ocean", TraceSource::ProgramBytes, 0, 0, {{{"47 4F 20 41 57 41 59"}}}},
    {"Ocean/Imagine", "ocean", TraceSource::ProgramBytes, 0, 0, {{{"07 0F 20 01 17 01 19"}}}},
    {"Burner", "burner", TraceSource::HeaderBlock, traces::k_burner_key, 0, {{{"26", 0x83}}}},
    {"Burner", "burner", TraceSource::HeaderBlock, traces::k_burner_key, 0, {{{"66", 0x83}}}},
    {"Burner (Mastertronic variant)",
     "burner",
     TraceSource::HeaderBlock,
     traces::k_burner_key,
     0,
     {{{"26", 0x82}}}},
    {"Burner (Mastertronic variant)",
     "burner",
     TraceSource::HeaderBlock,
     traces::k_burner_key,
     0,
     {{{"66", 0x82}}}},
    {"Burner (Mastertronic variant)",
     "burner",
     TraceSource::HeaderBlock,
     traces::k_burner_key,
     0,
     {{{"26", 0x84}}}},
    {"Burner (Mastertronic variant)",
     "burner",
     TraceSource::HeaderBlock,
     traces::k_burner_key,
     0,
     {{{"66", 0x84}}}},
    // Visiload's seven speeds, by the threshold its boot sets in the CIA-2 timer A
    // (LDA #lo / STA $DD04 / LDA #hi / STA $DD05: $1B6 for T1 ... $222 for T7), then a boot
    // whose threshold is none of them.
    {"Visiload T1",
     "visiload",
     TraceSource::ProgramBytes,
     0,
     traces::k_visiload_boot_size,
     {{{traces::k_visiload_bit_reader}, {"A9 B6 8D 04 DD A9 01 8D 05 DD"}}}},
    {"Visiload T2",
     "visiload",
     TraceSource::ProgramBytes,
     0,
     traces::k_visiload_boot_size,
     {{{traces::k_visiload_bit_reader}, {"A9 E6 8D 04 DD A9 01 8D 05 DD"}}}},
    {"Visiload T3",
     "visiload",
     TraceSource::ProgramBytes,
     0,
     traces::k_visiload_boot_size,
     {{{traces::k_visiload_bit_reader}, {"A9 F8 8D 04 DD A9 01 8D 05 DD"}}}},
    {"Visiload T4",
     "visiload",
     TraceSource::ProgramBytes,
     0,
     traces::k_visiload_boot_size,
     {{{traces::k_visiload_bit_reader}, {"A9 43 8D 04 DD A9 02 8D 05 DD"}}}},
    {"Visiload T5",
     "visiload",
     TraceSource::ProgramBytes,
     0,
     traces::k_visiload_boot_size,
     {{{traces::k_visiload_bit_reader}, {"A9 91 8D 04 DD A9 02 8D 05 DD"}}}},
    {"Visiload T6",
     "visiload",
     TraceSource::ProgramBytes,
     0,
     traces::k_visiload_boot_size,
     {{{traces::k_visiload_bit_reader}, {"A9 59 8D 04 DD A9 01 8D 05 DD"}}}},
    {"Visiload T7",
     "visiload",
     TraceSource::ProgramBytes,
     0,
     traces::k_visiload_boot_size,
     {{{traces::k_visiload_bit_reader}, {"A9 22 8D 04 DD A9 02 8D 05 DD"}}}},
    {"Visiload",
     "visiload",
     TraceSource::ProgramBytes,
     0,
     traces::k_visiload_boot_size,
     {{{traces::k_visiload_bit_reader}}}},
});

}  // namespace nastro::core
