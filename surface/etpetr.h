#pragma once
// Potential, snow and real evapotranspiration ("evapotranspiration").
#include <string>

#include "framework/teilmodellklasse.h"

namespace tamsel {

class verdunstungsmodellklasse : public teilmodellklasse {
public:
    verdunstungsmodellklasse(int* error, const SubModelArgs& args);

    virtual void SetRadiationCorrection(float** correction);
    virtual void SetSnowStorage(float** snowStorage);
    // Reads the lake section when a lake grid exists, whether the module is on or off.
    virtual void InitLakeModel(const std::string& section);
    virtual void CalcPotentialETP(long hour, long day, long month, long year);
    virtual void CalcSnowEvaporation(long hour, long day, long month, long year);
    // Runs in a section of a parallel region.
    virtual void SumRealETP(long hour, long day, long month, long year);
    virtual void FlushStatistics();

private:
    float** radiationCorrection = nullptr;
    float** snowStorage = nullptr;
    int lakeFlowControl = 0;
    int lakeInitMethod = 0;
    float albedoOpenWater = 0;
    float z0OpenWater = 0;
    float** lakeCodes = nullptr;
    float** pondingStorage = nullptr;
};

}  // namespace tamsel
