#pragma once
// Snow accumulation and melt, with glaciers ("snow_model").
#include <string>

#include "framework/teilmodellklasse.h"

namespace tamsel {

class schneemodellklasse : public teilmodellklasse {
public:
    schneemodellklasse(int* error, const SubModelArgs& args);

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    virtual void FlushStatistics();
    virtual void SetRadiationCorrection(float** correction);
    // The solid snow storage; none when the module is off.
    virtual float** GetSnowStorage();
    // Reads the lake switch when a lake grid exists, whether the module is on or off.
    virtual void InitLakeModel(const std::string& section);
    virtual void SetSubbasinRunoff(RunoffArrays totalRunoff);

private:
    float** radiationCorrection = nullptr;
    float** snowStorage = nullptr;
    RunoffArrays Qg = nullptr;
    int lakeFlowControl = 0;
    float** lakeCodes = nullptr;
    float** pondingStorage = nullptr;
};

}  // namespace tamsel
