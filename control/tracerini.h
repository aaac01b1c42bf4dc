#pragma once
// The run's tracer table, read from "[substance_transport]".
#include <ostream>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/tracer.h"

namespace tamsel {

class tracer_ini_class : public modelobject {
public:
    // Until the tracer transport is read, a run has no tracers.
    tracer_ini_class(int* error, std::ostream* out, const std::string& controlFile)
        : modelobject(out, controlFile) {
        *error = 0;
        objectName_ = "tracer_ini";
    }
    int GetTracerCount() const { return count; }
    // No table at all without tracers.
    tracer_info* GetTracerTable() { return count > 0 ? table.data() : nullptr; }
    void FreeMemory() override {
        table.clear();
        modelobject::FreeMemory();
    }

private:
    int count = 0;
    std::vector<tracer_info> table;  // [1..count]
};

}  // namespace tamsel
