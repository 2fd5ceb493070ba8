#include "example_tape.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>

#include "format_registry.h"
#include "pulse_train.h"
#include "tape_encoder.h"

namespace nastro::example {
namespace {

constexpr uint16_t k_basic_start = 0x0801;
constexpr uint8_t k_token_end = 0x80;
constexpr uint8_t k_token_for = 0x81;
constexpr uint8_t k_token_next = 0x82;
constexpr uint8_t k_token_print = 0x99;
constexpr uint8_t k_token_to = 0xA4;
constexpr uint8_t k_token_equals = 0xB2;

struct BasicLine {
  uint16_t number;
  std::vector<uint8_t> tokens;
};

std::vector<uint8_t> Text(std::string_view text) {
  return {text.begin(), text.end()};
}

std::vector<uint8_t> Tokens(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A tokenised BASIC program as the C64 stores it: each line a link to the next, the line
// number, the tokens and a 0; two zero bytes end it.
std::vector<uint8_t> Basic(std::initializer_list<BasicLine> lines) {
  std::vector<uint8_t> bytes;
  for (const BasicLine& line : lines) {
    const auto next =
        static_cast<uint16_t>(k_basic_start + bytes.size() + 4 + line.tokens.size() + 1);
    bytes.insert(bytes.end(), {static_cast<uint8_t>(next & 0xFF), static_cast<uint8_t>(next >> 8),
                               static_cast<uint8_t>(line.number & 0xFF),
                               static_cast<uint8_t>(line.number >> 8)});
    bytes.insert(bytes.end(), line.tokens.begin(), line.tokens.end());
    bytes.push_back(0);
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

encode::Program Make(std::string_view format, std::string_view title, uint16_t load_address,
                     std::vector<uint8_t> data) {
  std::string name(format);
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  name += ' ';
  name += title;
  return encode::Program{load_address, std::move(data), encode::Program::MakeName(name)};
}

// nastro's own family of formats. The commercial loaders have tapes of their own in their
// tests; on the example they would only make every test that reads it slower.
constexpr std::array<std::string_view, 5> k_example_formats = {"com64", "magnifici", "poke",
                                                               "chiocciola", "standard"};

}  // namespace

std::vector<encode::Program> ExamplePrograms(std::string_view format) {
  const std::string greeting = "\"HELLO FROM THE " + std::string(format) + " TAPE\"";
  std::vector<uint8_t> greeting_upper = Text(greeting);
  for (uint8_t& byte : greeting_upper) byte = static_cast<uint8_t>(std::toupper(byte));

  // Cycles the border colour: LDA #0; STA $D020; loop: INC $D020; JMP loop.
  const std::vector<uint8_t> border = {0xA9, 0x00, 0x8D, 0x20, 0xD0, 0xEE,
                                       0x20, 0xD0, 0x4C, 0x05, 0xC0};

  return {
      Make(format, "HELLO", k_basic_start,
           Basic({{10, Tokens({{k_token_print}, greeting_upper})}, {20, {k_token_end}}})),
      Make(format, "COUNT", k_basic_start,
           Basic({{10, Tokens({{k_token_for},
                               Text("I"),
                               {k_token_equals},
                               Text("1"),
                               {k_token_to},
                               Text("10")})},
                  {20, Tokens({{k_token_print}, Text("I")})},
                  {30, {k_token_next}}})),
      Make(format, "BORDER", 0xC000, border),
  };
}

std::size_t ExampleFileCount() {
  std::size_t count = 0;
  for (std::string_view name : k_example_formats) {
    // Every name has a row; GCC cannot see it, and warns of the null it might be.
    const FormatInfo* known = FindFormatByName(name);
    if (known == nullptr) continue;
    // A format whose files come after a loader (chiocciola) gives the loader's file too.
    const std::size_t files_per_program = known->loader_format.empty() ? 1 : 2;
    count += files_per_program * ExamplePrograms(known->name).size();
  }
  return count;
}

std::vector<uint32_t> ExampleTapeCycles() {
  std::vector<uint32_t> tape;
  for (const std::string_view format : k_example_formats) {
    if (!tape.empty()) {
      encode::PulseTrain gap;
      gap.Gap(encode::k_gap_between_files_seconds);
      tape.insert(tape.end(), gap.cycles().begin(), gap.cycles().end());
    }
    const std::vector<encode::Program> programs = ExamplePrograms(format);
    const std::vector<uint32_t> part = encode::EncodeTape(format, programs);
    tape.insert(tape.end(), part.begin(), part.end());
  }
  return tape;
}

}  // namespace nastro::example
