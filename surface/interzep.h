#pragma once
// Interception of the water input per vegetation layer ("interception_model").
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"

namespace tamsel {

// The canopy of one layer at one cell, as plain values.
namespace interception {

// Storage capacity (mm): IntercepCap per unit leaf area, or the module's
// SIdicke where the land use gives none (a value below 0).
inline float Capacity(float intercepCap, float lai, float siDicke) {
    return intercepCap < 0 ? lai * siDicke : intercepCap * lai;
}

// The share vcf of the water h reaching the layer fills its storage;
// throughfall holds the rest and overflow what the storage cannot keep
// (already left out of storage, not yet added to throughfall).
struct Filling {
    float throughfall = 0;  // (1 - vcf) h
    float overflow = 0;
    float storageBefore = 0;
    float storageFilled = 0;  // before the overflow leaves
};
inline Filling Fill(float h, float vcf, float capacity, float& storage) {
    Filling f;
    f.throughfall = (1 - vcf) * h;
    f.storageBefore = storage;
    storage += vcf * h;
    f.storageFilled = storage;
    if (storage > capacity) {
        f.overflow = storage - capacity;
        storage = capacity;
    }
    return f;
}

// Evaporation from the storage by method 1 (limited by the potential
// transpiration T) or 2 (by the potential interception evaporation E); other
// methods evaporate nothing. Returns the evaporation; taken receives what
// came off T.
inline float Evaporate(int method, float& storage, float& T, float E, float& taken) {
    taken = 0;
    float ei = 0;
    if (method == 1) {
        ei = storage < T ? storage : T;
        taken = ei;
    } else if (method == 2) {
        ei = storage < E ? storage : E;
        taken = ei < T ? ei : T;
    } else {
        return 0;
    }
    T -= taken;
    storage -= ei;
    return ei;
}

}  // namespace interception

class interzeptionsmodellklasse : public teilmodellklasse {
public:
    // Per layer 0..L: the module's three quantities.
    enum Quantity { kEvaporation, kStorage, kThroughfall, kQuantities };

    interzeptionsmodellklasse(int* error, const SubModelArgs& args);
    ~interzeptionsmodellklasse() override;

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    void RunTimeStep(long hour, long day, long month, long year) override;
    void CloseTracerStatistics() override;
    void FreeMemory() override;
    virtual void FlushStatistics();

    int GetLayerCount() const { return layers; }
    int GetEvaporationMethod() const { return evaporationMethod; }
    float GetSIdicke() const { return SIdicke; }
    const zonalstatistic* GetStatistics(int quantity, int layer) const {
        return statistics[static_cast<std::size_t>(quantity)][static_cast<std::size_t>(layer)].get();
    }
    const std::string& GetGridFileName(int quantity, int layer) const {
        return gridFiles[static_cast<std::size_t>(quantity)][static_cast<std::size_t>(layer)];
    }
    const std::string& GetStatisticsFileName(int quantity, int layer) const {
        return statisticsFiles[static_cast<std::size_t>(quantity)][static_cast<std::size_t>(layer)];
    }
    int GetGridIndex(int quantity, int layer) const {
        return gridIndex[static_cast<std::size_t>(quantity)][static_cast<std::size_t>(layer)];
    }

private:
    void Construct();
    void ReadSettings();
    void CloseSection();
    void LookUpGrids();
    void RegisterGrids();
    void CreateStatistics();
    float** NewGrid();
    void ReleaseAll(bool unregister);

    // One cell of the step; the layer fills of one and of several layers.
    void OneLayerCell(int r, int c, float P);
    void SeveralLayersCell(int r, int c, float P);
    // The cell's land-use record of layer k, null where the layer is missing.
    const landuse_entry* LanduseOf(int k, int r, int c) const;
    void AddTracerStatistics(int r, int c, int zone, float storage);
    // The statistics of the step's cells, each summed in row order.
    void AddStatistics();
    float& Own(int quantity, int layer, int r, int c) {
        return grids[static_cast<std::size_t>(quantity)][static_cast<std::size_t>(layer)][r][c];
    }

    int layers = 1;
    int evaporationMethod = 0;
    float SIdicke = 0;
    // Per quantity and layer 0..L.
    std::vector<std::string> gridFiles[kQuantities];
    std::vector<std::string> statisticsFiles[kQuantities];
    int writeCodes[kQuantities] = {};
    int statcodes[kQuantities] = {};
    std::vector<float**> grids[kQuantities];
    std::vector<int> gridIndex[kQuantities];
    std::vector<std::vector<zone_entry>> zoneLists[kQuantities];
    std::vector<std::unique_ptr<zonalstatistic>> statistics[kQuantities];

    float** waterInput = nullptr;
    float** elevation = nullptr;
    float** iceFirn = nullptr;
    std::vector<float**> landuseGrids;     // [1..L]
    std::vector<float**> laiGrids;         // [1..L]
    std::vector<float**> coverageGrids;    // [1..L]
    std::vector<float**> potTranspiration;   // [0..L]
    std::vector<float**> potInterception;    // [0..L]
    std::vector<float**> realTranspiration;  // [0..L]
};

}  // namespace tamsel
