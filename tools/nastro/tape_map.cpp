/*
 * Maps found files onto the tape's timeline and computes CRC-32 checksums. MapTape clips each
 * file's span to the tape and sorts the spans by start. It then sweeps them once, keeping how far
 * coverage reaches, so overlaps count once and the holes between become undecoded spans. All CRC
 * functions share one table built at compile time. Crc32 continues from a previous result, which
 * PrgCrc32 and FileCrc32 rely on to hash in pieces.
 */
#include "tape_map.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace nastro::cli {
namespace {

constexpr uint32_t k_crc32_polynomial = 0xEDB88320U;

// Each entry is the byte's remainder after eight shift-and-xor steps with the reflected
// polynomial, so Crc32 handles a whole byte with one lookup.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit)
      value = (value >> 1) ^ ((value & 1U) ? k_crc32_polynomial : 0);
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> k_crc_table = MakeCrcTable();

}  // namespace

TimeSpan FileSpan(const FoundFile& file) {
  return {file.position_seconds, std::max(file.position_seconds, file.end_seconds)};
}

TapeMap MapTape(std::span<const FoundFile> files, double duration, double min_undecoded) {
  TapeMap map;
  map.duration = std::max(duration, 0.0);
  std::vector<TimeSpan> spans;
  for (const FoundFile& file : files) {
    TimeSpan span = FileSpan(file);
    span.begin = std::clamp(span.begin, 0.0, map.duration);
    // Clamping the end to at least the begin keeps spans non-negative; a file placed past the
    // tape's end becomes an empty span at the end.
    span.end = std::clamp(span.end, span.begin, map.duration);
    spans.push_back(span);
  }
  std::sort(spans.begin(), spans.end(),
            [](const TimeSpan& a, const TimeSpan& b) { return a.begin < b.begin; });
  double covered_to = 0;
  const auto gap = [&](double until) {
    // The second test keeps zero-length gaps out when min_undecoded is zero or less. With
    // min_undecoded 0.5, covered_to 10 and a span starting at 10.3, the 0.3 s gap is dropped.
    if (until - covered_to >= min_undecoded && until > covered_to) {
      map.undecoded.push_back({covered_to, until});
    }
  };
  for (const TimeSpan& span : spans) {
    if (span.begin > covered_to) gap(span.begin);
    if (span.end > covered_to) {
      // Only the part past covered_to counts: with coverage to 10, a span 8–12 adds 2 seconds.
      map.decoded_seconds += span.end - std::max(span.begin, covered_to);
      covered_to = span.end;
    }
  }
  // Records the stretch after the last file up to the tape's end.
  gap(map.duration);
  return map;
}

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  // Inverting on entry undoes the final inversion of a previous call, so chained calls equal one
  // call over the joined bytes.
  crc = ~crc;
  for (const uint8_t byte : bytes) crc = (crc >> 8) ^ k_crc_table[(crc ^ byte) & 0xFFU];
  return ~crc;
}

uint32_t PrgCrc32(const FoundFile& file) {
  // The load address goes first, low byte then high, as a .prg begins.
  const std::array<uint8_t, 2> address = {static_cast<uint8_t>(file.start & 0xFFU),
                                          static_cast<uint8_t>(file.start >> 8)};
  return Crc32(file.data, Crc32(address));
}

uint32_t FileCrc32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot read");
  std::vector<char> block(1 << 16);
  uint32_t crc = 0;
  // The last read may be short and end the loop, but gcount still counts its bytes, so they are
  // hashed; a read of zero bytes leaves crc unchanged.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto read = static_cast<std::size_t>(in.gcount());
    crc = Crc32(std::span(reinterpret_cast<const uint8_t*>(block.data()), read), crc);
  }
  // Only bad() is an error here, because reaching end of file also sets failbit.
  if (in.bad()) throw std::runtime_error(path.string() + ": read error");
  return crc;
}

}  // namespace nastro::cli
