/*
 * Collects found files for one D64 or T64 image, chosen by extension, giving each a PETSCII
 * directory name unique within the image, then builds and writes the image in one step. Add must
 * come before Write, which builds from the files in the order added. Errors from the image
 * builders come back as OutputError naming the image path.
 */
#include "image_output.h"

#include <algorithm>
#include <cctype>

#include "d64_image.h"
#include "petscii.h"
#include "t64_image.h"

namespace nastro::core {
namespace {

// The image file's name, as far as a disk or tape name can hold it; else the writers'
// own default.
std::optional<std::string> ImageTitle(const std::filesystem::path& path, std::size_t length) {
  // Cut to the limit before converting, so a long stem can still name the image; if the conversion
  // throws, the title is dropped whole rather than altered.
  std::string title = path.stem().string().substr(0, length);
  try {
    images::PetsciiFromText(title, length, "name");
  } catch (const images::ImageError&) {
    return std::nullopt;
  }
  // An empty stem also leaves the writer's default in place.
  if (title.empty()) return std::nullopt;
  return title;
}

}  // namespace

std::optional<ImageKind> ImageKindFor(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // Each char goes through unsigned char, so that tolower never receives a negative value.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".d64") return ImageKind::D64;
  if (extension == ".t64") return ImageKind::T64;
  return std::nullopt;
}

std::string ImageKindName(ImageKind kind) {
  return kind == ImageKind::D64 ? "D64" : "T64";
}

ImageOutput::ImageOutput(std::filesystem::path path, ImageKind kind)
    : m_path(std::move(path)), m_kind(kind) {}

NameRegistry::Rules ImageNameRules() {
  return {.mark = "-", .max_length = images::k_name_length, .petscii = true};
}

images::PetsciiName ImageName(const FoundFile& file, NameRegistry& taken) {
  // A name of only zero bytes and PETSCII spaces counts as none, and so does an empty one, because
  // all_of is true on an empty range.
  const bool nameless = std::all_of(file.name.begin(), file.name.end(), [](uint8_t byte) {
    return byte == 0 || byte == images::k_petscii_space || byte == images::k_petscii_shifted_space;
  });
  const std::span<const uint8_t> trimmed = images::TrimPadding(file.name);
  const std::string stem =
      nameless ? std::string("NONAME") : std::string(trimmed.begin(), trimmed.end());
  std::string role;
  if (!file.role.empty()) {
    // The role goes through PETSCII with the name length as its limit, so it is spelled as the
    // names are.
    const std::vector<uint8_t> petscii =
        images::PetsciiFromText(" (" + file.role + ")", images::k_name_length, "role");
    role.assign(petscii.begin(), petscii.end());
  }
  const std::string name = taken.Claim(stem, role);
  images::PetsciiName padded;
  // Shifted spaces fill the slots past the name; the registry's rules cap names at k_name_length,
  // so the copy fits.
  padded.fill(images::k_petscii_shifted_space);
  std::copy(name.begin(), name.end(), padded.begin());
  return padded;
}

void ImageOutput::Add(const FoundFile& file) {
  images::ImageFile entry;
  entry.name = ImageName(file, m_names);
  entry.load_address = file.start;
  entry.data = file.data;
  m_files.push_back(std::move(entry));
}

void ImageOutput::Write(Overwrite overwrite) const {
  std::vector<uint8_t> bytes;
  try {
    if (m_kind == ImageKind::D64) {
      images::D64Options options;
      if (auto title = ImageTitle(m_path, images::k_name_length)) options.disk_name = *title;
      bytes = images::BuildD64Image(m_files, options);
    } else {
      const auto title = ImageTitle(m_path, images::k_t64_tape_name_length);
      // A tape whose title cannot be used is named "NASTRO" here; a disk leaves its options'
      // default name.
      bytes = images::BuildT64Image(m_files, title.value_or("NASTRO"));
    }
  } catch (const images::ImageError& error) {
    throw OutputError(OutputMessage(m_path, error.what()));
  }
  WriteFileAtomically(m_path, bytes, overwrite);
}

}  // namespace nastro::core
