// The snow model's construction: its sections, statistics, the grids it
// needs and registers, the glacier set-up, and the end of the run.
#include "surface/snowmod.h"

#include <cstdio>

#include "framework/console.h"
#include "control/landuse_table.h"
#include "framework/glacier.h"

namespace tamsel {
namespace {

// Passed as the length limit with every file name read from the control file.
constexpr std::size_t kMaxPath = 1200;

const char* const kDashes = "-----------------------------------------------------------------------\n";

}  // namespace

// Stores the layer count and hands the real work to Construct, whose steps report failure by
// throwing int codes. When the base class has set an error or the module is off, it returns early,
// so grids, statistics and lookups stay empty or null. The other methods therefore test IsOff or
// the pointers before using them.
schneemodellklasse::schneemodellklasse(int* error, const SubModelArgs& args) : teilmodellklasse(error, args) {
    if ((error && *error) || IsOff()) return;
    // The count comes from entry 1 of the multilayer table, and only if entry 0 has a positive
    // Code; otherwise there is one layer. The clamp below turns a count of 0 into 1, so
    // LookUpGrids requires at least "landuse1".
    landuseLayers = args.multilayer && args.multilayer[0].Code > 0 ? args.multilayer[1].LayerCount : 1;
    if (landuseLayers < 1) landuseLayers = 1;
    ReportConstruction(error, [&] { Construct(); });
}

schneemodellklasse::~schneemodellklasse() {
    // The grid table may be gone already; only the data are ours to free.
    ReleaseGrids(false);
}

// The order matters. ReadSettings fills the keys that CreateStatistic and RegisterOne use, and the
// control file is closed before SetUpGlaciers opens it again. SetUpGlaciers must also precede
// RegisterGrids, which looks at hasGlaciers and clears the file names at its end.
void schneemodellklasse::Construct() {
    PrintCompileLine(Out(), "snowmod");
    zone = ZoneGridData();
    elevation = GridTable[2].data;
    ReadSettings();
    CloseControlFileOrFail();
    CreateStatistic(kStatOutflow, "snow_melt_(effective_outflow_from_snow_cover)___", 4);
    CreateStatistic(kStatMelt, "snow_melt_only(effective_outflow_from_snow_cover)___", 4);
    CreateStatistic(kStatStorage, "snow_storage_in_mm___", 3);
    CreateStatistic(kStatDays, "snow_days____", 3);
    CreateStatistic(kStatAge, "snow_age____", 3);
    CreateStatistic(kStatSnow, "p_snow____", 3);
    CreateStatistic(kStatRain, "p_rain____", 3);
    CreateStatistic(kStatAlbedo, "albedo____", 3);
    // Splits the range into a centre and a half-width, so that mean minus amplitude gives RMFMIN
    // and mean plus amplitude gives RMFMAX. With 1 and 3 the mean is 2 and the amplitude 1.
    meltMean = (RMFMIN + RMFMAX) / 2;
    meltAmplitude = (RMFMAX - RMFMIN) / 2;
    LookUpGrids();
    // The ice grid is optional: without it hasGlaciers stays false, and no glacier parameters,
    // statistics or melt grids are set up.
    const int ice = FindGrid("ice_firn");
    if (ice > 0) {
        iceFirn = GridTable[ice].data;
        SetUpGlaciers();
    }
    LookUpForcing();
    RegisterGrids();
    // Keeps T0R at or above T0. With T0 = 0.5 and T0R = 0, T0R is raised to 0.5 and the run goes
    // on after the message; equal values pass unchanged.
    if (parameters.T0 > parameters.T0R) {
        Out() << kDashes << "\n"
              << "   T0R (Grenztemperatur Regen-Schnee) < T0 (Grenztemperatur Schmelze)  \n"
              << "   das kann nicht sein, es wurde T0R = T0 gesetzt !                    \n"
              << "\n"
              << kDashes;
        parameters.T0R = parameters.T0;
    }
}

// Fills parameters and the key arrays through small lambdas that share one file handle. Grid keys
// take the file name and the write code in two reads, statistic keys take both in one.
void schneemodellklasse::ReadSettings() {
    std::FILE* f = ControlFile();
    // The "%f" format stores through a float pointer, so the value is read as float and widened
    // afterwards. A setting of 0.1 thus keeps float precision although it is held as a double.
    auto readFloat = [&](const char* prompt) {
        float v = 0;
        ReadParameter(f, "%f", &v, prompt);
        return static_cast<double>(v);
    };
    auto readFile = [&](FileKey& key, const char* prompt) {
        ReadParameter(f, "%s", &key.file, prompt, nullptr, kMaxPath);
    };
    auto readCode = [&](FileKey& key, const char* prompt) { ReadParameter(f, "%d", &key.code, prompt); };
    auto readPair = [&](FileKey& key, const char* prompt) {
        ReadParameterPair(f, "%s%d", &key.file, &key.code, prompt, nullptr, kMaxPath);
    };
    ReadParameter(f, "%d", &parameters.method, "Methode fuer ");
    if (parameters.method < 1) {
        Out() << "in modul " << objectName_ << ": the melt method (key \"Methode fuer \") is " << parameters.method
              << "; it must be 1, 2, 3 or 4\n";
        ControlFileError("Methode fuer ", objectName_);
    }
    parameters.transzone = readFloat("transzone fuer ");
    parameters.T0R = readFloat("T0R fuer ");
    parameters.T0 = readFloat("T0 fuer ");
    parameters.CWH = readFloat("CWH fuer ");
    parameters.CRFR = readFloat("CRFR fuer ");
    parameters.C0 = readFloat("C0 fuer ");
    parameters.C1 = readFloat("C1 fuer ");
    parameters.C2 = readFloat("C2 fuer ");
    z0 = static_cast<float>(readFloat("z0 fuer "));
    RMFMIN = readFloat("RMFMIN fuer ");
    RMFMAX = readFloat("RMFMAX fuer ");
    parameters.albedoMin = readFloat("ALBsnow_min fuer ");
    parameters.albedoMax = readFloat("ALBsnow_max fuer ");
    readFile(gridKeys[kRainRate], "Name des Regen-Grid fuer ");
    readCode(gridKeys[kRainRate], "Writegrid des Regen-Grid fuer ");
    readPair(statisticKeys[kStatRain], "Name der Regenstatistik fuer ");
    readFile(gridKeys[kSnowRate], "Name des Schnee-Grid fuer ");
    readCode(gridKeys[kSnowRate], "Writegrid des Schnee-Grid fuer ");
    readPair(statisticKeys[kStatSnow], "Name der Schneestatistik fuer ");
    readFile(gridKeys[kDays], "Name des Schnee-Tage-Grid fuer ");
    readCode(gridKeys[kDays], "Writegrid des Schnee-Tage-Grid fuer ");
    readPair(statisticKeys[kStatDays], "Name der Schnee-Tage-Statistik fuer ");
    readFile(gridKeys[kAge], "Name des Schneealter-Grid fuer ");
    readCode(gridKeys[kAge], "Writegrid des Schneealter-Grid fuer ");
    readPair(statisticKeys[kStatAge], "Name der Schneealter-Statistik fuer ");
    readPair(statisticKeys[kStatAlbedo], "Albedo-Statistik fuer ");
    readFile(gridKeys[kOutflow], "Name des Schneeabflussgrids fuer ");
    readCode(gridKeys[kOutflow], "Writegrid Ausfluss fuer ");
    readPair(statisticKeys[kStatOutflow], "Name der Schneeausflussstatistik fuer ");
    // These prompts have the same wording as those of the outflow grid above; the key slot passed
    // in decides where the values go.
    readFile(gridKeys[kMelt], "Name des Schneeabflussgrids fuer ");
    readCode(gridKeys[kMelt], "Writegrid Ausfluss fuer ");
    readPair(statisticKeys[kStatMelt], "Name der Schneeausflussstatistik fuer ");
    readFile(gridKeys[kSolid], "Name des SSNOWgrids  fuer ");
    readCode(gridKeys[kSolid], "Writegrid Ausfluss fuer ");
    readFile(gridKeys[kLiquid], "Name des SLIQgrids   fuer ");
    readCode(gridKeys[kLiquid], "Writegrid Ausfluss fuer ");
    readPair(statisticKeys[kStatStorage], "Name des Schneespeichergrids fuer ");
    readFile(gridKeys[kTotal], "name of the SSTOgrid for ");
    readCode(gridKeys[kTotal], "Writegrid snow storage solid and liquid for ");
    // RegisterGrids reads the state grids from their files only if this is 1; with other values
    // they start at zero.
    ReadParameter(f, "%d", &StorageReadCode, "Einleseparameter fuer Speichergrids fuer ");
}

void schneemodellklasse::CloseControlFileOrFail() {
    // Ownership is given up before fclose, so controlFile cannot close the same stream a second
    // time, even when the failure below throws. A null handle is passed over.
    std::FILE* f = controlFile.release();
    if (f && std::fclose(f) != 0) {
        Out() << "Fehler beim schliessen " << controlFilePath << "\n";
        throw 11;
    }
}

// Builds statistic s from the file name and code in statisticKeys[s], which must have been read
// before, then writes its header.
void schneemodellklasse::CreateStatistic(Statistic s, const char* title, int precision) {
    const int zoneCount = zoneTable ? zoneTable->count : 0;
    std::vector<zone_entry>& list = zoneLists[s];
    // Each statistic gets its own copy of the zone table. The copy lives in a member because the
    // statistic is built on a raw pointer to its data.
    list = ZoneListCopy(zoneTable);
    int error = 0;
    const FileKey& key = statisticKeys[s];
    auto statistic = std::make_unique<zonalstatistic>(
        error, OutStream(), statisticsTable, statisticsSize, RelCellArea, nrows, ncols, list.data(), zoneCount,
        key.code, precision, key.file, outputListCount, outputList.empty() ? nullptr : outputList.data());
    // Checked before the move, so a statistic that failed is destroyed here and its slot stays
    // null.
    if (error != 0) throw error;
    statistics[s] = std::move(statistic);
    statistics[s]->WriteHeader(title, objectName_, statisticsTable, statisticsSize);
}

void schneemodellklasse::LookUpGrids() {
    albedo = GridTable[RequireGrid("albedo")].data;
    // Layers count from 1 and slot 0 stays null: three layers give four entries, filled from
    // "landuse1" to "landuse3".
    landuseGrids.assign(static_cast<std::size_t>(landuseLayers) + 1, nullptr);
    for (int k = 1; k <= landuseLayers; ++k)
        landuseGrids[static_cast<std::size_t>(k)] = GridTable[RequireGrid("landuse" + std::to_string(k))].data;
}

// Opens the control file a second time for the glacier section, then prepares storages, statistics
// and subbasin flags. It needs iceFirn to be set already.
void schneemodellklasse::SetUpGlaciers() {
    hasGlaciers = true;
    const int zoneCount = zoneTable ? zoneTable->count : 0;
    // Subbasins are indexed from 1, so five zones need six entries. GetGlacierOutflow indexes
    // these vectors without a range check.
    for (auto& q : glacierQ) q.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
    if (!OpenControlFile()) {
        Out() << "error opening " << controlFilePath << "\n";
        throw 28;
    }
    FindSection("[ice_firn]", true);
    std::FILE* f = ControlFile();
    auto readFloat = [&](const char* prompt) {
        float v = 0;
        ReadParameter(f, "%f", &v, prompt);
        return static_cast<double>(v);
    };
    ReadParameter(f, "%d", &glacier.method, "Glacier-Method for ");
    if (glacier.method != 1 && glacier.method != 2) {
        Out() << "error: method for glacier melt must be 1 (t-index)\n or 2 (t-index with correction by radiation)\n";
        throw 70;
    }
    glacier.DDFice = readFloat("DDFice  for ");
    glacier.DDFfirn = readFloat("DDFfirn for ");
    glacier.DDFsnow = readFloat("DDFsnow for ");
    glacier.MF = readFloat("MF  for ");
    const double aiceMin = readFloat("Aice_min for ");
    const double aiceMax = readFloat("Aice_max for ");
    const double asnowMin = readFloat("Asnow_min for ");
    const double asnowMax = readFloat("Asnow_max for ");
    glacierK[0] = readFloat("kice_els for ");
    glacierK[1] = readFloat("kfirn_els ");
    glacierK[2] = readFloat("ksnow_els for ");
    // A braced list is evaluated from left to right, so the three reads happen in the order ice,
    // firn, snow. Arguments of an ordinary function call would not guarantee that.
    const double q0[3] = {readFloat("initial Qice_els for "), readFloat("initial Qfirn_els "),
                          readFloat("initial Qsnow_els for ")};
    // All subbasins start from the same outflow, one value per storage.
    for (int x = 0; x < 3; ++x)
        for (int z = 1; z <= zoneCount; ++z) glacierQ[static_cast<std::size_t>(x)][static_cast<std::size_t>(z)] = q0[x];
    ReadParameter(f, "%s", &gridKeys[kFirn].file, "name of the firn grid for ", nullptr, kMaxPath);
    ReadParameter(f, "%d", &gridKeys[kFirn].code, "write code for firn grid for ");
    ReadParameterPair(f, "%s%d", &statisticKeys[kStatFirn].file, &statisticKeys[kStatFirn].code,
                      "name of the qfirn-statistic-file for ", nullptr, kMaxPath);
    ReadParameter(f, "%s", &gridKeys[kIce].file, "name of the ice grid for ", nullptr, kMaxPath);
    ReadParameter(f, "%d", &gridKeys[kIce].code, "write code for ice grid for ");
    ReadParameterPair(f, "%s%d", &statisticKeys[kStatIce].file, &statisticKeys[kStatIce].code,
                      "name of the qice-statistic-file for ", nullptr, kMaxPath);
    ReadParameterPair(f, "%s%d", &statisticKeys[kStatGlacier].file, &statisticKeys[kStatGlacier].code,
                      "name of the qglac-statistic-file for ", nullptr, kMaxPath);
    CloseControlFileOrFail();
    CreateStatistic(kStatFirn, "glacier_melt_from_firn_areas__", 4);
    CreateStatistic(kStatIce, "glacier_melt_from_ice_areas__", 4);
    CreateStatistic(kStatGlacier, "glacier_melt_total(firn+ice)__", 4);
    // Same centre and half-width split as for the melt factor: limits 2 and 6 give mean 4 and
    // amplitude 2.
    iceMean = (aiceMin + aiceMax) / 2;
    iceAmplitude = (aiceMax - aiceMin) / 2;
    snowRadMean = (asnowMin + asnowMax) / 2;
    snowRadAmplitude = (asnowMax - asnowMin) / 2;
    // Method 1 leaves globalRadiation null, so code that reads it must depend on the method.
    if (glacier.method == 2) globalRadiation = GridTable[RequireGrid("global_radiation")].data;
    // Without a zone table the flags stay empty, and HasGlacierSubbasins then returns false.
    if (zoneTable) {
        glacierFlags = GlacierSubbasinFlags(
            zoneCount, nrows, ValidColumnRanges, iceFirn, [this](int r, int c) { return IsValid(r, c); },
            [this](int r, int c) { return SubbasinAt(r, c); });
    }
}

// The needs add up with the method number: 1 takes neither wind nor vapour pressure, 2 and 3 take
// wind, and from 4 on both are required. Pointers that are not needed stay null.
void schneemodellklasse::LookUpForcing() {
    if (parameters.method >= 4) vaporPressure = GridTable[RequireGrid("vapor_pressure")].data;
    if (parameters.method >= 2) windSpeed = GridTable[RequireGrid("wind_speed")].data;
    // The call takes three candidate names, but only two differ, so the last one is repeated.
    temperature = GridTable[RequireOneOf3Grids("corr_temperature", "temperature", "temperature")].data;
    precipitation = GridTable[RequireGrid("precipitation")].data;
    // Up to and including 720 the night pointer is an alias of the day grid, so readers need no
    // null test. Above that, 1440 for example, a separate night grid is required.
    temperatureNight = TimeStep > 720 ? GridTable[RequireGrid("temperature_night")].data : temperature;
}

// Fills one grid, from its file or with start values, and enters it in the grid table at the next
// free place. RegisterGrids must have set nextGridEntry first.
void schneemodellklasse::RegisterOne(Grid g, const std::string& name, bool read) {
    OwnedGrid& owned = grids[g];
    const FileKey& key = gridKeys[g];
    if (read) {
        ReadGrid(key.file, owned.data);
    } else {
        // Rows and columns run from 1. ReleaseGrids passes the same bounds to free_matrix, so the
        // two must change together. Cells outside the catchment get nodata, the others 0.
        owned.data = matrix(1, nrows, 1, ncols);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) owned.data[r][c] = InsideCatchment(r, c) ? 0.0f : nodata;
    }
    // Consecutive entries; one that another module holds behind a gap is
    // passed over, never overwritten.
    while (nextGridEntry < gridmaxanzahl && !GridTable[nextGridEntry].internal_name.empty()) ++nextGridEntry;
    // If entry 12 is free, 13 taken and 14 free, the first grid gets 12 and the next call moves on
    // to 14. The index is kept so that ReleaseGrids can unregister the entry.
    owned.index = nextGridEntry;
    RegisterGrid(nextGridEntry, key.file, owned.data, nullptr, 0, name, key.code);
    ++nextGridEntry;
}

void schneemodellklasse::RegisterGrids() {
    // Zero means that the table has no free entry; usable indices are positive.
    nextGridEntry = FirstFreeGridEntry(GridTable);
    if (nextGridEntry == 0) {
        Out() << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridmaxanzahl << " setzen!\n";
        throw 12;
    }
    const bool read = StorageReadCode == 1;
    RegisterOne(kSolid, "snowstorage_solid", read);
    RegisterOne(kLiquid, "snowstorage_liquid", read);
    RegisterOne(kTotal, "snow_storage_total", read);
    RegisterOne(kDays, "days_snow", read);
    RegisterOne(kAge, "snow_age", read);
    RegisterOne(kSnowRate, "snow_rate", read);
    RegisterOne(kRainRate, "rain_rate", read);
    // These grids ignore the read switch and start at zero even when the storages come from files.
    RegisterOne(kOutflow, "snowcover_outflow", false);
    RegisterOne(kMelt, "melt_from_snowcover", false);
    // The keys of these two grids are read only in SetUpGlaciers, so they are registered under the
    // same condition.
    if (hasGlaciers) {
        RegisterOne(kFirn, "melt_from_firn", false);
        RegisterOne(kIce, "melt_from_ice", false);
    }
    // A second pointer to memory that grids owns; ReleaseGrids sets it to null when that memory is
    // freed.
    snowStorage = grids[kSolid].data;
    // The names have served their purpose once the grids are registered. The write codes stay, but
    // RegisterOne could not be called again with these keys.
    for (FileKey& key : gridKeys) key.file.clear();
}

// Lets the base class set up the tracers, then connects each one to its input grid. A failure of
// the base class is thrown as its code rather than stored in error.
void schneemodellklasse::PostInit(int* error, int tracerCount, tracer_info* tracerTable,
                                  StatisticsEntry* statisticsEntries, int tableSize) {
    if (error) *error = 0;
    if (IsOff()) return;
    int code = 0;
    teilmodellklasse::PostInit(&code, tracerCount, tracerTable, statisticsEntries, tableSize);
    if (code != 0) throw code;
    // Tracers count from 1, so the names for the first one begin with "concflux_tracer_1_". The
    // third candidate is a filler for a call that takes three names.
    for (int t = 1; t <= TracerCount; ++t) {
        const std::string head = "concflux_tracer_" + std::to_string(t) + "_";
        TracerRecords[static_cast<std::size_t>(t)].input =
            GridTable[RequireOneOf3Grids(head + "irrigation", head + "input", "!!_no_entry_!!")].data;
    }
}

void schneemodellklasse::FlushStatistics() {
    if (IsOff()) return;
    // The glacier slots are null in a run without an ice grid, hence the test.
    for (auto& s : statistics)
        if (s) s->FlushBuffer();
    // Bounded by the size of the vector as well, since TracerCount alone does not show that the
    // records exist.
    for (int t = 1; t <= TracerCount && static_cast<std::size_t>(t) < TracerRecords.size(); ++t) {
        const auto& s = TracerRecords[static_cast<std::size_t>(t)].statistics;
        if (s) s->FlushBuffer();
    }
}

void schneemodellklasse::CloseTracerStatistics() {
    if (!IsOff()) teilmodellklasse::CloseTracerStatistics();
}

// Statistics go before the zone lists because they were built on pointers into them. A second call
// finds null slots and does nothing more.
void schneemodellklasse::ReleaseStatistics() {
    for (auto& s : statistics) {
        if (s) s->Release();
        s.reset();
    }
    for (auto& list : zoneLists) list.clear();
}

// Unregisters a grid before freeing it, so the table entry is given up while the data still exist.
// Index 0 marks a grid that was never registered. Resetting each slot makes a repeated call
// harmless, which matters when the destructor runs after FreeMemory.
void schneemodellklasse::ReleaseGrids(bool unregister) {
    for (OwnedGrid& g : grids) {
        if (unregister && g.index > 0) UnregisterGrid(g.index);
        if (g.data) free_matrix(g.data, 1, nrows, 1, ncols);
        g = OwnedGrid{};
    }
    snowStorage = nullptr;
}

// Releases the module's own data first and the base class last. The base part also runs when the
// module is off.
void schneemodellklasse::FreeMemory() {
    if (!IsOff()) {
        ReleaseStatistics();
        for (auto& q : glacierQ) q.clear();
        glacierFlags.clear();
        ReleaseGrids(true);
    }
    teilmodellklasse::FreeMemory();
}

// Keeps only the pointer, which this class does not free; the caller's grid must outlive its use
// here.
void schneemodellklasse::SetRadiationCorrection(float** correction) {
    if (!IsOff()) radiationCorrection = correction;
}

float** schneemodellklasse::GetSnowStorage() { return IsOff() ? nullptr : snowStorage; }

void schneemodellklasse::InitLakeModel(const std::string& section) {
    if (!HasLakeGrid()) return;
    OpenLakeSection(section);
    ReadParameter(ControlFile(), "%d", &lakeFlowControl, "flow control parameter for ");
    // With a switch of 0 both lake pointers stay null, so users of them must look at
    // lakeFlowControl first.
    if (lakeFlowControl != 0) {
        lakeCodes = GridTable[RequireGrid("lake_codes")].data;
        pondingStorage = RequirePondingGrid();
    }
    CloseLakeSection(section);
}

// Stores the caller's array handle; when the module is off, Qg stays null.
void schneemodellklasse::SetSubbasinRunoff(RunoffArrays totalRunoff) {
    if (!IsOff()) Qg = totalRunoff;
}

bool schneemodellklasse::HasGlacierSubbasins() const {
    if (IsOff()) return false;
    // Slot 0 belongs to no subbasin and is skipped. Starting at 1 also covers an empty vector.
    for (std::size_t z = 1; z < glacierFlags.size(); ++z)
        if (glacierFlags[z]) return true;
    return false;
}

}  // namespace tamsel
