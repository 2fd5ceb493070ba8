// Placeholder until the magnifici encoder lands.
#include "formats.h"
#include "tape_encoder.h"

namespace nastro::encode {

void AppendMagnificiFile(PulseTrain& /*tape*/, const Program& /*program*/) {
  throw EncodeError("the magnifici encoder is not written yet");
}

}  // namespace nastro::encode
