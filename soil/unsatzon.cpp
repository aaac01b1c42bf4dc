// The soil model's construction: the values of its section and the order of
// the set-up steps; the zone table, grids, statistics and point files have
// sources of their own.
#include "soil/unsatzon.h"

#include <cstdio>
#include <limits>

#include "control/landuse_table.h"
#include "control/soil_table.h"
#include "framework/console.h"
#include "framework/subbasin_groups.h"

namespace tamsel {
namespace {

// Indexed by StatisticsLabel from kQDRAIN to kINFILT, so the order must follow that enum.
// kSUBSTEPS has no name here because ReadStorageSettings reads its key separately.
const char* const kStatisticsLabelNames[] = {"QDRAIN", "GWSTAND", "GWN", "SB_1_", "SB_2_", "ROOT", "INFEX", "POND",
                                             "QD",     "QI",      "QB",  "Qg",    "GWIN",  "GWEX", "MACRO", "INFILT"};

// The two prompts for one grid of the section: first its file name, then its write code.
struct GridPairPrompt {
    const char* file;
    const char* code;
};
// Row i belongs to GridPair value i, and ReadSettings walks the rows in this order, so a new grid
// needs its row and its enum value at the same position.
const GridPairPrompt kGridPairPrompts[] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the Saettigungs-Merker-Grids in ", "Writegrid Satt-Merker in "},
    {"name of the Infiltrations-Ueberschuss-Grids in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "},
};
// Catches a missing or surplus row, but not two rows that have changed places.
static_assert(sizeof(kGridPairPrompts) / sizeof(kGridPairPrompts[0]) == unsatzonmodellklasse::kGridPairs);

// In the order of PointFile, whose values index both this list and pointFileNames.
const char* const kPointFilePrompts[] = {"Name der Qbottom-Dateiin ",     "Name der Theta-Datei in ",
                                         "Name der hhyd-Datei in ",       "Name der Otherdata-Datei in ",
                                         "Name der etr-detail-Datei in ", "Name der interflow-Datei in "};

// The length limit passed along with the file names read from the section.
constexpr std::size_t kMaxPath = 1200;

// Storage constants are given in hours and kept in minutes; anything below
// 0.001 h would make the linear storage empty itself within a fraction of a
// step, so it takes that smallest constant.
float StorageConstantMinutes(double hours) { return hours >= 0.001 ? static_cast<float>(hours * 60) : 0.06f; }

// The base-flow recession is kept as its reciprocal; a negative constant
// switches the recession off.
float Reciprocal(double v) {
    if (v < 0) return 0.0f;
    // Zero is not the same as switched off: it gives an infinite reciprocal, returned explicitly
    // instead of dividing by zero. A constant of 50 gives 0.02.
    if (v == 0) return std::numeric_limits<float>::infinity();
    return static_cast<float>(1.0 / v);
}

}  // namespace

// When the base class reports an error or the module is off, nothing is set up and the members
// keep their defaults. The irrigation table is stored before Construct, so the set-up steps
// already find it.
unsatzonmodellklasse::unsatzonmodellklasse(int* error, const SubModelArgs& args, irrigation_entry* irrigation)
    : teilmodellklasse(error, args) {
    if ((error && *error) || IsOff()) return;
    irrigationTable = irrigation;
    ReportConstruction(error, [&] { Construct(); });
}

unsatzonmodellklasse::~unsatzonmodellklasse() {
    // The grid table may be gone already; only the data are ours to free.
    ReleaseTracers(false);
    ReleaseGrids(false);
}

// Runs the set-up in a fixed order. The control file is read sequentially, so ReadSettings,
// ReadSubbasinParameters and ReadStorageSettings must follow each other as their entries do in the
// section. The zone table comes first because the subbasin arrays are sized by its count. A
// failing step throws an int, which leaves this method uncaught.
void unsatzonmodellklasse::Construct() {
    PrintCompileLine(Out(), "unsatzon");
    // The layer count of entry 1 is taken for the whole module; without a table, or with an empty
    // one, it is 1. The next line also raises a count below 1 to 1.
    landuse_layer_count = multilayerTable && multilayerTable[0].Code > 0 ? multilayerTable[1].LayerCount : 1;
    if (landuse_layer_count < 1) landuse_layer_count = 1;
    // Minutes to milliseconds: a TimeStep of 60 gives 3600000.
    stepMilliseconds = static_cast<double>(TimeStep) * 60000.0;

    // A virtual call during construction runs this class's version, even if a derived class
    // overrides it.
    BuildZoneTable();
    CompleteZoneTable();
    ReadSettings();
    CheckControlPoint();
    CheckSoilMethod();

    // One element more than there are subbasins, so that subbasin i sits at index i as in the zone
    // table; element 0 stays 0. ReadSubbasinParameters writes by index and relies on this size.
    const std::size_t n = static_cast<std::size_t>(soilZones.count) + 1;
    for (std::vector<float>* a :
         {&subbasin_codes, &kelsqd, &kelsqi, &channel_network_density, &kelsqlat, &QBRedFaktor, &SnowRunoff_fraction})
        a->assign(n, 0.0f);
    ReadSubbasinParameters();
    ReadStorageSettings();
    CloseSection();

    LookUpGrids();
    // The statistics keys were read in ReadSettings. This list does not cover kQDRAIN, kPOND,
    // kGWIN and kGWEX, although their keys are read as well.
    CreateStatistics(kGWSTAND, "groundwater level [m below surface] (GWSTAND)", 4);
    CreateStatistics(kGWN, "groundwater recharge per zone [mm] (GWN)", 5);
    CreateStatistics(kSB1, "rel. soil moisture 0..root depth per zone ", 5);
    CreateStatistics(kSB2, "abs. soil moisture 0..profile depth per zone ", 5);
    CreateStatistics(kROOT, "root depth [mm per zone] ", 5);
    CreateStatistics(kINFEX, "Infiltration excess [mm per zone]  ", 5);
    CreateStatistics(kQD, "direct discharge [mm per Zone] (QD)", 6);
    CreateStatistics(kQI, "Interflow [mm per zone]", 6);
    CreateStatistics(kQB, "base flow [mm per Zone]", 6);
    CreateStatistics(kQg, "total runoff [mm per zone] (sum of QB, QI und QD)", 6);
    CreateStatistics(kMACRO, "macropore_infiltration_per_zone_[mm] ", 6);
    CreateStatistics(kINFILT, "total_infiltration_per_zone_[mm] ", 6);
    // Same condition as in ReadStorageSettings, which reads this statistic's key for method 3
    // only.
    if (soil_method == 3) CreateStatistics(kSUBSTEPS, "Number_of_Substeps_per_Time_Step[-] ", 6);

    // The largest layer count of the soils, with the number of soils in entry 0's Code: soils with
    // 20, 31 and 25 layers give 31. It is settled before the grids are registered and the initial
    // state is set up.
    layer_count = 0;
    if (soilTable) {
        for (int i = 1; i <= soilTable[0].Code; ++i)
            if (soilTable[i].LayerCount > layer_count) layer_count = soilTable[i].LayerCount;
        // Written back into the shared soil table, so other users of entry 0 see the maximum too.
        soilTable[0].LayerCount = layer_count;
    }

    // The grids must be registered before the initial state can be put into them, and the soil
    // water logged further down is that initial state.
    RegisterGrids();
    SetUpInitialState();
    InitLakeModel("[lake_model]");
    if (control_row > 0) CreatePointFiles();
    BuildVariantLabel();
    // The first format needs two ints and a double, the second a single double.
    LogSoilWater("soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                 "mean soil water content for all cells at model-start: %lf m^3/m^2\n");
    BuildGlacierFlags();
}

// Each call takes the next value of the section, so moving, adding or dropping one shifts all
// values after it. The format must also fit the target: %d an int, %lf a double, %s a string. The
// values are not checked here but in CheckControlPoint and CheckSoilMethod.
void unsatzonmodellklasse::ReadSettings() {
    std::FILE* f = ControlFile();
    ReadParameter(f, "%d", &soil_method, " methode of ");
    ReadParameter(f, "%d", &surface_water_interaction, " surface water interaction parameter of ");
    ReadParameter(f, "%d", &pond_use, " pond parameter of ");
    ReadParameter(f, "%d", &drainage_use, " drainage parameter of ");
    ReadParameter(f, "%d", &clay_use, " clay parameter ");
    ReadParameter(f, "%lf", &k_sat_clay, " k_sat. for clay  ");
    ReadParameter(f, "%lf", &ini_gw_level, " ini_gw_level  ");
    // For kGWSTAND the prompt becomes "name of the GWSTANDstatfiles in ". File name and code are
    // read as one pair here, while the grids below take two separate reads.
    for (int label = kQDRAIN; label <= kINFILT; ++label) {
        const std::string prompt = std::string("name of the ") + kStatisticsLabelNames[label] + "statfiles in ";
        StatisticsKey& key = statisticsKeys[static_cast<std::size_t>(label)];
        ReadParameterPair(f, "%s%d", &key.file, &key.statcode, prompt.c_str(), nullptr, kMaxPath);
    }
    for (int pair = 0; pair < kGridPairs; ++pair) {
        GridKey& key = gridKeys[static_cast<std::size_t>(pair)];
        ReadParameter(f, "%s", &key.file, kGridPairPrompts[pair].file, nullptr, kMaxPath);
        ReadParameter(f, "%d", &key.writeCode, kGridPairPrompts[pair].code);
    }
    ReadParameterPair(f, "%d%d", &control_row, &control_column, "control_raw/column for control point in ");
    for (int file = 0; file < kPointFiles; ++file)
        ReadParameter(f, "%s", &pointFileNames[static_cast<std::size_t>(file)], kPointFilePrompts[file], nullptr,
                      kMaxPath);
}

// The row is tested first because it then serves as an index into ValidColumnRanges. Rows too
// large end with code 8, columns outside the row's range with code 9.
void unsatzonmodellklasse::CheckControlPoint() {
    if (control_row > nrows) {
        Out() << "in modul " << objectName_ << ":\n"
              << "row index (" << control_row << ") for output-cell must be between " << 1 << " and " << nrows
              << " \n";
        throw 8;
    }
    // A row of 0 or less switches the point files off; its only column is 0.
    const ColumnRange range = control_row > 0 ? ValidColumnRanges[control_row] : ColumnRange{0, 0};
    // If the row's valid cells run from column 5 to 40, column 3 is refused. With a row of 0 or
    // less, any column other than 0 is refused too.
    if (control_column < range.first || control_column > range.last) {
        Out() << "in modul " << objectName_ << ":\n"
              << "column index (" << control_column << ") for output-cell must be between " << 1 << " and "
              << ncols << " \n"
              << "all other cells in this row are nodata!\n";
        throw 9;
    }
}

// Only 2 and 3 pass; anything else, including the default 0, ends with code 91. The value later
// decides whether the substep entries are read and their statistic created.
void unsatzonmodellklasse::CheckSoilMethod() {
    if (soil_method == 2 || soil_method == 3) return;
    Out() << "in modul " << objectName_ << ":\n"
          << "invalid method (" << soil_method << ")\n"
          << "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite Differences with "
             "dynamically calculated timestep\n\n";
    throw 91;
}

void unsatzonmodellklasse::ReadSubbasinParameters() {
    // The position in this list is the index used in the loop below, so names and indices must be
    // changed together.
    std::vector<SubbasinGroupRow> rows = {{"kelsqd", "", {}},
                                          {"kelsqi", "", {}},
                                          {"channel network density", "", {}},
                                          {"kelsqlat", "", {}},
                                          {"QB-Red.Faktor", "", {}},
                                          {"SnowRunoff_fraction", "", {}}};
    ReadSubbasinGroupParameters(ControlFile(), soilZones, objectName_, controlFilePath, rows, Out());
    // Starts at 1, leaving element 0 at 0. For example, a kelsqd of 10 hours is stored as 600
    // minutes, one of 0.0005 hours as 0.06, and a kelsqlat of 0.4 as 2.5.
    for (int i = 1; i <= soilZones.count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        kelsqd[at] = StorageConstantMinutes(rows[0].values[at]);
        kelsqi[at] = StorageConstantMinutes(rows[1].values[at]);
        channel_network_density[at] = static_cast<float>(rows[2].values[at]);
        kelsqlat[at] = Reciprocal(rows[3].values[at]);
        QBRedFaktor[at] = static_cast<float>(rows[4].values[at]);
        SnowRunoff_fraction[at] = static_cast<float>(rows[5].values[at]);
        subbasin_codes[at] = static_cast<float>(soilZones.zones[at].code);
    }
}

void unsatzonmodellklasse::ReadStorageSettings() {
    std::FILE* f = ControlFile();
    ReadParameter(f, "%d", &StorageReadCode, "read control parameter for storage grids for ");
    ReadParameter(f, "%s", &storage_file_name, "name of the storage content file ", nullptr, kMaxPath);
    // The remaining entries belong to method 3 alone. With method 2 they are not read, and
    // dParameterMinStep and the substep keys keep their defaults.
    if (soil_method != 3) return;
    ReadParameter(f, "%lf", &dParameterMinStep, "minimum dynamic time step in secounds ");
    StatisticsKey& key = statisticsKeys[kSUBSTEPS];
    ReadParameterPair(f, "%s%d", &key.file, &key.statcode, "name of the SUBSTEPSstatfiles in ", nullptr, kMaxPath);
    ReadParameter(f, "%s", &substepsGrid.file, "name of SUBSTEPS-Grids for ", nullptr, kMaxPath);
    ReadParameter(f, "%d", &substepsGrid.writeCode, "Writegrid SUBSTEPS-Grid in   ");
}

// Called after the last read of the section. Ownership is given up before fclose, so the file is
// not closed a second time when the object is destroyed, even if closing fails and code 11 is
// thrown.
void unsatzonmodellklasse::CloseSection() {
    std::FILE* f = controlFile.release();
    if (f && std::fclose(f) != 0) {
        Out() << "control file \"" << controlFilePath << "\" cannot be closed\n";
        throw 11;
    }
}

// The order of the tests matters: the pointers and the row are checked before the row's range is
// read, and the column before the grid is. Before BuildZoneTable has set the grid, no cell counts
// as a soil cell.
bool unsatzonmodellklasse::IsSoilCell(int row, int col) const {
    if (!soilZoneGrid || !ValidColumnRanges || row < 1 || row > nrows) return false;
    const ColumnRange& range = ValidColumnRanges[row];
    return col >= 1 && col >= range.first && col <= range.last && IsValidCell(soilZoneGrid[row][col], nodata);
}

std::string unsatzonmodellklasse::GetStorageFileName() { return IsOff() ? std::string() : storage_file_name; }
// A module that is off has not read its section, so it reports 0 here and an empty name above.
int unsatzonmodellklasse::GetStorageReadCode() { return IsOff() ? 0 : StorageReadCode; }

}  // namespace tamsel
