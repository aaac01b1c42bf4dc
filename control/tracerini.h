#pragma once
// The run's tracer table, read from "[substance_transport]" when the object
// is built.
#include <ostream>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/tracer.h"

namespace tamsel {

class tracer_ini_class : public modelobject {
public:
    // *error receives 0, or the code of the first fault in the section
    // (then the run has no tracers).
    tracer_ini_class(int* error, std::ostream* out, const std::string& controlFile);

    int GetTracerCount() const { return count; }
    // [1..count]; no table at all without tracers.
    tracer_info* GetTracerTable() { return count > 0 ? table.data() : nullptr; }
    void FreeMemory() override;

private:
    void ReadTracerTable();
    tracer_info ReadTracerLine(const std::string& line, int j, int n);

    int count = 0;
    std::vector<tracer_info> table;  // [0..count], element 0 unused
};

}  // namespace tamsel
