#pragma once
// Interception of the water input per vegetation layer ("interception_model").
#include "framework/teilmodellklasse.h"

namespace tamsel {

class interzeptionsmodellklasse : public teilmodellklasse {
public:
    interzeptionsmodellklasse(int* error, const SubModelArgs& args);

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    virtual void FlushStatistics();
};

}  // namespace tamsel
