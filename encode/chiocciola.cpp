// Placeholder until the chiocciola encoder lands.
#include "formats.h"
#include "tape_encoder.h"

namespace nastro::encode {

void AppendChiocciolaFile(PulseTrain& /*tape*/, const Program& /*program*/) {
  throw EncodeError("the chiocciola encoder is not written yet");
}

}  // namespace nastro::encode
