// The files found in a run as one disk or tape image for emulators: a D64 (a 1541 disk)
// or a T64 (a tape container), chosen by the image's file extension.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "image_file.h"
#include "output_names.h"
#include "scanner.h"

namespace nastro::core {

enum class ImageKind : uint8_t { D64, T64 };

// By the extension, in any case; nullopt for anything but .d64 and .t64.
std::optional<ImageKind> ImageKindFor(const std::filesystem::path& path);
std::string ImageKindName(ImageKind kind);

// How names are made unique within a disk's or tape image's directory, as the command
// makes file names unique within a folder: the tape name (NONAME for a file without
// one), a loader's role after it (" (LOADER)"), and "-2", "-3" ... for a name given
// already, letter case aside; the name is cut to make room within 16 characters. LOAD
// finds only the first of two equal names. PETSCII has no '~': '-' takes its place.
NameRegistry::Rules ImageNameRules();

// The name `file` takes on an image whose names so far are in `taken`.
images::PetsciiName ImageName(const FoundFile& file, NameRegistry& taken);

class ImageOutput {
 public:
  ImageOutput(std::filesystem::path path, ImageKind kind);

  // Every file goes on the image in the order added, damaged ones too, as they are
  // written beside it, under a name unique on the image (ImageName).
  void Add(const FoundFile& file);
  [[nodiscard]] std::size_t files() const { return m_files.size(); }
  [[nodiscard]] ImageKind kind() const { return m_kind; }

  // Builds the image and writes it through the atomic writer. The disk (or tape) is named
  // after the image file, where PETSCII can spell it. Throws OutputError naming the image:
  // a full disk, more than 144 files on a disk, a program a T64 cannot hold, or a failed
  // write.
  void Write(Overwrite overwrite) const;

 private:
  std::filesystem::path m_path;
  ImageKind m_kind;
  std::vector<images::ImageFile> m_files;
  NameRegistry m_names{ImageNameRules()};
};

}  // namespace nastro::core
