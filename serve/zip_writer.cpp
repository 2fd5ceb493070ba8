/*
 * Builds a ZIP archive of stored entries in memory. Add checks the name and the limits, appends a
 * local header, the name and the bytes to m_data, and records the entry's CRC, size and offset.
 * Finish copies m_data, then appends a central directory built from those records and an end
 * record that points back at it. Since Finish changes nothing, more Adds may follow it. Put16 and
 * Put32 write every number little-endian.
 */
#include "zip_writer.h"

#include <array>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "crc32.h"

namespace nastro::serve {
namespace {

constexpr uint32_t k_local_header = 0x04034b50;
constexpr uint32_t k_central_header = 0x02014b50;
constexpr uint32_t k_end_of_directory = 0x06054b50;
constexpr uint16_t k_version = 20;  // 2.0: what a stored entry needs
// 1980-01-01 00:00, DOS format: archives do not depend on the clock.
constexpr uint16_t k_dos_time = 0;
// DOS dates pack years since 1980 in bits 9-15, the month in bits 5-8 and the day in bits 0-4, so
// this is 0 + 32 + 1 = 33, meaning 1980-01-01.
constexpr uint16_t k_dos_date = (0 << 9) | (1 << 5) | 1;
// Bit 11 of the flags marks the names as UTF-8.
constexpr uint16_t k_flag_utf8 = 1U << 11;
// The end record counts entries in 16 bits, so 65535 is the most it can hold.
constexpr std::size_t k_max_entries = std::numeric_limits<uint16_t>::max();

// Low byte first: 0x1234 is written as 0x34, then 0x12. Bits above 16 are dropped.
void Put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFFU);
  out += static_cast<char>((value >> 8) & 0xFFU);
}
void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFFU);
  Put16(out, value >> 16);
}

bool IsSafePart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  if (part.find_first_of("\\:") != std::string_view::npos) return false;
  for (const char c : part) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// File names, or paths of them below folders, that unpack inside the folder unpacked into.
bool IsSafeName(std::string_view name) {
  // The header stores the name's length in 16 bits.
  if (name.size() > std::numeric_limits<uint16_t>::max()) return false;
  // Each pass checks the part before the next '/' and drops it with its slash. For "a/b/c", "a"
  // and "b" are checked here and "c" after the loop. A leading, trailing or doubled slash leaves
  // an empty part, which fails.
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/')) {
    if (!IsSafePart(name.substr(0, slash))) return false;
    name.remove_prefix(slash + 1);
  }
  return IsSafePart(name);
}

uint32_t Fits32(std::size_t value) {
  if (value > std::numeric_limits<uint32_t>::max()) {
    throw std::invalid_argument("a ZIP archive holds at most 4 GB");
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

void StoredZip::Add(const std::string& name, std::span<const uint8_t> bytes) {
  if (!IsSafeName(name)) throw std::invalid_argument("unsafe name in a ZIP archive: " + name);
  if (m_entries.size() == k_max_entries) {
    throw std::invalid_argument("a ZIP archive holds at most 65535 files");
  }
  // The offset is taken before the header is appended, so it points at this entry's local header.
  const Entry entry{name, Crc32(bytes), Fits32(bytes.size()), Fits32(m_data.size())};
  Put32(m_data, k_local_header);
  Put16(m_data, k_version);
  Put16(m_data, k_flag_utf8);
  Put16(m_data, 0);  // stored
  Put16(m_data, k_dos_time);
  Put16(m_data, k_dos_date);
  Put32(m_data, entry.crc);
  Put32(m_data, entry.size);
  // Compressed and uncompressed sizes are equal for a stored entry.
  Put32(m_data, entry.size);
  Put16(m_data, static_cast<uint32_t>(name.size()));
  Put16(m_data, 0);  // no extra field
  m_data += name;
  m_data.append(bytes.begin(), bytes.end());
  // Keeps all data within 32 bits, so the next offset and the directory offset fit.
  Fits32(m_data.size());
  m_entries.push_back(entry);
}

std::string StoredZip::Finish() const {
  // Works on a copy, so m_data stays free of the directory.
  std::string out = m_data;
  const uint32_t directory_offset = Fits32(out.size());
  for (const Entry& entry : m_entries) {
    Put32(out, k_central_header);
    Put16(out, k_version);  // made by
    Put16(out, k_version);  // needed
    Put16(out, k_flag_utf8);
    Put16(out, 0);
    Put16(out, k_dos_time);
    Put16(out, k_dos_date);
    Put32(out, entry.crc);
    Put32(out, entry.size);
    Put32(out, entry.size);
    Put16(out, static_cast<uint32_t>(entry.name.size()));
    Put16(out, 0);  // extra
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, 0);  // external attributes
    Put32(out, entry.offset);
    out += entry.name;
  }
  const uint32_t directory_size = Fits32(out.size() - directory_offset);
  Put32(out, k_end_of_directory);
  // Disk numbers are zero: a single-disk archive.
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(m_entries.size()));
  Put16(out, static_cast<uint32_t>(m_entries.size()));
  Put32(out, directory_size);
  Put32(out, directory_offset);
  Put16(out, 0);  // comment
  return out;
}

}  // namespace nastro::serve
