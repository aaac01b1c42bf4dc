// Abstractions and reservoirs are set up by their own code, which is not in
// this version yet: an element of either kind cannot be used. The routing
// release and the flushes have nothing to write.
#include "routing/routingclass.h"

namespace tamsel {

void AL_class::FlushBuffer(int) {}
void SP_class::FlushBuffer(int) {}

void routingclass::SetAblaufModus(std::FILE*, int, std::string&, int, int, int, int, int) {
    Out() << "module routing_model is not built in this version; set its method to 0\n";
    throw 104;
}

void routingclass::SetSpeicherParams(std::FILE*, int, std::string&, int) {
    Out() << "module routing_model is not built in this version; set its method to 0\n";
    throw 104;
}

void routingclass::InitReservoirRules(std::FILE*) {}
void routingclass::InitAbstractionRules(std::FILE*) {}

void routingclass::FlushOutputBuffers() {
    for (int j = 1; j <= nAL_; ++j) abstractions[static_cast<std::size_t>(j)]->FlushBuffer(1);
    for (int j = 1; j <= nSP_; ++j) reservoirs[static_cast<std::size_t>(j)]->FlushBuffer(1);
}

}  // namespace tamsel
