// Placeholder until the poke encoder lands.
#include "formats.h"
#include "tape_encoder.h"

namespace nastro::encode {

void AppendPokeFile(PulseTrain& /*tape*/, const Program& /*program*/) {
  throw EncodeError("the poke encoder is not written yet");
}

}  // namespace nastro::encode
