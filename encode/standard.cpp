// Placeholder until the standard encoder lands.
#include "formats.h"
#include "tape_encoder.h"

namespace nastro::encode {

void AppendStandardFile(PulseTrain& /*tape*/, const Program& /*program*/) {
  throw EncodeError("the standard encoder is not written yet");
}

}  // namespace nastro::encode
