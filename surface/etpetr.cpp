// The evapotranspiration module's construction: its section and checks, the
// input grids by method, the grids and statistics of every vegetation layer,
// the lake section, the flush and the release.
#include "surface/etpetr.h"

#include <cmath>
#include <cstdio>

#include "control/landuse_table.h"
#include "framework/console.h"
#include "framework/pathnames.h"
#include "surface/etp_physics.h"

namespace tamsel {
namespace {

// Bound handed to the reads of file names in ReadSettings.
constexpr std::size_t kMaxPath = 1200;

const char* const kModelBox = "\n\n---------------------- error in evapotranspiration model ------------------- \n";
const char* const kBoxEnd = "\n\n-----------------------------------------------------------------------\n\n";
const char* const kBar = "-------------------------------------------------------------------\n";

// The label ends the title of the potential transpiration statistics. The default branch returns
// text too, so the concatenation into a std::string never meets a null pointer.
const char* MethodLabel(int method) {
    switch (method) {
        case 1: return "(Penman/Monteith)_";
        case 2: return "(HAMON)_";
        case 3: return "(WENDLING)_";
        case 4: return "(HAUDE)_";
        default: return "(unknown_method)_";
    }
}

}  // namespace

// The base class runs first and may report an error or find the module switched off. In both cases
// Construct is skipped and no grids are allocated, which is why the public methods below test
// IsOff() before they work. The integer codes thrown by the construction steps pass through
// ReportConstruction.
verdunstungsmodellklasse::verdunstungsmodellklasse(int* error, const SubModelArgs& args)
    : teilmodellklasse(error, args) {
    if ((error && *error) || IsOff()) return;
    ReportConstruction(error, [&] { Construct(); });
}

// With false the matrices are freed and GridTable is left untouched. Unregistering and the last
// output of the statistics happen in FreeMemory, after which nothing is left to free here.
verdunstungsmodellklasse::~verdunstungsmodellklasse() { ReleaseGrids(false); }

// The order of the steps matters: the layer count is needed by the method check in ReadSettings
// and sizes the vectors that the later steps index. The method read from the control file decides
// which inputs LinkInputGrids looks up, and RegisterGrids needs the file names and codes.
void verdunstungsmodellklasse::Construct() {
    PrintCompileLine(Out(), "etpetr");
    zone = ZoneGridData();
    // The layer count is taken from entry 1 of the table, and only when entry 0 carries a positive
    // code; otherwise the vegetation counts as one layer.
    layerCount = multilayerTable && multilayerTable[0].Code > 0 ? multilayerTable[1].LayerCount : 1;
    if (layerCount < 1) layerCount = 1;
    // Layers are numbered from 1, hence the extra element. In layerGrids index 0 holds the totals
    // over the layers; LinkInputGrids leaves index 0 of vegetation unfilled.
    layerGrids.resize(static_cast<std::size_t>(layerCount) + 1);
    vegetation.resize(static_cast<std::size_t>(layerCount) + 1);
    ReadSettings();
    CheckSettings();
    LinkInputGrids();
    RegisterGrids();
    // Indexed by zone number from 0 to count, so 8 zones need 9 books; without a zone table one
    // book remains.
    sunshineBook.assign(static_cast<std::size_t>(zoneTable ? zoneTable->count : 0) + 1, SunshineBook{});
    cosz.assign(25, 0.0f);
}

// The values have no keys that would allow another order: the sequence of reads is the layout of
// the control file section. A read added, dropped or moved here shifts the meaning of everything
// behind it. Code 44 stands for a method that does not suit the setup, 45 for a short monthly
// table, 10 for a short row.
void verdunstungsmodellklasse::ReadSettings() {
    std::FILE* f = ControlFile();
    ReadParameter(f, "%d", &method, "Methode fuer ");
    if (method > 1 && layerCount > 1) {
        Out() << kModelBox
              << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor unlayered "
                 "Vegetation. Actual parameters: method: "
              << method << ", number of layers: " << layerCount << kBoxEnd;
        throw 44;
    }
    // Exactly 1440 minutes passes, 720 is refused. Steps of several days are allowed; the WENDLING
    // and HAUDE formulas take the number of days as a factor.
    if (method > 1 && TimeStep < 1440) {
        Out() << kModelBox
              << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor daily time "
                 "steps or larger. The actual time step is less than 1440 min.\nactual parameters: method: "
              << method << ", timestep: " << TimeStep << " minutes" << kBoxEnd;
        throw 44;
    }
    // The two monthly tables are bare numbers; a short table is reported at
    // once, before the reads behind it take its rest for their values.
    auto readMonths = [&](float* table, const char* parameter, const char* method) {
        // The months go to indices 1 to 12; CheckSettings fills 0 and 13 later. fscanf skips line
        // breaks, so the twelve numbers may span several lines. At the end of the file it returns
        // a negative value, which the test below catches as well.
        const int n = std::fscanf(f, "%f%f%f%f%f%f%f%f%f%f%f%f", &table[1], &table[2], &table[3], &table[4],
                                  &table[5], &table[6], &table[7], &table[8], &table[9], &table[10], &table[11],
                                  &table[12]);
        if (n < 12) {
            Out() << kModelBox << "there have to be 12 (monthly) values for the " << parameter << " for \n"
                  << method << " in the control file." << kBoxEnd;
            throw 45;
        }
    };
    // Both tables are read whatever the method is, so a Penman/Monteith section must hold them
    // too.
    readMonths(pec, "PEC-parameter", "HAMON-evaporation");
    readMonths(fh, "fh-parameter", "HAUDE-evaporation");
    ReadParameter(f, "%f", &fk, "fk - Coastfactor (WENDLING) for");
    ReadParameter(f, "%s", &potFile, "Name of the ETP-Grids for ", nullptr, kMaxPath);
    ReadParameter(f, "%d", &potCode, "Writegrid ETP for ");
    ReadParameterPair(f, "%s%d", &potStat, &potStatcode, "Name of ETP-stat.file for ", nullptr, kMaxPath);
    ReadParameter(f, "%s", &realFile, "Name of the ETR-Grids for ", nullptr, kMaxPath);
    ReadParameter(f, "%d", &realCode, "Writegrid ETR for    ");
    ReadParameterPair(f, "%s%d", &realStat, &realStatcode, "Name of the ETR-stat.file for ", nullptr, kMaxPath);
    ReadParameter(f, "%s", &evapFile, "Name of the evaporation_potential-grid for ", nullptr, kMaxPath);
    ReadParameter(f, "%d", &evapCode, "Writegrid EVAP for    ");
    ReadParameterPair(f, "%s%d", &evapStat, &evapStatcode, "Name of the evaporation_potential-stat.files for ",
                      nullptr, kMaxPath);
    ReadParameter(f, "%s", &realEvapFile, "Name of the evaporation_real grid for ", nullptr, kMaxPath);
    ReadParameter(f, "%d", &realEvapCode, "Writegrid evaporation real for    ");
    ReadParameterPair(f, "%s%d", &realEvapStat, &realEvapStatcode, "Name of the evaporation_real-stat.files for ",
                      nullptr, kMaxPath);
    ReadParameter(f, "%s", &snowFile, "Name of the snow evaporation grid for ", nullptr, kMaxPath);
    ReadParameter(f, "%d", &snowCode, "Writegrid snow evaporation for    ");
    ReadParameterPair(f, "%s%d", &snowStat, &snowStatcode, "Name of the evaporation_real-stat.files for ", nullptr,
                      kMaxPath);
    ReadParameter(f, "%s", &eipFile, "Name of the EIP-Grids for ", nullptr, kMaxPath);
    ReadParameter(f, "%d", &eipCode, "Writegrid ETP for ");
    ReadParameterPair(f, "%s%d", &eipStat, &eipStatcode, "Name of EIP-stat.file for ", nullptr, kMaxPath);
    // For the corrected radiation the section gives the statistics alone; the name and write code
    // of its grid are fixed in RegisterGrids.
    ReadParameterPair(f, "%s%d", &radStat, &radStatcode, "Name of the RGEX-stat.file for ", nullptr, kMaxPath);

    // Rows of numbers without a prompt: a row that holds fewer than it needs
    // would leave coefficients unset, so it is refused by name.
    auto shortRow = [&](const char* row, int needed) {
        Out() << "error in control file, section [" << objectName_ << "]: the row of " << row << " needs "
              << needed << " numbers\n";
        throw 10;
    };
    if (std::fscanf(f, "%f%f%f%f", &CG[0], &CG[1], &CG[2], &CG[3]) != 4)
        shortRow("coefficients CG (relative radiation from relative sunshine duration)", 4);
    // Takes what is left of the row, such as a remark behind the numbers, which would otherwise
    // stop the next fscanf.
    ReadRestOfLine(f, &workBuffer2);
    if (std::fscanf(f, "%f%f%f%f", &CS[0], &CS[1], &CS[2], &CS[3]) != 4)
        shortRow("coefficients CS (relative sunshine duration from relative radiation)", 4);
    ReadRestOfLine(f, &workBuffer2);
    if (std::fscanf(f, "%f%f", &transmissivityMean, &transmissivityAmplitude) != 2)
        shortRow("atmospheric transmissivity (mean and annual amplitude)", 2);
    ReadRestOfLine(f, &workBuffer2);
    if (std::fscanf(f, "%f", &amplitudeScale) != 1) shortRow("the elevation scale of the temperature amplitude", 1);
    ReadRestOfLine(f, &workBuffer2);
    // A missing number in whichever month ends with the same message. As with the other monthly
    // tables, indices 0 and 13 are filled in CheckSettings.
    for (int m = 1; m <= 12; ++m)
        if (std::fscanf(f, "%f", &amplitude[m]) != 1) shortRow("monthly mean daily temperature amplitudes", 12);
    ReadRestOfLine(f, &workBuffer2);
    // dayShare is the part of the temperature amplitude given to the day; its range is checked in
    // CheckSettings, where the night share is derived from it.
    if (std::fscanf(f, "%f%f", &dayShare, &dtj) != 2) {
        Out() << "Fehler beim Lesen der Aufteilungsrate der Temperaturamplitude auf Tag/Nacht  \nbzw. des die "
                 "Jahresschwankung dieses Parameters angebenden deltawertes dtj\n";
        throw 10;
    }
    ReadRestOfLine(f, &workBuffer2);
}

// Refuses unusable coefficients first and derives values afterwards: the sunshine threshold, the
// neighbour months of the monthly tables and the night share. It also closes the control file, so
// all reads of this section must come before it.
void verdunstungsmodellklasse::CheckSettings() {
    if (dayShare < 0 || dayShare > 1) {
        Out() << "\n\n---------------------------- Fehler in Steuerdatei --------------------\n\nDie Aufteilung der "
                 "Temperatur-Amplitude zwischen Tag- und Nachttemperatur\nmuss so erfolgen, dass der Anteil fuer "
                 "den Tag zwischen 0...1 liegt. \ngelesen: Amplitude_Anteil_Tag: "
              << dayShare << "\n\n-----------------------------------------------------------------------\n";
        throw 10;
    }
    // CG[0] is the relative radiation that remains without sunshine, the constant term of the
    // relation. Both limits are themselves allowed.
    if (CG[0] < 0.05f) {
        Out() << "Anteil diffuser Strahlung an max. moegl. Strahlung ist mit " << CG[0] << " zu klein (0.05 ... 0.5)\n";
        throw 10;
    }
    if (CG[0] > 0.5f) {
        Out() << "Anteil diffuser Strahlung an max. moegl. Strahlung ist mit " << CG[0] << " zu gross (0.05 ... 0.5)\n";
        throw 10;
    }
    // At full sunshine, x = 1, a cubic yields the sum of its coefficients, and the relative
    // radiation must then be 1. For example 0.25 + 0.5 + 0.15 + 0.1 = 1 passes, while a sum of
    // 0.98 is refused. The cast makes the whole addition run in double.
    const double sum = static_cast<double>(CG[0]) + CG[1] + CG[2] + CG[3];
    if (std::fabs(sum - 1) > 0.01) {
        Out() << "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n"
              << " derzeitige Summe: " << CG[0] << " + " << CG[1] << " + " << CG[2] << " + " << CG[3] << " = " << sum
              << "\n";
        throw 10;
    }
    // With the coefficients suggested in the message below, p = 3.498 / -0.717 = -4.879 and q =
    // -0.808 / -0.717 = 1.127. The candidates are 2.439 + 2.196 = 4.636, outside [0, 1], and 2.439
    // - 2.196 = 0.243, which becomes the threshold.
    const etp::ThresholdResult threshold = etp::SunshineThreshold(CS, sunshineThreshold);
    // Reported when CS[1], CS[2] and CS[3] are all 0, so that the sunshine duration would not
    // depend on the radiation at all.
    if (threshold == etp::ThresholdResult::LinearMissing) {
        Out() << "Die Koeffizienten zur SSD-Modellierung sind unsinnig!\nEs muss mindestens eine lineare Beziehung "
                 "hergestellt werden\nzwischen der relativen Strahlung und der Sonnenscheindauer\nCS[0]="
              << CS[0] << ", CS[1]=" << CS[1] << ", CS[2]=" << CS[2] << ", CS[3]=" << CS[3] << "\n\n";
        throw 10;
    }
    // No candidate lay in [0, 1], and sunshineThreshold was not assigned.
    if (threshold == etp::ThresholdResult::NoZero) {
        Out() << "\n----------------------------!! Fehler !! -----------------------\nDie Koeffizienten zur "
                 "SSD-Modellierung sind unsinnig!\nEs wurde keine Nullstelle zwischen 0 und 1 gefunden!\nCS[0]="
              << CS[0] << ", CS[1]=" << CS[1] << ", CS[2]=" << CS[2] << ", CS[3]=" << CS[3]
              << "\n\nBesser (z.B.): CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n\n"
                 "----------------------------------------------------------------";
        throw 10;
    }
    // Ownership is given up before fclose, because the stream may not be used again even when
    // closing fails; the holder must not close it a second time. When one of the checks above
    // throws, the holder still owns the file.
    std::FILE* f = controlFile.release();
    if (f && std::fclose(f) != 0) {
        Out() << "Steuerdatei " << controlFilePath << " laesst sich nicht schliessen\n";
        throw 11;
    }
    // The tables become cyclic: index 0 repeats December and index 13 January. Code that looks at
    // month m - 1 or m + 1 needs no special case at the turn of the year.
    pec[0] = pec[12];
    pec[13] = pec[1];
    fh[0] = fh[12];
    fh[13] = fh[1];
    amplitude[0] = amplitude[12];
    amplitude[13] = amplitude[1];
    // The two shares add up to 1: a day share of 0.7 leaves 0.3 for the night.
    nightShare = 1 - dayShare;
}

// Sets pointers to grids that are held in GridTable. They are borrowed: ReleaseGrids does not free
// them, and they must not be used once their owner has released them. The bits of inputFlags
// record which optional inputs were found: 1 air pressure, 4 radiation, 8 sunshine duration, 32
// humidity, 64 vapour pressure.
void verdunstungsmodellklasse::LinkInputGrids() {
    // An index of 0 or less means that the grid was not found and becomes a null pointer.
    auto data = [this](int index) { return index > 0 ? GridTable[index].data : nullptr; };
    auto require = [this](const std::string& name) { return GridTable[RequireGrid(name)].data; };
    auto optional = [&](const std::string& name, int bit) {
        const int i = FindGrid(name);
        if (i > 0) inputFlags |= bit;
        return data(i);
    };
    auto humidityError = [this] {
        Out() << kBar << "Fehler!\n"
              << "Die Verdunstungsberechnung benoetigt mindestens eine der Datenarten\n"
              << "Dampfdruck (e, in mbar) bzw. relative Luftfeuchtigkeit (RLF, in 1/1).\n"
              << kBar;
        throw 46;
    };
    if (method == 1) {
        airPressure = optional("air_pressure", 1);
        windSpeed = require("wind_speed");
        humidity = optional("air_humidity", 32);
        vaporPressure = optional("vapor_pressure", 64);
        if (!humidity && !vaporPressure) humidityError();
    }
    // HAUDE uses the 14 o'clock grids, but in the same members and with the same flag bits as
    // Penman/Monteith. Whoever reads humidity or vaporPressure must therefore know the method.
    if (method == 4) {
        humidity = optional("air_humidity_14", 32);
        vaporPressure = optional("vapor_pressure_14", 64);
        if (!humidity && !vaporPressure) humidityError();
    }
    if (method == 1 || method == 3) {
        // Net radiation goes before global radiation, which is then not even looked up. Both use
        // the member radiation and bit 4, so netRadiation is what tells them apart.
        const int net = FindGrid("net_radiation");
        if (net > 0) {
            netRadiation = 1;
            radiation = data(net);
            inputFlags |= 4;
        } else {
            radiation = optional("global_radiation", 4);
        }
        sunshine = optional("sunshine_duration", 8);
    }
    // The mask 12 joins bit 4 (radiation) and bit 8 (sunshine duration). Sunshine alone gives 8
    // and passes; air pressure alone gives 1 & 12 = 0 and is refused. A method number outside 1 to
    // 4 has looked up no inputs and stops here too.
    if (method != 2 && method != 4 && (inputFlags & 12) == 0) {
        Out() << kBar << "Fehler!\n"
              << "Die Verdunstungsberechnung benoetigt mindestens eine der Datenarten\n"
              << "Sonnenscheindauer (SSD, in 1/1)  bzw.  Globalstrahlung  (RG, in Wh/m^2).\n"
              << "oder Nettostrahlung (RN, auch in Wh/m^2) (entweder RG oder RN!)\n"
              << kBar;
        throw 46;
    }
    if (method == 4) dayTemperature = require("temperature_14");
    // There are two candidate names for a call that takes three, so the second one is repeated.
    if (method >= 1 && method <= 3)
        dayTemperature = GridTable[RequireOneOf3Grids("corr_temperature", "temperature", "temperature")].data;
    if (method == 1) {
        elevation = require("[elevation_model]");
        // With several layers the plain land use grid is needed in addition to the numbered grids
        // of the layers.
        if (layerCount > 1) landuseIndex = require("landuse");
        for (int k = 1; k <= layerCount; ++k) {
            const std::string n = std::to_string(k);
            Vegetation& v = vegetation[static_cast<std::size_t>(k)];
            v.landuse = require("landuse" + n);
            v.lai = require("leaf_area_index" + n);
            v.rootDepth = require("root_depth" + n);
            v.coverage = require("vegetation_coverage_degree" + n);
            v.canopyResistance = require("SurfaceCanopyResistance" + n);
            v.interceptionResistance = require("SurfaceIntercepResistance" + n);
            v.roughness = require("RoughnessLength" + n);
        }
        soilResistance = require("SurfaceEvaporationResistance");
    }
    if (method == 1 || method == 3) albedo = require("albedo");
    // Without a night grid the night uses the day temperature through the same pointer, so both
    // can be read without a test. A separate grid is required for Penman/Monteith with steps over
    // 720 minutes, which must cover both day and night hours.
    nightTemperature = dayTemperature;
    if (method == 1 && TimeStep > 720) nightTemperature = require("temperature_night");
    // The snow evaporation needs the layers' land use with every method.
    for (int k = 1; k <= layerCount; ++k) {
        Vegetation& v = vegetation[static_cast<std::size_t>(k)];
        // Already set for Penman/Monteith. For the other methods a missing grid is no error here:
        // the pointer stays null, and users of it have to allow for that.
        if (!v.landuse) v.landuse = data(FindGrid("landuse" + std::to_string(k)));
    }
}

// Hands out consecutive entries of GridTable. nextEntry == 0 means that none was given yet, and
// then the search for the first free entry sets the start. If that is 40, the following calls give
// 41, 42 and so on. With one layer 2 * 3 + 5 = 11 entries in a row are needed; an occupied one
// among them ends with code 12, even if there are free ones further on.
int verdunstungsmodellklasse::NextEntry(bool firstOfGroup) {
    const int entry = firstOfGroup && nextEntry == 0 ? FirstFreeGridEntry(GridTable) : nextEntry;
    // An entry another module holds must not be overwritten.
    if (entry <= 0 || entry >= gridmaxanzahl || !GridTable[entry].internal_name.empty()) {
        Out() << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridmaxanzahl << " setzen!\n";
        throw 12;
    }
    // Moved on before the caller registers the grid, so the calls must follow the order of
    // registration.
    nextEntry = entry + 1;
    return entry;
}

// The matrix is indexed from 1 in both directions and belongs to the caller, who must free it with
// the same bounds, as ReleaseGrids does.
float** verdunstungsmodellklasse::NewGrid(float insideValue, float outsideValue) {
    float** g = matrix(1, nrows, 1, ncols);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) g[r][c] = InsideCatchment(r, c) ? insideValue : outsideValue;
    return g;
}

// Builds one statistic over its own copy of the zone table, so that statistics do not add into
// each other's sums. The statistic receives a pointer into zones: the vector must outlive it and
// must not be resized meanwhile, which is why the callers pass members.
std::unique_ptr<zonalstatistic> verdunstungsmodellklasse::NewStatistics(std::vector<zone_entry>& zones,
                                                                        int statcode, int precision,
                                                                        const std::string& file,
                                                                        const std::string& title,
                                                                        const std::string& module) {
    // Index 0 is copied along with zones 1 to count. Without a zone table the vector still has one
    // empty element, so zones.data() points to something.
    const int count = zoneTable ? zoneTable->count : 0;
    zones.assign(static_cast<std::size_t>(count) + 1, zone_entry{});
    for (int z = 0; z <= count && zoneTable; ++z) {
        zones[static_cast<std::size_t>(z)] = zoneTable->zones[static_cast<std::size_t>(z)];
        zones[static_cast<std::size_t>(z)].weight_sum = 0;
        zones[static_cast<std::size_t>(z)].cell_count = 0;
    }
    int statError = 0;
    auto s = std::make_unique<zonalstatistic>(statError, OutStream(), statisticsTable, statisticsSize, RelCellArea,
                                              nrows, ncols, zones.data(), count, statcode, precision, file,
                                              outputListCount, outputList.empty() ? nullptr : outputList.data());
    // The constructor reports failure through its first argument; it is turned into an exception
    // here, before the header is written, and the unique_ptr frees the object.
    if (statError) throw statError;
    s->WriteHeader(title, module, statisticsTable, statisticsSize);
    return s;
}

// Creates and registers the output grids: three for the totals (index 0) and for each layer, then
// five single ones. The totals keep the plain file names; layers get theirs from LayerFileName.
// The internal names carry the number in both cases, such as pot_transpiration0.
void verdunstungsmodellklasse::RegisterGrids() {
    nextEntry = 0;
    for (int i = 0; i <= layerCount; ++i) {
        LayerGrids& g = layerGrids[static_cast<std::size_t>(i)];
        const std::string n = std::to_string(i);
        auto named = [i](const std::string& name) { return i == 0 ? name : LayerFileName(name, i); };
        struct Spec {
            float*** data;
            std::string file, stat, internal, title;
            int code, statcode;
        };
        // The position in this array is the index w of entry, zones and statistics: 0 potential
        // transpiration, 1 real transpiration, 2 potential interception evaporation. ReleaseGrids,
        // FreeMemory and FlushStatistics use these numbers directly, so a new order here must be
        // followed there.
        const Spec specs[3] = {
            {&g.potTranspiration, potFile, potStat, "pot_transpiration" + n,
             "pot_transpiration" + n + MethodLabel(method), potCode, potStatcode},
            {&g.realTranspiration, realFile, realStat, "real_transpiration" + n,
             i == 0 ? std::string("total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_")
                    : "real_transpiration" + n,
             realCode, realStatcode},
            {&g.potInterception, eipFile, eipStat, "potential_InterceptionEvap" + n, "potential_InterceptionEvap" + n,
             eipCode, eipStatcode},
        };
        for (int w = 0; w < 3; ++w) {
            const Spec& sp = specs[w];
            // The search for a free entry is asked for once, by the very first grid; the others
            // continue from it.
            const int entry = NextEntry(i == 0 && w == 0);
            *sp.data = NewGrid(0, nodata);
            RegisterGrid(entry, named(sp.file), *sp.data, nullptr, 0, sp.internal, sp.code);
            g.entry[w] = entry;
            g.statistics[w] = NewStatistics(g.zones[w], sp.statcode, 5, named(sp.stat), sp.title, objectName_);
        }
    }
    struct Single {
        float*** data;
        std::string file, internal;
        int code;
        float inside;
    };
    // The order fixes the indices of singleEntry that ReleaseGrids relies on. ssdTemp starts as
    // nodata inside the catchment as well, while the other grids start at 0.
    const Single singles[5] = {
        {&potentialEvaporation, evapFile, "potential_evaporation", evapCode, 0},
        {&realEvaporation, realEvapFile, "real_evaporation", realEvapCode, 0},
        {&snowEvaporation, snowFile, "snow_evaporation", snowCode, 0},
        {&correctedRadiation, "correctedradiation", "AspectCorrectedGlobalRadiation", 0, 0},
        {&ssdTemp, "SSDTemp", "SSDTemp", 0, nodata},
    };
    for (int w = 0; w < 5; ++w) {
        const Single& sp = singles[w];
        const int entry = NextEntry(false);
        *sp.data = NewGrid(sp.inside, nodata);
        RegisterGrid(entry, sp.file, *sp.data, nullptr, 0, sp.internal, sp.code);
        singleEntry[w] = entry;
    }
    // These indices are not those of singleEntry: radiation is 0 here but 3 there, and potential
    // evaporation is 2 here but 0 there. ssdTemp has no statistics.
    singleStatistics[0] = NewStatistics(singleZones[0], radStatcode, 2, radStat,
                                        "nach_Exposition_korrigierte_Globalstrahlung_", objectName_);
    singleStatistics[1] = NewStatistics(singleZones[1], realEvapStatcode, 5, realEvapStat, "real_evaporation", "");
    singleStatistics[2] = NewStatistics(singleZones[2], evapStatcode, 5, evapStat, "potential_evaporation", "");
    singleStatistics[3] = NewStatistics(singleZones[3], snowStatcode, 5, snowStat, "snow_evaporation", "");
}

// Frees the grids this module allocated and sets the pointers to null, so a second call does
// nothing.
void verdunstungsmodellklasse::ReleaseGrids(bool unregister) {
    auto release = [&](float**& g, int entry) {
        // The entry is cleared before its matrix is freed, so that the table does not point to
        // freed memory. The comparison of the pointers leaves an entry alone that meanwhile refers
        // to another matrix.
        if (unregister && entry > 0 && GridTable && GridTable[entry].data == g) UnregisterGrid(entry);
        if (g) free_matrix(g, 1, nrows, 1, ncols);
        g = nullptr;
    };
    for (LayerGrids& g : layerGrids) {
        release(g.potTranspiration, g.entry[0]);
        release(g.realTranspiration, g.entry[1]);
        release(g.potInterception, g.entry[2]);
    }
    release(potentialEvaporation, singleEntry[0]);
    release(realEvaporation, singleEntry[1]);
    release(snowEvaporation, singleEntry[2]);
    release(correctedRadiation, singleEntry[3]);
    release(ssdTemp, singleEntry[4]);
}

// The statistics go first, because they were given pointers into the zone vectors, and those of
// the layers vanish with layerGrids. The matrices must be freed before layerGrids.clear(), which
// would drop the raw pointers to them. The base class cleans up last, and also when the module is
// off.
void verdunstungsmodellklasse::FreeMemory() {
    if (!IsOff()) {
        // Releasing flushes: the same order as the flush.
        for (LayerGrids& g : layerGrids)
            for (const int w : {0, 2, 1})
                if (auto& s = g.statistics[w]) {
                    s->Release();
                    s.reset();
                }
        for (auto& s : singleStatistics)
            if (s) {
                s->Release();
                s.reset();
            }
        ReleaseGrids(true);
        layerGrids.clear();
        vegetation.clear();
        sunshineBook.clear();
        cosz.clear();
    }
    teilmodellklasse::FreeMemory();
}

// Writes out buffered values while the statistics stay usable. The null tests matter after
// FreeMemory, which resets the pointers.
void verdunstungsmodellklasse::FlushStatistics() {
    if (IsOff()) return;
    // Potential transpiration, potential interception evaporation, real transpiration.
    for (LayerGrids& g : layerGrids)
        for (const int w : {0, 2, 1})
            if (g.statistics[w]) g.statistics[w]->FlushBuffer();
    // The single statistics follow in index order: corrected radiation, real evaporation,
    // potential evaporation, snow evaporation.
    for (auto& s : singleStatistics)
        if (s) s->FlushBuffer();
}

// Solves x^2 + p x + q = 0 and returns the number of real solutions, the smaller one in x1. For p
// = -3 and q = 2, D = 2.25 - 2 = 0.25, which gives x1 = 1 and x2 = 2.
int verdunstungsmodellklasse::SolveQuadratic(double p, double q, double& x1, double& x2) {
    const double D = p * p / 4 - q;
    if (D > 0) {
        x1 = -p / 2 - std::sqrt(D);
        x2 = -p / 2 + std::sqrt(D);
        return 2;
    }
    if (D == 0) {
        x1 = x2 = -p / 2;
        return 1;
    }
    // Without a real solution both outputs are 0, which could also be a genuine solution, so
    // callers must look at the returned count.
    x1 = x2 = 0;
    return 0;
}

float verdunstungsmodellklasse::SaturationVaporPressure(float T) {
    return static_cast<float>(etp::SaturationVaporPressure(T));
}

// Keeps the pointer without copying the values: the matrix stays with the caller and must live as
// long as this module uses it. A module that is off ignores the call.
void verdunstungsmodellklasse::SetRadiationCorrection(float** correction) {
    if (!IsOff()) radiationCorrection = correction;
}

void verdunstungsmodellklasse::SetSnowStorage(float** storage) {
    if (!IsOff()) snowStorage = storage;
}

// Does nothing without a lake grid, so the section may then be missing from the control file.
// Otherwise the section is opened, read in its fixed order and closed.
void verdunstungsmodellklasse::InitLakeModel(const std::string& section) {
    if (!HasLakeGrid()) return;
    OpenLakeSection(section);
    ReadParameter(ControlFile(), "%d", &lakeFlowControl, "flow control parameter for ");
    // With flow control 0 the remaining parameters are not read and the lake codes and ponding
    // grid are not looked up, so their pointers must not be relied on in that case.
    if (lakeFlowControl != 0) {
        ReadParameter(ControlFile(), "%d", &lakeInitMethod, "initialization method for ");
        ReadParameter(ControlFile(), "%f", &albedoOpenWater, "Albedo_OpenWater for ");
        ReadParameter(ControlFile(), "%f", &z0OpenWater, "z0_OpenWater for ");
        lakeCodes = GridTable[RequireGrid("lake_codes")].data;
        pondingStorage = RequirePondingGrid();
        // Checked after the grids have been looked up, so a missing lake or ponding grid comes to
        // light before a wrong method number.
        if (lakeInitMethod != 1 && lakeInitMethod != 2) {
            Out() << "\n\n=======================================\n"
                  << "!!!! ERROR !!!! \n\n "
                  << "Error in initialization method for " << section << ".\n"
                  << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
                  << "In either case, theta_soil will be set to saturated, if the cell is marked as lake and POND is > 0."
                  << "\n\n=======================================\n";
            throw 211;
        }
    }
    CloseLakeSection(section);
}

}  // namespace tamsel
