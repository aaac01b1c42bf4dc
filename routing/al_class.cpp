#include "routing/al_class.h"

namespace tamsel {

void AL_class::SetContext(std::ostream* out, tracer_info* tracerTable, int tracerCount, int tgCode, float tgArea,
                          float tgAreaFactor, float timeStep) {
    out_ = out;
    tracerTable_ = tracerTable;
    nTr_ = tracerCount;
    tgCode_ = tgCode;
    tgArea_ = tgArea;
    tgAreaFactor_ = tgAreaFactor;
    dt_ = timeStep;
}

}  // namespace tamsel
