// Writes the bundled example tape: make_example OUT.tap
#include <cstdio>
#include <exception>

#include "example_tape.h"
#include "tape_writer.h"

// Returns 2 for wrong usage and 1 when building or writing the tape throws, with the message
// printed to stderr.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_example OUT.tap\n");
    return 2;
  }
  try {
    nastro::encode::WriteTap(argv[1], nastro::example::ExampleTapeCycles());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_example: %s\n", error.what());
    return 1;
  }
  return 0;
}
