// One function per tape format: appends one file, pilot to trailer, to a tape.
#pragma once

#include "program.h"
#include "pulse_train.h"

namespace nastro::encode {

void AppendCom64File(PulseTrain& tape, const Program& program);
void AppendMagnificiFile(PulseTrain& tape, const Program& program);
void AppendPokeFile(PulseTrain& tape, const Program& program);
void AppendChiocciolaFile(PulseTrain& tape, const Program& program);
void AppendStandardFile(PulseTrain& tape, const Program& program);

}  // namespace nastro::encode
