#pragma once
// Silting-up (sealing) of the soil surface by rain ("SiltingUpModel").
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"

namespace tamsel {

// The sealing of one cell in one step, as plain values.
namespace siltingup {

// Geometric mean grain diameter (micrometres) of the fractions sand, silt,
// clay, stones1..stones4.
double GrainDiameter(const std::array<double, 7>& fractions);
// Infiltration capacity of the sealed surface, mm/h.
double SealedCapacity(double grainDiameter, double sandFraction);
// Crusting disposition for the days since the last tillage.
double Disposition(double grainDiameter, double sandFraction, double daysSinceTillage);
// Kinetic energy of the water W (mm) falling at the intensity B (mm/h). B is
// taken as the grids hold it, in single precision, against its class bounds.
double KineticEnergy(double W, float B);
// Days since the last tillage on day of year jd; list[0..count] as the land
// use holds it (list[0] the last day of the year before). At least 1.
double DaysSinceTillage(int jd, int count, const int* list);

// The state of a cell and what one step makes of it.
struct CellState {
    float sdisp = 0, rainpause = 0, ekin = 0, tsbb = 0, qdsu = 0;
    float input = 0;    // water input W, mm per step; left with the infiltrating part
    float surface = 0;  // "SurfStorSiltingUp" S, mm; left with W + S
};
// What the step needs of a soil type, worked out once per type.
struct CellSoil {
    double grainDiameter = 0;
    double sandFraction = 0;
    double sealedCapacity = 0;     // mm/h
    double dispositionFactor = 0;  // the disposition at one day since tillage
};
CellSoil MakeCellSoil(const std::array<double, 7>& fractions);
// Steps 3 to 11 of a cell: the disposition, the rain pause and energy, the
// infiltration capacity and the runoff. Returns the step's kinetic energy.
double StepCell(CellState& s, const CellSoil& soil, double tsbb, double dtMinutes, double minRainPause,
                double coverage);

}  // namespace siltingup

class siltingupclass : public teilmodellklasse {
public:
    // Own grids in the order of their grid-table entries.
    enum GridLabel { kSDISP, kRAINPAUSE, kEKIN, kTSBB, kQDSU, kGrids };

    siltingupclass(int* error, const SubModelArgs& args);
    ~siltingupclass() override;

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    void CloseTracerStatistics() override;
    void RunTimeStep(long hour, long day, long month, long year) override;
    void FreeMemory() override;
    virtual void FlushStatistics();
    // The parallel body of the step.
    virtual void SiltingUpCellLoop();

    int GetLayerCount() const { return layers; }
    double GetParA(int subbasin) const { return ParA[static_cast<std::size_t>(subbasin)]; }
    bool GetSurfaceRoutingFlag() const { return surfaceRouting; }
    int GetGridIndex(int label) const { return gridIndex[label]; }
    float** GetGrid(int label) const { return grids[label]; }
    const zonalstatistic* GetStatistics(int which) const { return statistics[which].get(); }

private:
    void Construct();
    void LookUpGrids();
    void ReadSettings();
    void CloseSection();
    void CreateStatistics();
    void RegisterGrids();
    void ReleaseAll(bool unregister);
    void Cell(int r, int c, const std::vector<siltingup::CellSoil>& soils);

    int layers = 1;
    std::vector<float**> landuseGrids;   // [1..L]
    std::vector<float**> coverageGrids;  // [1..L]
    float** soilTypes = nullptr;
    float** surfaceStorage = nullptr;
    float** waterInput = nullptr;

    std::string gridFiles[kGrids];
    int writeCodes[kGrids] = {};
    float** grids[kGrids] = {};
    int gridIndex[kGrids] = {};

    std::vector<double> ParA;  // [0..n]
    std::vector<int> ParAMarks;

    // SDISP and QDSU.
    std::string statisticsFiles[2];
    int statcodes[2] = {};
    std::vector<zone_entry> zoneLists[2];
    std::unique_ptr<zonalstatistic> statistics[2];

    bool surfaceRouting = false;
    bool firstStep = true;
};

}  // namespace tamsel
