#pragma once
// Silting-up (sealing) of the soil surface by rain ("SiltingUpModel").
#include "framework/teilmodellklasse.h"

namespace tamsel {

class siltingupclass : public teilmodellklasse {
public:
    siltingupclass(int* error, const SubModelArgs& args);

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    virtual void FlushStatistics();
};

}  // namespace tamsel
