/*
 * Names the loader a tape uses by matching its early boot-format files against loader
 * fingerprints, which are byte patterns, XORed with a key and at a fixed or any offset, in a
 * file's header block or data. IdentifyLoader returns the first match, noting whether a plug-in
 * reads its format, and NothingFoundSentence turns that into a message.
 */
#include "tape_loader.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "format_registry.h"
#include "loader_fingerprints.h"

namespace nastro::core {
namespace {

constexpr int k_any_byte = -1;

// "AD 0D ?? 4A" as byte values, k_any_byte for "??".
std::vector<int> ParsePattern(std::string_view hex) {
  std::vector<int> bytes;
  const auto nibble = [](char digit) { return digit <= '9' ? digit - '0' : digit - 'A' + 10; };
  for (std::size_t i = 0; i < hex.size(); i += 3) {
    if (hex[i] == '?') {
      bytes.push_back(k_any_byte);
    } else {
      bytes.push_back(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
    }
  }
  return bytes;
}

bool MatchesAt(std::span<const uint8_t> bytes, std::size_t at, const std::vector<int>& pattern,
               uint8_t key) {
  if (at + pattern.size() > bytes.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Each byte is unmasked with the fingerprint's key before it is compared.
    if (pattern[i] != k_any_byte && (bytes[at + i] ^ key) != pattern[i]) return false;
  }
  return true;
}

bool Matches(std::span<const uint8_t> bytes, const BytePattern& trace, uint8_t key) {
  const std::vector<int> pattern = ParsePattern(trace.hex);
  if (trace.offset != k_anywhere) {
    return MatchesAt(bytes, static_cast<std::size_t>(trace.offset), pattern, key);
  }
  for (std::size_t at = 0; at + pattern.size() <= bytes.size(); ++at) {
    if (MatchesAt(bytes, at, pattern, key)) return true;
  }
  return false;
}

bool Matches(const FoundFile& file, const LoaderFingerprint& fingerprint) {
  const std::span<const uint8_t> bytes =
      fingerprint.source == TraceSource::HeaderBlock ? file.header_block : file.data;
  if (bytes.empty()) return false;
  // A nonzero size demands that exact length; an empty pattern always passes.
  if (fingerprint.size != 0 && bytes.size() != fingerprint.size) return false;
  return std::all_of(fingerprint.patterns.begin(), fingerprint.patterns.end(),
                     [&](const BytePattern& trace) {
                       return trace.hex.empty() || Matches(bytes, trace, fingerprint.key);
                     });
}

}  // namespace

std::optional<TapeLoader> IdentifyLoader(std::span<const FoundFile> files) {
  std::size_t looked_at = 0;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const FoundFile& file = files[index];
    if (file.format != k_boot_format) continue;
    // Set-aside boot files count toward the k_boot_files_looked_at limit but are never matched.
    if (++looked_at > k_boot_files_looked_at) break;
    if (file.set_aside) continue;
    for (const LoaderFingerprint& fingerprint : k_loader_fingerprints) {
      if (!Matches(file, fingerprint)) continue;
      // Without a registered format, the result's format stays empty, which NothingFoundSentence
      // reports as not read yet.
      const bool read = FindFormatByName(fingerprint.format) != nullptr;
      const bool only_boot = std::all_of(files.begin(), files.end(), [](const FoundFile& other) {
        return other.format == k_boot_format;
      });
      return TapeLoader{std::string(fingerprint.loader),
                        read ? std::string(fingerprint.format) : std::string(),
                        file.position_seconds, only_boot, index};
    }
  }
  return std::nullopt;
}

std::string NothingFoundSentence(const TapeLoader& loader) {
  if (loader.format.empty()) {
    return "this tape uses " + loader.name + ", which nastro does not read yet";
  }
  return "this tape uses " + loader.name + ", but nastro found none of its files";
}

}  // namespace nastro::core
