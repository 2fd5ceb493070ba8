// Every fact nastro knows about a tape format, in one table.
//
// The command, the extraction core, the encoder, the example tape, the tests, the fuzzers,
// the benchmarks and the plug-ins themselves (at compile time) all read a format from here.
// Adding a format means one row below (and its encoder's declaration) and the format's own
// folder, plugins/tl_<name>/ (see README.md, "Adding a format").
//
// Standard library only: the plug-ins include it, and it depends on nothing else in nastro.
//
// A plug-in found on disk that has no row still works: its format name is its file name
// without "tl_", and the host knows no threshold or speed for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "program.h"
#include "pulse_train.h"

namespace nastro {

// How many pulses a plug-in's FindHeader may still read once the host answers "stop" for
// good, counted from the first question of that run of answers. Each bound adds up the
// steps the plug-in still runs after a stop, in the worst case.
namespace stop_bounds {
inline constexpr uint64_t k_pulses_per_byte = 8;
// A bit hunt that has just been told to stop: at most the one bit it shifts in before it
// asks (a call that starts under a stop reads it before its first question).
inline constexpr uint64_t k_hunt_bit = 1;
// After a stop, a countdown sync from N still compares the register with N, N-1, ... and
// reads one byte per comparison.
constexpr uint64_t CountdownStep(uint64_t from) {
  return from * k_pulses_per_byte;
}
constexpr uint64_t Bytes(uint64_t count) {
  return count * k_pulses_per_byte;
}
// Com 64: the rest of the header sync, the 192 header bytes whatever they hold, then the
// data block's sync, which hunts one bit and runs its countdown step.
inline constexpr uint64_t k_birch =
    k_hunt_bit + CountdownStep(9) + Bytes(192) + k_hunt_bit + CountdownStep(9);
// Poke: the rest of the sync, then six header bytes (two addresses, the entry point).
inline constexpr uint64_t k_larch = k_hunt_bit + CountdownStep(9) + Bytes(6);
// I Magnifici Sette: the marker sync still reads the byte after the pilot and the second
// marker byte, then the four address bytes.
inline constexpr uint64_t k_cedar = k_hunt_bit + Bytes(2) + Bytes(4);
// Commodore standard: tl_maple asks about a stop before every run of 16 pulses and reads
// nothing once it has heard one. Its ReadByte serves the file from what FindHeader
// buffered and reads no pulses.
inline constexpr uint64_t k_maple_pulses_per_question = 16;
inline constexpr uint64_t k_maple = k_maple_pulses_per_question;
inline constexpr uint64_t k_maple_read_byte = 0;
// Caricamento chiocciola: the sibling's search, the 94 loader bytes read through it
// whatever the search found, then its own countdown sync from 16.
inline constexpr uint64_t k_alder_loader_reads = 94;
inline constexpr uint64_t k_alder =
    k_maple + k_alder_loader_reads * k_maple_read_byte + k_hunt_bit + CountdownStep(16);
// Without its sibling tl_alder reports and returns before reading any pulse.
inline constexpr uint64_t k_alder_alone = 0;
// US Gold: every stop answer ends the search at once (the header is read without a
// question, but only after a sync for which none was asked); a search begun under a stop
// reads its first hunt bit.
inline constexpr uint64_t k_usgold = k_hunt_bit;
// Microload: the same; its countdown sync asks no question until it has failed.
inline constexpr uint64_t k_microload = k_hunt_bit;
// Cyberload: its pilot hunt asks after every pulse, also before it locks on a pilot, and
// a chain of blocks asks before it hunts for the next link.
inline constexpr uint64_t k_cyberload = k_hunt_bit;
// Burner: tl_maple's search for a boot, into which the stop is passed on, then at most the
// one byte of a block being read when the stop came.
inline constexpr uint64_t k_burner = k_maple + Bytes(1);

// Novaload: the hunt asks after every bit and the readers after every byte, and a search
// that carries a chain of pages asks before it reads on; after a stop none reads further.
// Only a search begun under a stop reads its first bit before it asks.
inline constexpr uint64_t k_novaload = k_hunt_bit;
// Ocean/Imagine and Wildload read a whole run of blocks inside FindHeader through
// plugindef's PacedReader, which asks about a stop before every run of 16 pulses and reads
// nothing once it has heard one; ReadByte serves the run and reads no pulses.
inline constexpr uint64_t k_paced_pulses_per_question = 16;
inline constexpr uint64_t k_ocean = k_paced_pulses_per_question;
inline constexpr uint64_t k_wildload = k_paced_pulses_per_question;
// Bleepload: a hunt asks after every bit that did not complete a sync and returns at once;
// a block whose head was read before the stop is dropped unread.
inline constexpr uint64_t k_bleepload = k_hunt_bit;
// Visiload: its sibling tl_maple searches for the boot under the same stop question; its
// own hunts ask after every bit and its data reader after every byte, and return at once.
inline constexpr uint64_t k_visiload = k_maple;
// The Freeload family: tl_freeload asks about a stop before every byte's worth of pulses
// and reads nothing once it has heard one. Its ReadByte serves the block FindHeader read.
inline constexpr uint64_t k_freeload = 0;

static_assert(k_birch == 1682);
static_assert(k_larch == 121);
static_assert(k_cedar == 49);
}  // namespace stop_bounds

// Each format's encoder, in its folder beside its plug-in: appends one file, pilot to
// trailer, to a tape.
namespace encode {
void AppendCom64File(PulseTrain& tape, const Program& program);
void AppendMagnificiFile(PulseTrain& tape, const Program& program);
void AppendPokeFile(PulseTrain& tape, const Program& program);
void AppendChiocciolaFile(PulseTrain& tape, const Program& program);
void AppendStandardFile(PulseTrain& tape, const Program& program);
void AppendBurnerFile(PulseTrain& tape, const Program& program);
void AppendNovaloadFile(PulseTrain& tape, const Program& program);
void AppendOceanFile(PulseTrain& tape, const Program& program);
void AppendWildloadFile(PulseTrain& tape, const Program& program);
void AppendUsGoldFile(PulseTrain& tape, const Program& program);
void AppendMicroloadFile(PulseTrain& tape, const Program& program);
void AppendBleeploadFile(PulseTrain& tape, const Program& program);
void AppendVisiloadFile(PulseTrain& tape, const Program& program);
void AppendCyberloadFile(PulseTrain& tape, const Program& program);
void AppendFreeloadFile(PulseTrain& tape, const Program& program);
}  // namespace encode

using AppendFileFunction = void (*)(encode::PulseTrain&, const encode::Program&);

struct FormatInfo {
  std::string_view name;     // --format NAME
  std::string_view plugin;   // library file name without ".so"
  std::string_view caption;  // the plug-in's Caption
  // The pulse length, in host units, that splits the format's short pulses from its long
  // ones. The ABI does not carry it, so the host keeps it for histograms and speed.
  double threshold;
  // The threshold that a whole tape's two main pulse clusters should straddle for this
  // plug-in, for the one factor `nastro info` suggests. It is the format's own threshold,
  // except where another format's leader dominates the tape: a chiocciola tape begins with
  // a standard loader, whose S and M pulses outnumber the fast part's. (Extraction
  // measures each stretch of tape on its own: see core/speed_calibration.h.)
  double speed_threshold;
  // The pulse lengths nastro writes, in PAL cycles: a 0 and a 1 (for the standard format,
  // its short and medium pulses; `long_cycles` is its third, 0 elsewhere).
  encode::BitCoding bits;
  uint32_t long_cycles;
  uint64_t stop_bound;  // see stop_bounds
  bool carries_name;    // the tape holds a file name
  // A file may run past $FFFF into $0000: every plug-in counts a file's bytes as
  // (end - start) in 16 bits, as a loader that counts the same way does. The ROM's loader
  // stops once its pointer reaches the end address compared as an unsigned number, so a
  // standard tape holds only files that end at $FFFF or below.
  bool end_may_wrap;
  bool checksummed;  // files are verified; without a checksum they are "unverified"
  // Leaders (long runs of one pulse length, a lone other pulse allowed, as the pulse store
  // finds them) that a file of this format has passed by the time its plug-in reports it
  // found: counting back over them finds where the file begins. A Com 64 file has passed
  // its header's pilot, the header's padding of 0x20 bytes (which looks like a pilot) and
  // its data block's pilot. A chiocciola file is its fast part; the standard loader before
  // it is a file of its own.
  int leaders_before_found;
  AppendFileFunction append;  // writes one file, pilot to trailer
  // The format of the loader each file comes after, which the plug-in reads through a
  // sibling from the same pulses (so a speed that suits the plug-in suits the loader's
  // stretch of tape too); empty where files stand alone.
  std::string_view loader_format = {};
  // Each byte carries a check of its own besides the block's checksum (the standard
  // format's pulse pairs and parity bit), so a pulse misread shows as a damaged byte, not
  // as a wrong one that only the checksum could catch.
  bool checks_each_byte = false;
  // What `nastro make` tells the user about a tape it wrote in this format, if anything.
  std::string_view make_note = {};
  // The loader fills whole 256-byte pages: a program comes back from the start of its
  // first page to the end of its last (encode::Program::WholePages).
  bool whole_pages = false;
  // The format loads whole blocks: a program shorter than this many bytes comes back
  // padded with zero bytes up to it (0: any length comes back as it was).
  std::size_t padded_below = 0;
  // The plug-in learns where short pulses end from each block's own pilot, instead of
  // splitting at `threshold`, which then only serves histograms and speed.
  bool learns_threshold = false;
};

// Pulse lengths in PAL cycles, modelled on real tapes of each family. Each lands clearly on
// its side of the plug-in's threshold in host units.
namespace pulse_lengths {
using encode::BitOrder;
inline constexpr encode::BitCoding k_com64{392, 600, BitOrder::MostSignificantFirst};
inline constexpr encode::BitCoding k_magnifici{232, 528, BitOrder::LeastSignificantFirst};
inline constexpr encode::BitCoding k_poke{216, 312, BitOrder::MostSignificantFirst};
inline constexpr encode::BitCoding k_chiocciola{216, 312, BitOrder::MostSignificantFirst};
// The ROM's short and medium pulses; its long one marks bytes and block ends.
inline constexpr encode::BitCoding k_standard{384, 528, BitOrder::LeastSignificantFirst};
inline constexpr uint32_t k_standard_long = 688;
// $24 and $56 TAP units.
inline constexpr encode::BitCoding k_novaload{288, 688, BitOrder::LeastSignificantFirst};
// Ocean/Imagine: $24 and $56 TAP units.
inline constexpr encode::BitCoding k_ocean{288, 688, BitOrder::LeastSignificantFirst};
// Wildload: $30 and $47 TAP units.
inline constexpr encode::BitCoding k_wildload{384, 568, BitOrder::LeastSignificantFirst};
// TAP units 0x24 and 0x42, as mastered; the loader splits them at 360 cycles.
inline constexpr encode::BitCoding k_usgold{288, 528, BitOrder::MostSignificantFirst};
// TAP units 0x1C and 0x36; the loader splits them at 333 cycles.
inline constexpr encode::BitCoding k_microload{224, 432, BitOrder::LeastSignificantFirst};
// Bleepload's $30 and $5A TAP units.
inline constexpr encode::BitCoding k_bleepload{384, 720, BitOrder::MostSignificantFirst};
// Visiload T2 ($25 and $4B TAP units), the speed of a chain with no boot to say otherwise;
// the plug-in takes each chain's threshold from its pilot, at any of the seven speeds.
inline constexpr encode::BitCoding k_visiload{296, 600, BitOrder::MostSignificantFirst};
// Cyberload's common pulse set: TAP bytes 0x30 and 0x5A.
inline constexpr encode::BitCoding k_cyberload{384, 720, BitOrder::MostSignificantFirst};
// Freeload's 0x24 and 0x42 TAP units; Hitload and the Ocean New tapes differ, and the
// plug-in reads their timing from each block's pilot.
inline constexpr encode::BitCoding k_freeload{288, 528, BitOrder::MostSignificantFirst};
// TAP $22 and $42.
inline constexpr encode::BitCoding k_burner{272, 528, BitOrder::MostSignificantFirst};
}  // namespace pulse_lengths

inline constexpr std::array<FormatInfo, 15> k_formats{{
    {"com64", "tl_birch", "Com 64", 22, 22, pulse_lengths::k_com64, 0, stop_bounds::k_birch, true,
     true, true, 3, &encode::AppendCom64File},
    {"magnifici", "tl_cedar", "I Magnifici Sette", 16, 16, pulse_lengths::k_magnifici, 0,
     stop_bounds::k_cedar, false, true, true, 1, &encode::AppendMagnificiFile},
    {"poke", "tl_larch", "Poke", 12, 12, pulse_lengths::k_poke, 0, stop_bounds::k_larch, false,
     true, false, 1, &encode::AppendPokeFile},
    {"chiocciola", "tl_alder", "Caricamento chiocciola", 12, 20.4, pulse_lengths::k_chiocciola, 0,
     stop_bounds::k_alder, true, true, false, 1, &encode::AppendChiocciolaFile, "standard", false,
     "the loader on this chiocciola tape only carries the addresses; it is not a working C64 "
     "program, so only nastro can decode the tape"},
    // Standard tapes have three pulse classes; the threshold is the short/medium boundary.
    {"standard",
     "tl_maple",
     "Commodore standard",
     20.4,
     20.4,
     pulse_lengths::k_standard,
     pulse_lengths::k_standard_long,
     stop_bounds::k_maple,
     true,
     false,
     true,
     2,
     &encode::AppendStandardFile,
     {},
     true},
    // The loader's split: $3D TAP units.
    {"novaload", "tl_novaload", "Novaload", 21.8, 21.8, pulse_lengths::k_novaload, 0,
     stop_bounds::k_novaload, true, true, true, 1, &encode::AppendNovaloadFile},
    {"ocean",
     "tl_ocean",
     "Ocean/Imagine",
     21,
     21,
     pulse_lengths::k_ocean,
     0,
     stop_bounds::k_ocean,
     false,
     false,
     false,
     1,
     &encode::AppendOceanFile,
     {},
     false,
     "Ocean/Imagine tapes hold whole pages: each program comes back from the start of its "
     "first page to the end of its last, the rest filled with zeros",
     true},
    {"wildload", "tl_wildload", "Wildload", 21, 21, pulse_lengths::k_wildload, 0,
     stop_bounds::k_wildload, false, false, true, 1, &encode::AppendWildloadFile},
    {"usgold", "tl_usgold", "US Gold", 16, 16, pulse_lengths::k_usgold, 0, stop_bounds::k_usgold,
     true, true, true, 1, &encode::AppendUsGoldFile},
    {"microload", "tl_microload", "Microload", 15, 15, pulse_lengths::k_microload, 0,
     stop_bounds::k_microload, false, false, true, 1, &encode::AppendMicroloadFile},
    // Block 0 holds 64 bytes and every other block 256: 320 bytes is the shortest program
    // the blocks can carry exactly, the last page loaded over the one before.
    {"bleepload",
     "tl_bleepload",
     "Bleepload",
     24.7,
     24.7,
     pulse_lengths::k_bleepload,
     0,
     stop_bounds::k_bleepload,
     false,
     true,
     true,
     1,
     &encode::AppendBleeploadFile,
     {},
     false,
     {},
     false,
     320},
    // No checksum; the boot file before a chain is a standard file of its own, read
    // through the sibling for the chain's settings.
    {"visiload", "tl_visiload", "Visiload", 21.8, 21.8, pulse_lengths::k_visiload, 0,
     stop_bounds::k_visiload, false, true, false, 1, &encode::AppendVisiloadFile, "standard"},
    // The plug-in learns each block's threshold from its pilot; this one, between the
    // common pulse set's two lengths, serves histograms and speed.
    {"cyberload",
     "tl_cyberload",
     "Cyberload",
     24.7,
     24.7,
     pulse_lengths::k_cyberload,
     0,
     stop_bounds::k_cyberload,
     false,
     true,
     true,
     1,
     &encode::AppendCyberloadFile,
     {},
     false,
     "this tape holds Cyberload's F3 data blocks alone, without the boot and the loaders a "
     "C64 needs to read them, so only nastro can decode it",
     false,
     0,
     true},
    // The loader's own threshold, 360 cycles; the plug-in sets its own from each pilot.
    {"freeload", "tl_freeload", "Freeload", 16.1, 16.1, pulse_lengths::k_freeload, 0,
     stop_bounds::k_freeload, false, true, true, 1, &encode::AppendFreeloadFile},
    // Burner's pilot is a byte of its own, too short a run to be a leader; its files are
    // placed by the lead-in the plug-in reports. Its settings come from a standard boot,
    // whose leader dominates a tape as a chiocciola tape's loader does.
    {"burner", "tl_burner", "Burner", 17, 20.4, pulse_lengths::k_burner, 0, stop_bounds::k_burner,
     false, true, false, 1, &encode::AppendBurnerFile, "standard"},
}};

// A program as a tape of the format gives it back.
inline encode::Program AsLoaded(const FormatInfo& format, const encode::Program& program) {
  encode::Program loaded = format.whole_pages ? program.WholePages() : program;
  if (loaded.data.size() < format.padded_below) loaded.data.resize(format.padded_below, 0x00);
  return loaded;
}

constexpr const FormatInfo* FindFormatByName(std::string_view name) {
  for (const FormatInfo& format : k_formats) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

// The row of a format nastro ships, for the constants of its plug-in and encoder. A name
// with no row does not compile: the index runs past the table.
consteval const FormatInfo& KnownFormat(std::string_view name) {
  std::size_t index = 0;
  while (index < k_formats.size() && k_formats[index].name != name) ++index;
  return k_formats[index];
}

// What a plug-in reads of its row, at compile time. It holds no function pointer, so a
// plug-in that keeps it (an unoptimised build does) links nothing of nastro's.
struct DecoderFacts {
  std::string_view caption;
  double threshold;
  encode::BitOrder order;
};
consteval DecoderFacts DecoderFactsOf(std::string_view name) {
  const FormatInfo& format = KnownFormat(name);
  return {format.caption, format.threshold, format.bits.order};
}

constexpr const FormatInfo* FindFormatByPlugin(std::string_view plugin) {
  for (const FormatInfo& format : k_formats) {
    if (format.plugin == plugin) return &format;
  }
  return nullptr;
}

}  // namespace nastro
