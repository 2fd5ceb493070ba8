/*
 * Builds a D64 image in memory. A Disk holds the zeroed image and one free-sector mask per track.
 * Take hands out sectors and clears their bits, and WriteBam turns the masks into the BAM, so it
 * must run after the last Take. BuildD64Image reserves the BAM and the first directory sector on
 * track 18, then handles each file in turn. It checks the free blocks, chains a new directory
 * sector every eight entries, and has WriteFile lay the blocks through FirstDataBlock and
 * NextDataBlock. Last, it fills in the directory entry.
 */
#include "d64_image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "petscii.h"

namespace nastro::images {
namespace {

constexpr int k_tracks = 35;
constexpr int k_directory_track = 18;
constexpr int k_sector_size = 256;
constexpr int k_file_interleave = 10;
constexpr int k_directory_interleave = 3;
constexpr int k_entry_size = 32;
constexpr int k_entries_per_sector = k_sector_size / k_entry_size;
constexpr uint8_t k_closed_prg = 0x82;

// BAM offsets in track 18 sector 0.
constexpr std::size_t k_bam_track_entries = 0x04;
constexpr std::size_t k_bam_disk_name = 0x90;
constexpr std::size_t k_bam_disk_id = 0xA2;
constexpr std::size_t k_bam_dos_type = 0xA5;

// Directory entry offsets.
constexpr std::size_t k_entry_type = 0x02;
constexpr std::size_t k_entry_first_block = 0x03;
constexpr std::size_t k_entry_name = 0x05;
constexpr std::size_t k_entry_blocks = 0x1E;

// 17 * 21 + 7 * 19 + 6 * 18 + 5 * 17 = 683 sectors, which times 256 bytes is the image size.
int SectorsOnTrack(int track) {
  if (track <= 17) return 21;
  if (track <= 24) return 19;
  if (track <= 30) return 18;
  return 17;
}

struct Location {
  int track = 0;
  int sector = 0;
};

// The image being built and which sectors are free; the BAM is written from it at the end.
class Disk {
 public:
  Disk() : m_image(k_d64_image_size, 0) {
    for (int track = 1; track <= k_tracks; ++track) {
      // Sets bits 0 to n-1 for n sectors, giving 0x1FFFFF for 21; index 0 stays 0 and unused.
      m_free[static_cast<std::size_t>(track)] = (1U << SectorsOnTrack(track)) - 1U;
    }
  }

  std::span<uint8_t, k_sector_size> Sector(Location location) {
    std::size_t index = 0;
    // Counts the sectors of all lower tracks, then adds this one's: track 18 sector 0 is sector
    // 357, byte 91392. The location must lie on the disk.
    for (int track = 1; track < location.track; ++track) {
      index += static_cast<std::size_t>(SectorsOnTrack(track));
    }
    index += static_cast<std::size_t>(location.sector);
    return std::span<uint8_t, k_sector_size>(m_image.data() + index * k_sector_size, k_sector_size);
  }

  [[nodiscard]] int FreeOnTrack(int track) const { return std::popcount(FreeMask(track)); }

  // The blocks DOS reports free: the directory track does not count.
  [[nodiscard]] std::size_t FreeBlocks() const {
    std::size_t free = 0;
    for (int track = 1; track <= k_tracks; ++track) {
      // A blank disk gives 683 - 19 = 664.
      if (track != k_directory_track) free += static_cast<std::size_t>(FreeOnTrack(track));
    }
    return free;
  }

  // The first free sector at or after `from`, wrapping round the track, now taken. The
  // track must have one.
  Location Take(int track, int from) {
    const int sectors = SectorsOnTrack(track);
    for (int step = 0; step < sectors; ++step) {
      // From 0 on track 18 with sectors 0 and 1 taken, this returns 18/2.
      const int sector = (from + step) % sectors;
      if ((FreeMask(track) >> sector) & 1U) {
        m_free[static_cast<std::size_t>(track)] &= ~(1U << sector);
        return {track, sector};
      }
    }
    throw ImageError("internal error: no free sector on track " + std::to_string(track));
  }

  void WriteBam(std::span<const uint8_t> disk_name, std::span<const uint8_t> disk_id) {
    const auto bam = Sector({k_directory_track, 0});
    bam[0] = k_directory_track;
    bam[1] = 1;
    bam[2] = 'A';
    for (int track = 1; track <= k_tracks; ++track) {
      // Four bytes per track from 0x04: the free count, then the mask low byte first; track 35
      // ends at 0x8F.
      const auto entry =
          bam.subspan(k_bam_track_entries + 4 * static_cast<std::size_t>(track - 1), 4);
      const uint32_t mask = FreeMask(track);
      entry[0] = static_cast<uint8_t>(FreeOnTrack(track));
      entry[1] = static_cast<uint8_t>(mask);
      entry[2] = static_cast<uint8_t>(mask >> 8U);
      entry[3] = static_cast<uint8_t>(mask >> 16U);
    }
    // Pads 0x90 to 0xAA with shifted spaces; the name, ID and DOS type then overwrite their parts,
    // and a name of up to 16 bytes ends before the ID at 0xA2.
    std::fill_n(bam.begin() + k_bam_disk_name, 0xAB - k_bam_disk_name, k_petscii_shifted_space);
    std::copy(disk_name.begin(), disk_name.end(), bam.begin() + k_bam_disk_name);
    std::copy(disk_id.begin(), disk_id.end(), bam.begin() + k_bam_disk_id);
    bam[k_bam_dos_type] = '2';
    bam[k_bam_dos_type + 1] = 'A';
  }

  std::vector<uint8_t> Release() { return std::move(m_image); }

 private:
  [[nodiscard]] uint32_t FreeMask(int track) const {
    return m_free[static_cast<std::size_t>(track)];
  }

  std::vector<uint8_t> m_image;
  std::array<uint32_t, k_tracks + 1> m_free{};  // bit s set: sector s is free
};

// A file's first block: on the track nearest the directory track with room, below first.
Location FirstDataBlock(Disk& disk) {
  for (int distance = 1; distance < k_directory_track; ++distance) {
    // Tries 17, 19, 16, 20 and so on out to 1 and 35; track 18 is never tried.
    for (const int track : {k_directory_track - distance, k_directory_track + distance}) {
      if (track <= k_tracks && disk.FreeOnTrack(track) > 0) return disk.Take(track, 0);
    }
  }
  throw ImageError("internal error: no free block left");
}

// The block after `previous`: ten sectors on, on the same track while it has room, then on
// the next track away from the directory, then back on the other side.
Location NextDataBlock(Disk& disk, Location previous) {
  const int step = previous.track < k_directory_track ? -1 : 1;
  for (int track = previous.track; track >= 1 && track <= k_tracks; track += step) {
    if (disk.FreeOnTrack(track) > 0) {
      // Ten sectors on, wrapped by this track's count: from 17/15 on a 21-sector track, the search
      // starts at 4 and Take passes over taken sectors.
      return disk.Take(track, (previous.sector + k_file_interleave) % SectorsOnTrack(track));
    }
  }
  // With no room between here and the disk's edge, the search restarts beside track 18, which
  // reaches the other side.
  return FirstDataBlock(disk);
}

Location WriteFile(Disk& disk, const ImageFile& file) {
  std::vector<uint8_t> stream(2 + file.data.size());
  stream[0] = static_cast<uint8_t>(file.load_address);
  stream[1] = static_cast<uint8_t>(file.load_address >> 8U);
  std::copy(file.data.begin(), file.data.end(), stream.begin() + 2);

  const Location first = FirstDataBlock(disk);
  Location current = first;
  // Each block has a 2-byte link and 254 payload bytes; a next block is taken only while bytes
  // remain, so none is left spare.
  for (std::size_t start = 0; start < stream.size(); start += k_d64_block_payload) {
    const std::size_t length = std::min(k_d64_block_payload, stream.size() - start);
    const auto sector = disk.Sector(current);
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(start), length, sector.begin() + 2);
    if (start + length == stream.size()) {
      // The last block links to track 0 and gives the index of its last byte instead.
      sector[0] = 0;
      // The payload starts at offset 2, so a last block of 100 bytes ends at index 101.
      sector[1] = static_cast<uint8_t>(length + 1);
    } else {
      const Location next = NextDataBlock(disk, current);
      sector[0] = static_cast<uint8_t>(next.track);
      sector[1] = static_cast<uint8_t>(next.sector);
      current = next;
    }
  }
  return first;
}

}  // namespace

std::size_t D64Blocks(const ImageFile& file) {
  // Rounds up: 252 data bytes plus the address fill one block, 253 need two, and an empty file
  // still takes one.
  return (file.data.size() + 2 + k_d64_block_payload - 1) / k_d64_block_payload;
}

std::vector<uint8_t> BuildD64Image(std::span<const ImageFile> files, const D64Options& options) {
  const auto disk_name = PetsciiFromText(options.disk_name, k_name_length, "disk name");
  const auto disk_id = PetsciiFromText(options.disk_id, 2, "disk ID");
  if (disk_id.size() != 2) {
    throw ImageError("disk ID \"" + options.disk_id + "\" is not 2 characters");
  }
  // 144 is 8 entries in each of 18 directory sectors, which is track 18's 19 sectors less the BAM.
  if (files.size() > k_d64_max_files) {
    throw ImageError("directory full: more than " + std::to_string(k_d64_max_files) + " files (" +
                     std::to_string(files.size()) + " given)");
  }

  Disk disk;
  // Taken first so that no directory sector lands on 18/0.
  disk.Take(k_directory_track, 0);  // the BAM
  Location directory = disk.Take(k_directory_track, 1);
  auto directory_sector = disk.Sector(directory);
  // Link track 0, from the zeroed image, with 0xFF marks the last directory sector with the whole
  // sector in use, by the same rule as a file's last block. A following sector replaces the pair.
  directory_sector[1] = 0xFF;

  for (std::size_t index = 0; index < files.size(); ++index) {
    const ImageFile& file = files[index];
    const std::size_t blocks = D64Blocks(file);
    // Checked before any of the file is written; FreeBlocks leaves out track 18, where the
    // directory sectors come from.
    if (blocks > disk.FreeBlocks()) {
      throw ImageError("disk full: file " + std::to_string(index + 1) + " \"" +
                       NameForDisplay(file.name) + "\" (" + std::to_string(blocks) +
                       " blocks) does not fit in the " + std::to_string(disk.FreeBlocks()) +
                       " blocks free");
    }
    // Files 9, 17 and so on open a new sector three on (18/1, then 18/4, 18/7); past the end the
    // search wraps and Take passes over taken sectors.
    if (index > 0 && index % k_entries_per_sector == 0) {
      const Location next =
          disk.Take(k_directory_track, (directory.sector + k_directory_interleave) %
                                           SectorsOnTrack(k_directory_track));
      directory_sector[0] = static_cast<uint8_t>(next.track);
      directory_sector[1] = static_cast<uint8_t>(next.sector);
      directory = next;
      directory_sector = disk.Sector(directory);
      directory_sector[1] = 0xFF;
    }

    const Location first = WriteFile(disk, file);
    const auto entry = directory_sector.subspan(
        static_cast<std::size_t>(index % k_entries_per_sector) * k_entry_size, k_entry_size);
    entry[k_entry_type] = k_closed_prg;
    entry[k_entry_first_block] = static_cast<uint8_t>(first.track);
    entry[k_entry_first_block + 1] = static_cast<uint8_t>(first.sector);
    const PetsciiName name = Repad(file.name, k_petscii_shifted_space);
    std::copy(name.begin(), name.end(), entry.begin() + k_entry_name);
    entry[k_entry_blocks] = static_cast<uint8_t>(blocks);
    entry[k_entry_blocks + 1] = static_cast<uint8_t>(blocks >> 8U);
  }

  disk.WriteBam(disk_name, disk_id);
  return disk.Release();
}

}  // namespace nastro::images
