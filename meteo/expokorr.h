#pragma once
// Radiation and temperature correction by slope, aspect and terrain shadow
// ("radiation_correction").
#include "framework/teilmodellklasse.h"

namespace tamsel {

class expokorrklasse : public teilmodellklasse {
public:
    expokorrklasse(int* error, const SubModelArgs& args);
    ~expokorrklasse() override;

    void RunTimeStep(long hour, long day, long month, long year) override;
    void FreeMemory() override;
    // The correction factor grid; none when the module is off.
    virtual float** GetRadiationCorrection();

private:
    void SetUpNightTemperature();

    float** temperature = nullptr;
    // Copy of the temperature for steps over half a day, kept even when the
    // module is off: the evapotranspiration of daily steps needs it.
    float** nightTemperature = nullptr;
    int nightTemperatureIndex = 0;
    float** correction = nullptr;  // EXKORR
};

}  // namespace tamsel
