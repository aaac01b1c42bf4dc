// The soil model's grids of other modules, its own registered grids, its
// statistics files, the variant label and the glacier subbasins.
#include "framework/glacier.h"
#include "soil/unsatzon.h"

namespace tamsel {
namespace {

// Printed by LookUpGrids as a notice only: the run goes on with flowTimes null, and surface runoff
// is then taken to reach the gauge at once, apart from the effect of the linear storage.
const char* const kNoFlowTimes =
    "\n------------------------------------------------------------------------\n\n"
    "ACHTUNG! Es wurde kein Fliesszeitengrid fuer den Landoberflaechenabfluss\n"
    "einglesen. Es wird nun angenommen, dass aller Landoberflaechenabfluss\n"
    "sofort am Pegel wirksam wird (abgesehen von der Wirkung des Einzel-\n"
    "linearspeichers. Fliesszeitengrid kann mit Gradix erzeugt werden, wobei\n"
    "die Fliesszeiten jeweils in Sekunden angegeben werden und hier in \n"
    "Intervalle umgerechnet werden\n\n"
    "------------------------------------------------------------------------\n\n";

}  // namespace

// Fetches pointers into GridTable; the matrices are not copied, so a write through them changes
// the shared grid. Optional grids end up null when FindGrid gives no positive index, and their
// users have to test for that. Call it once per set of loaded grids: the ponding conversion below
// multiplies in place, and a second pass would scale the values by 1000 again.
void unsatzonmodellklasse::LookUpGrids() {
    auto require = [this](const std::string& name) { return GridTable[RequireGrid(name)].data; };
    auto find = [this](const std::string& name) {
        const int index = FindGrid(name);
        return index > 0 ? GridTable[index].data : nullptr;
    };
    const int L = landuse_layer_count;
    // One slot more than there are layers, so that the layer number is the index. For land use,
    // root depth and coverage slot 0 stays null.
    const auto layers = static_cast<std::size_t>(L) + 1;
    landuseGrids.assign(layers, nullptr);
    rootDepthGrids.assign(layers, nullptr);
    coverageGrids.assign(layers, nullptr);
    potTranspiration.assign(layers, nullptr);
    realTranspiration.assign(layers, nullptr);
    for (int k = 1; k <= L; ++k) {
        const std::string layer = std::to_string(k);
        landuseGrids[static_cast<std::size_t>(k)] = require("landuse" + layer);
        rootDepthGrids[static_cast<std::size_t>(k)] = require("root_depth" + layer);
        coverageGrids[static_cast<std::size_t>(k)] = require("vegetation_coverage_degree" + layer);
    }
    // Transpiration also has a layer 0, unlike the three grids above: with two land use layers,
    // landuse1 and landuse2 are fetched, but pot_transpiration0 to pot_transpiration2.
    for (int k = 0; k <= L; ++k) {
        const std::string layer = std::to_string(k);
        potTranspiration[static_cast<std::size_t>(k)] = require("pot_transpiration" + layer);
        realTranspiration[static_cast<std::size_t>(k)] = require("real_transpiration" + layer);
    }
    potentialEvaporation = require("potential_evaporation");
    realEvaporation = require("real_evaporation");
    slopeAngle = require("slope_angle");
    soilTypes = require("soil_types");
    waterInput = GridTable[RequireOneOf3Grids("throughfall0", "snowcover_outflow", "precipitation")].data;
    if (pond_use == 1) {
        maxPonding = require("max_ponding_storage");
        // m to mm, in place: every module that reads it later sees mm. Every
        // soil cell, code 0 included.
        ForEachSoilCell([&](int r, int c) { maxPonding[r][c] *= 1000.0f; });
    }
    if (drainage_use == 1) {
        drainageDepth = require("drainage_depth");
        drainageDistance = require("drainage_distance");
    }
    if (clay_use == 1) clayDepth = require("clay_depth");
    snowStorage = find("snowstorage_solid");
    flowTimes = find("flow_times");
    if (!flowTimes) Out() << kNoFlowTimes;
}

// The statistic gets a raw pointer into its own copy of the zone list, kept in zoneLists under the
// same label. Storing the copy in the member keeps that pointer valid after the return, as long as
// the list is not assigned or resized again.
void unsatzonmodellklasse::CreateStatistics(int label, const char* title, int precision) {
    const auto at = static_cast<std::size_t>(label);
    std::vector<zone_entry>& list = zoneLists[at];
    list = ZoneListCopy(&soilZones);
    const StatisticsKey& key = statisticsKeys[at];
    int error = 0;
    auto statistic = std::make_unique<zonalstatistic>(
        error, OutStream(), statisticsTable, statisticsSize, RelCellArea, nrows, ncols, list.data(), soilZones.count,
        key.statcode, precision, key.file, outputListCount, outputList.empty() ? nullptr : outputList.data());
    // Thrown before the move, so statistics[at] never receives an object whose constructor
    // reported an error; the local pointer destroys it.
    if (error != 0) throw error;
    statistics[at] = std::move(statistic);
    statistics[at]->WriteHeader(title, objectName_, statisticsTable, statisticsSize);
}

// Allocates a grid, enters it in GridTable and returns its matrix. The matrix belongs to
// ownedGrids and lives until ReleaseGrids. nextGridEntry carries the search position from call to
// call, so RegisterGrids has to set it first. With 12 and 14 free and 13 taken, the first call
// uses 12, the next one passes over 13 and uses 14.
float** unsatzonmodellklasse::RegisterNamed(const std::string& internalName, const std::string& file, int writeCode,
                                            bool layered, bool everyCell) {
    OwnedGrid& g = ownedGrids.emplace_back();
    AllocateOwned(g, layered, everyCell);
    // Entries from the first free one on; one that another module still holds
    // (behind a gap left by a release) is passed over, never overwritten.
    while (nextGridEntry < gridmaxanzahl && !GridTable[nextGridEntry].internal_name.empty()) ++nextGridEntry;
    // ReleaseGrids needs this index to take the entry out of the table again.
    g.index = nextGridEntry;
    RegisterGrid(nextGridEntry, file, g.data, g.layered, g.layers, internalName, writeCode);
    ++nextGridEntry;
    return g.data;
}

// Writes nodata to the cells that are not soil cells, in layers 1 to layer_count of a stack too.
// Soil cells are not written here, and with everyCell no cell is.
void unsatzonmodellklasse::AllocateOwned(OwnedGrid& g, bool layered, bool everyCell) {
    g.data = matrix(1, nrows, 1, ncols);
    if (layered && !g.layered) {
        g.layered = matrix3d(1, nrows, 1, ncols, layer_count);
        // Kept with the grid because free_matrix3d is given the layer count again on release.
        g.layers = layer_count;
    }
    if (everyCell) return;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (IsSoilCell(r, c)) continue;
            g.data[r][c] = nodata;
            for (int k = 1; layered && k <= layer_count; ++k) g.layered[r][c][k] = nodata;
        }
    }
}

// A negative pair stands for a grid without an entry in gridKeys: it takes its internal name as
// the file name and write code 0. Register("Max_Pumping", -1) therefore passes "Max_Pumping"
// twice.
float** unsatzonmodellklasse::Register(const std::string& internalName, int pair, bool layered, bool everyCell) {
    if (pair < 0) return RegisterNamed(internalName, internalName, 0, layered, everyCell);
    const GridKey& key = gridKeys[static_cast<std::size_t>(pair)];
    return RegisterNamed(internalName, key.file, key.writeCode, layered, everyCell);
}

// Both branches register the same names with the same keys and differ only in order, which decides
// the table index each grid gets. A grid added to one branch belongs in the other as well.
void unsatzonmodellklasse::RegisterStateGrids() {
    // The order of the entries follows the order in which the state is set
    // up: read back from files, or built from the groundwater layer.
    if (StorageReadCode == 1 || StorageReadCode == 3) {
        Register("theta", kThetaStacks, true);
        Register("geodetic_heads", kHgeoStacks, true);
        Register("hydraulic_heads", kHhStacks, true);
        Register("groundwater_distance", kGWSTANDGrid);
        Register("groundwater_level", kGWLEVEL);
        Register("Theta_in_GWLEVEL", kGWtheta);
        Register("baseflow", kDELTAGW);
        if (pond_use == 1) Register("ponding_storage", kPONDGrid);
    } else {
        Register("groundwater_distance", kGWSTANDGrid);
        Register("geodetic_heads", kHgeoStacks, true);
        Register("theta", kThetaStacks, true);
        Register("hydraulic_heads", kHhStacks, true);
        if (pond_use == 1) Register("ponding_storage", kPONDGrid);
        Register("baseflow", kDELTAGW);
        Register("groundwater_level", kGWLEVEL);
        Register("Theta_in_GWLEVEL", kGWtheta);
    }
}

// The calls run in table order, so moving one shifts the indices of the grids after it. A full
// table, reported as entry 0, is refused before anything is allocated.
void unsatzonmodellklasse::RegisterGrids() {
    nextGridEntry = FirstFreeGridEntry(GridTable);
    if (nextGridEntry == 0) {
        Out() << "no more free grids in memeory, (max. " << gridmaxanzahl << ")!\n";
        throw 12;
    }
    RegisterStateGrids();
    Register("q_down", kQuntenStacks, true);
    Register("SB_1_grid", kSB05);
    Register("MeanThetaInRootZone", -1);
    if (irrigationTable) {
        irrigationCodes = GridTable[RequireGrid("irrigation_codes")].data;
        Register("irrigation_amounts", kIRRIG);
        Register("Max_Pumping", -1);
        Register("SBLOW_grid", -1);
        Register("SBHIGH_grid", -1);
    }
    // These two grids are registered for every cell, so no nodata is written outside the soil
    // cells.
    Register("GWTableExtern", -1, false, true);
    Register("Balance", -1, false, true);
    Register("tangens_beta", -1);
    Register("SB_2_grid", kSB1_);
    Register("macropore_infiltration", kMacropore);
    // Its file name and write code come from substepsGrid and not from gridKeys, hence the direct
    // call of RegisterNamed.
    if (soil_method == 3) RegisterNamed("number_of_substeps", substepsGrid.file, substepsGrid.writeCode, false, false);
    Register("ROOTgrid", kWURZ);
    Register("groundwater_recharge", kGWNGrid);
    Register("Capillar_Uprise", kUprise);
    Register("Percolation", kPercol);
    // DirectRunoffSiltingUp takes precedence; the second name is looked up only when the first is
    // not found. With neither, the pointer is null.
    int silting = FindGrid("DirectRunoffSiltingUp");
    if (silting == 0) silting = FindGrid("SurfStorSiltingUp");
    siltingUpRunoff = silting > 0 ? GridTable[silting].data : nullptr;
    Register("directflow", kQDGrid);
    Register("interflow", kQIGrid);
    Register("_oldDELTAGW_", -1);
    Register("infiltration_excess", kINFEXGrid);
    Register("infiltration_saturation", kSattMerker);
    if (drainage_use == 1) {
        Register("drainage_flow", kQDRAINGrid);
        Register("drainage_level", -1);
        CreateStatistics(kQDRAIN, "drainage discharge [mm per zone] (QDRAIN)", 5);
    }
    if (pond_use == 1) CreateStatistics(kPOND, "ponding water storage content [mm per zone]  ", 5);
}

// Tests the pointers that LookUpGrids sets, so it has to run after it. Flow times and ponding
// alone give "+ft,+po,".
void unsatzonmodellklasse::BuildVariantLabel() {
    variant_label.clear();
    if (flowTimes) variant_label += "+ft,";
    if (irrigationTable) variant_label += "+ir,";
    if (surface_water_interaction == 1) variant_label += "+srf1";
    if (surface_water_interaction > 1) variant_label += "+srf2,";
    if (drainageDepth && drainageDistance) variant_label += "+dr,";
    if (clayDepth) variant_label += "+cl,";
    if (maxPonding) variant_label += "+po,";
}

// Without an ice_firn grid the flags are cleared, so that a repeated call does not keep those of
// an earlier one. Otherwise soilZones and soilZoneGrid must be filled already, since the flags are
// kept by subbasin index.
void unsatzonmodellklasse::BuildGlacierFlags() {
    const int index = FindGrid("ice_firn");
    iceFirn = index > 0 ? GridTable[index].data : nullptr;
    hasGlacierFlags = iceFirn != nullptr;
    if (!hasGlacierFlags) {
        glacierFlags.clear();
        return;
    }
    glacierFlags = GlacierSubbasinFlags(
        soilZones.count, nrows, ValidColumnRanges, iceFirn, [this](int r, int c) { return IsSoilCell(r, c); },
        [this](int r, int c) { return SubbasinIndexOf(soilZones, soilZoneGrid[r][c]); });
}

// Each entry leaves the table before its matrices are freed. With unregister false the table
// entries are not touched and still hold the freed pointers, so the table must not be used for
// these grids afterwards. The final clear makes a second call harmless.
void unsatzonmodellklasse::ReleaseGrids(bool unregister) {
    for (OwnedGrid& g : ownedGrids) {
        if (unregister) UnregisterGrid(g.index);
        if (g.layered) free_matrix3d(g.layered, 1, nrows, 1, ncols, g.layers);
        if (g.data) free_matrix(g.data, 1, nrows, 1, ncols);
    }
    ownedGrids.clear();
}

// Labels without a statistic are null and skipped. Release() is called while the object still
// exists; the reset then destroys it and lets a repeated call do nothing.
void unsatzonmodellklasse::ReleaseStatistics() {
    for (auto& s : statistics) {
        if (s) s->Release();
        s.reset();
    }
}

}  // namespace tamsel
