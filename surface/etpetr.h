#pragma once
// Potential, snow and real evapotranspiration ("evapotranspiration").
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"

namespace tamsel {

class verdunstungsmodellklasse : public teilmodellklasse {
public:
    verdunstungsmodellklasse(int* error, const SubModelArgs& args);
    ~verdunstungsmodellklasse() override;

    void FreeMemory() override;
    virtual void FlushStatistics();
    // Real roots of x^2 + p x + q into x1 <= x2; returns their count (0, 1 or 2).
    virtual int SolveQuadratic(double p, double q, double& x1, double& x2);
    virtual float SaturationVaporPressure(float T);
    // One layer k, one day part (0 night, 1 day) of one cell; returns the
    // potential transpiration, the soil and interception evaporation through
    // the out arguments (mm per step).
    virtual float CalcPenmanMonteith(int k, int row, int col, int part, float& soilEvaporation, float T,
                                     float fraction, float& interceptionEvaporation, double& ra1, float& restNight,
                                     float& restDay, double s, double K, float LAIabove);
    virtual void SetRadiationCorrection(float** correction);
    virtual void SetSnowStorage(float** snowStorage);
    // Reads the lake section when a lake grid exists, whether the module is on or off.
    virtual void InitLakeModel(const std::string& section);
    virtual void CalcPotentialETP(long hour, long day, long month, long year);
    virtual void CalcSnowEvaporation(long hour, long day, long month, long year);
    // Runs in a section of a parallel region.
    virtual void SumRealETP(long hour, long day, long month, long year);

    int GetEtpMethod() const { return method; }
    int GetLayerCount() const { return layerCount; }
    int GetInputFlags() const { return inputFlags; }
    int GetNetRadiationFlag() const { return netRadiation; }
    float GetSunshineThreshold() const { return sunshineThreshold; }
    // GridTable entries: the three grids of layer i (0 pot. transpiration,
    // 1 real transpiration, 2 pot. interception evaporation), then the five
    // single grids in their order.
    int LayerEntry(int i, int which) const { return layerGrids[static_cast<std::size_t>(i)].entry[which]; }
    int SingleEntry(int which) const { return singleEntry[which]; }
    const zonalstatistic* LayerStatistics(int i, int which) const {
        return layerGrids[static_cast<std::size_t>(i)].statistics[which].get();
    }
    const zonalstatistic* SingleStatistics(int which) const { return singleStatistics[which].get(); }
    // The daily mean of the zone's sunshine book (zones 1..n).
    double ZoneSunshineMean(int zone) const { return sunshineBook[static_cast<std::size_t>(zone)].mean; }

private:
    // The three grids of one layer index i = 0..L, with their statistics.
    struct LayerGrids {
        float** potTranspiration = nullptr;
        float** realTranspiration = nullptr;
        float** potInterception = nullptr;
        int entry[3] = {};
        std::unique_ptr<zonalstatistic> statistics[3];
        std::vector<zone_entry> zones[3];
    };
    // The vegetation grids of one layer k = 1..L.
    struct Vegetation {
        float** landuse = nullptr;
        float** rootDepth = nullptr;
        float** lai = nullptr;
        float** coverage = nullptr;
        float** canopyResistance = nullptr;
        float** interceptionResistance = nullptr;
        float** roughness = nullptr;
    };
    struct SunshineBook {
        double count = 2, sum = 1, mean = 0.5, dayState = 0, weight = 2;
    };
    // Per-cell values of the radiation balance.
    struct CellRadiation {
        double K = 0, s = 0;
        float r = 0;
        float R = 0;
        float albedo = 0;
    };

    void Construct();
    void ReadSettings();
    void CheckSettings();
    void LinkInputGrids();
    void RegisterGrids();
    int NextEntry(bool firstOfGroup);
    float** NewGrid(float insideValue, float outsideValue);
    std::unique_ptr<zonalstatistic> NewStatistics(std::vector<zone_entry>& zones, int statcode, int precision,
                                                  const std::string& file, const std::string& title,
                                                  const std::string& module);
    void ReleaseGrids(bool unregister);

    bool IsValid(int r, int c) const { return IsValidCell(zone[r][c], nodata); }
    int ZoneIndex(int r, int c) const { return zoneTable ? SubbasinIndexOf(*zoneTable, zone[r][c]) : 0; }
    bool LayerPresent(int k, int r, int c) const;
    bool IsOpenWater(int r, int c) const;
    void ComputeSubSteps(double hourForSun);
    void UpdateSunshineBook();
    void PotentialETPRow(int r);
    CellRadiation CellRadiationBalance(int r, int c);
    void PenmanMonteithCell(int r, int c, const CellRadiation& rad);
    void DailyMethodCell(int r, int c, const CellRadiation& rad);

    int method = 0;  // 1 Penman-Monteith, 2 HAMON, 3 WENDLING, 4 HAUDE
    int inputFlags = 0;
    int netRadiation = 0;
    int interceptionLinked = 0;
    int layerCount = 1;

    float** zone = nullptr;
    float** albedo = nullptr;
    float** elevation = nullptr;
    float** humidity = nullptr;
    float** vaporPressure = nullptr;
    float** airPressure = nullptr;
    float** radiation = nullptr;
    float** sunshine = nullptr;
    float** windSpeed = nullptr;
    float** ssdTemp = nullptr;
    float** dayTemperature = nullptr;
    float** nightTemperature = nullptr;
    float** radiationCorrection = nullptr;
    float** snowStorage = nullptr;
    float** interceptionEvaporation = nullptr;
    float** landuseIndex = nullptr;  // "landuse" when L > 1
    float** soilResistance = nullptr;
    float** potentialEvaporation = nullptr;
    float** realEvaporation = nullptr;
    float** snowEvaporation = nullptr;
    float** correctedRadiation = nullptr;
    std::vector<LayerGrids> layerGrids;  // [0..L]
    std::vector<Vegetation> vegetation;  // [1..L]

    int lakeFlowControl = 0;
    int lakeInitMethod = 0;
    float albedoOpenWater = 0;
    float z0OpenWater = 0;
    float** lakeCodes = nullptr;
    float** pondingStorage = nullptr;

    float dayOfYear = 0;
    float pec[14] = {}, fk = 0, fh[14] = {};
    float amplitudeToday = 0, amplitude[14] = {}, amplitudeScale = 0, dayShare = 0, nightShare = 0, shareShift = 0,
          dtj = 0;
    float sunshineThreshold = 0;
    std::vector<SunshineBook> sunshineBook;  // [1..n]
    std::vector<float> cosz;                 // [1..n sub-steps]
    int subSteps = 0;
    float subStepHours = 0;
    double clearSkyRadiation = 0;  // Wh/m2 of the step, Rmax
    bool noDaylight = false;
    float CS[4] = {}, CG[4] = {};
    float transmissivity = 0, transmissivityMean = 0, transmissivityAmplitude = 0;

    // file names, write codes and statcodes of the keys
    std::string potFile, realFile, eipFile, potStat, realStat, eipStat, radStat;
    std::string evapFile, evapStat, realEvapFile, realEvapStat, snowFile, snowStat;
    int potCode = 0, realCode = 0, eipCode = 0, evapCode = 0, realEvapCode = 0, snowCode = 0;
    int potStatcode = 0, realStatcode = 0, eipStatcode = 0, radStatcode = 0, evapStatcode = 0,
        realEvapStatcode = 0, snowStatcode = 0;

    // potential evaporation, real evaporation, snow evaporation, corrected
    // radiation, "SSDTemp"
    int singleEntry[5] = {};
    // corrected radiation, real evaporation, potential evaporation, snow evaporation
    std::unique_ptr<zonalstatistic> singleStatistics[4];
    std::vector<zone_entry> singleZones[4];
    int nextEntry = 0;
};

}  // namespace tamsel
