#pragma once
// Snow accumulation and melt, with glaciers ("snow_model").
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"
#include "surface/snow_cell.h"

namespace tamsel {

class schneemodellklasse : public teilmodellklasse {
public:
    // The module's grids, in the order of their registration.
    enum Grid {
        kSolid, kLiquid, kTotal, kDays, kAge, kSnowRate, kRainRate, kOutflow, kMelt, kFirn, kIce, kGridCount
    };
    // The statistics, in the order of their creation.
    enum Statistic {
        kStatOutflow, kStatMelt, kStatStorage, kStatDays, kStatAge, kStatSnow, kStatRain, kStatAlbedo,
        kStatFirn, kStatIce, kStatGlacier, kStatCount
    };

    schneemodellklasse(int* error, const SubModelArgs& args);
    ~schneemodellklasse() override;

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    void FreeMemory() override;
    void CloseTracerStatistics() override;
    void RunTimeStep(long hour, long day, long month, long year) override;

    // One part (fraction f of the step) of an ordinary cell; returns its
    // melt in mm, not yet limited by the solid storage.
    virtual double CalcSnowMelt(double T, double f, int row, int col, double& ps);
    virtual void FlushStatistics();
    // Called after the snow evaporation of every step: at the run's end the
    // state files a restart reads must hold the snow that is left.
    void WriteEndState();
    virtual void SetRadiationCorrection(float** correction);
    // The solid snow storage; none when the module is off.
    virtual float** GetSnowStorage();
    virtual void SetSubbasinRunoff(RunoffArrays totalRunoff);
    virtual double GetSeasonalMeltFactor(long day, long month);
    virtual double GetSeasonalIceRadFactor(long day, long month);
    virtual double GetSeasonalSnowRadFactor(long day, long month);
    virtual double SaturationVaporPressure(double T);
    // Reads the lake switch when a lake grid exists, whether the module is on or off.
    virtual void InitLakeModel(const std::string& section);

    // Whether a subbasin holds glacier cells; the run object then compares
    // the zone table with the one that sizes the runoff arrays.
    bool HasGlacierSubbasins() const;
    const std::vector<int>& GetGlacierFlags() const { return glacierFlags; }
    // Outflow of the ice (0), firn (1) and glacier snow (2) storage of subbasin z.
    double GetGlacierOutflow(int storage, int z) const {
        return glacierQ[static_cast<std::size_t>(storage)][static_cast<std::size_t>(z)];
    }
    const SnowParameters& GetParameters() const { return parameters; }
    int GetGridIndex(Grid g) const { return grids[g].index; }
    const zonalstatistic* GetStatistic(Statistic s) const { return statistics[s].get(); }

private:
    struct FileKey {
        std::string file;
        int code = 0;
    };
    struct OwnedGrid {
        float** data = nullptr;
        int index = 0;
    };

    void Construct();
    void ReadSettings();
    void CloseControlFileOrFail();
    void CreateStatistic(Statistic s, const char* title, int precision);
    void LookUpGrids();
    void SetUpGlaciers();
    void LookUpForcing();
    void RegisterGrids();
    void RegisterOne(Grid g, const std::string& name, bool read);
    void ReleaseGrids(bool unregister);
    void ReleaseStatistics();

    void SnowCellLoop(long day, long month, long year);
    void AddStatistics();
    void RouteGlacierMelt();
    SnowForcing ForcingAt(int r, int c, float** temperatureGrid) const;
    bool IsValid(int r, int c) const { return !zone || IsValidCell(zone[r][c], nodata); }
    int SubbasinAt(int r, int c) const { return zoneTable ? SubbasinIndexOf(*zoneTable, zone[r][c]) : 0; }

    SnowParameters parameters;
    GlacierParameters glacier;
    SnowStepFactors factors;
    float z0 = 0;
    double meltMean = 0, meltAmplitude = 0;
    double iceMean = 0, iceAmplitude = 0, snowRadMean = 0, snowRadAmplitude = 0;
    double RMFMIN = 0, RMFMAX = 0;

    std::array<FileKey, kGridCount> gridKeys{};
    std::array<FileKey, kStatCount> statisticKeys{};
    std::array<OwnedGrid, kGridCount> grids{};
    std::array<std::vector<zone_entry>, kStatCount> zoneLists{};
    std::array<std::unique_ptr<zonalstatistic>, kStatCount> statistics{};
    int nextGridEntry = 0;

    // Glaciers: recession constants and outflows per storage (ice, firn, snow).
    bool hasGlaciers = false;
    std::array<double, 3> glacierK{};
    std::array<std::vector<double>, 3> glacierQ{};
    std::vector<int> glacierFlags;  // [0..n]

    float** zone = nullptr;
    float** elevation = nullptr;
    float** albedo = nullptr;
    std::vector<float**> landuseGrids;  // [1..L]
    int landuseLayers = 1;
    float** iceFirn = nullptr;
    float** globalRadiation = nullptr;
    float** vaporPressure = nullptr;
    float** windSpeed = nullptr;
    float** temperature = nullptr;
    float** precipitation = nullptr;
    float** temperatureNight = nullptr;

    float** radiationCorrection = nullptr;
    float** snowStorage = nullptr;
    RunoffArrays Qg = nullptr;
    int lakeFlowControl = 0;
    float** lakeCodes = nullptr;
    float** pondingStorage = nullptr;
};

}  // namespace tamsel
