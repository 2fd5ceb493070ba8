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
#include "scanner.h"

namespace nastro::core {

enum class ImageKind : uint8_t { D64, T64 };

// By the extension, in any case; nullopt for anything but .d64 and .t64.
std::optional<ImageKind> ImageKindFor(const std::filesystem::path& path);
std::string ImageKindName(ImageKind kind);

class ImageOutput {
 public:
  ImageOutput(std::filesystem::path path, ImageKind kind);

  // Every file goes on the image in the order added, damaged ones too, as they are
  // written beside it. A file without a name is called NONAME.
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
};

}  // namespace nastro::core
