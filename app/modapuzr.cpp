/*
 * Builds one model run from a control file and takes it down again. The constructor hands over to
 * Construct, which gets each module from the factory, stops at the first error code by throwing
 * it, and then connects the modules by passing arrays of one to another. The order follows those
 * links: the settings come first because they fill the argument structs, and the routing comes
 * last because it reads the runoff of the soil or surface routing model. The modules share the
 * grid and statistics tables through raw pointers. ClearMemory flushes, frees and deletes
 * everything, and needs a completely built run.
 */
#include "app/modapuzr.h"

#include <iostream>
#include <new>

#include "framework/console.h"

namespace tamsel {

namespace {

// A module constructor reports through its out-parameter; the run stops at
// the first code, keeping what was built so far.
void Check(int error) {
    // Thrown as a plain int, which the catch blocks of the constructor and of RunProgram look for.
    // Zero falls through, so Construct can reuse one error variable for module after module.
    if (error) throw error;
}

}  // namespace

ModellApplication::ModellApplication(std::ostream* out, int argc, char** argv, int index,
                                     std::unique_ptr<ModuleFactory> factoryArg)
    : memory_handling(out), factory(factoryArg ? std::move(factoryArg) : std::make_unique<ModuleFactory>()) {
    // When an exception leaves this body the destructor does not run, but the members built so far
    // are destroyed, so a failed start is cleaned up by the unique_ptr members and not by
    // ClearMemory. Other exception types pass on without the message.
    try {
        Construct(argc, argv, index);
    } catch (int) {
        Out() << "exceptions in ModellApplication::init() caught!\n";
        throw;
    }
}

// Members go in reverse order of declaration: the routing first, the settings module last of the
// modules, and only then the grid and statistics tables.
ModellApplication::~ModellApplication() = default;

// Needs settings and preprocessedPath to be filled already. The date is the end of the run and the
// zones are the run's own; Construct overwrites the zones for irrigation, groundwater and routing,
// and the date for the routing.
SubModelArgs ModellApplication::CommonArgs(const std::string& name) {
    SubModelArgs a;
    a.out = OutStream();
    // A raw pointer into the vector, as with gridTable below: resizing either vector while a
    // module may still use it would leave the pointer dangling.
    a.statisticsTable = statisticsTable.data();
    a.statisticsSize = kStatisticsTableSize;
    a.moduleName = name;
    a.latitude = settings.general.latitude;
    a.longitude = settings.general.longitude;
    a.meridian = settings.general.meridian;
    a.minToIntEnd = settings.general.minToIntEnd;
    a.xllcorner = settings.xllcorner;
    a.yllcorner = settings.yllcorner;
    a.cellsize = settings.cellsize;
    a.nodata = settings.nodata;
    a.controlFile = preprocessedPath;
    a.outputInterval = settings.general.outputInterval;
    a.outputListCount = settings.general.outputListCount;
    a.outputList = settings.general.outputList.empty() ? nullptr : settings.general.outputList.data();
    a.gridTable = gridTable.data();
    a.zones = settings.zones;
    a.validColumnRanges = settings.validColumnRanges;
    a.ncols = settings.ncols;
    a.nrows = settings.nrows;
    a.hour = settings.endHour;
    a.day = settings.endDay;
    a.month = settings.endMonth;
    a.year = settings.endYear;
    a.dataTimeShift = settings.general.timeShift;
    a.landuse = settings.landuse;
    a.soil = settings.soil;
    a.multilayer = settings.multilayer;
    return a;
}

// Puts the flag into the first empty slot. The array has ten slots and Construct registers ten
// modules; with a full array the loop ends without storing anything, so another module needs a
// larger array.
void ModellApplication::TrackFpeFlag(teilmodellklasse* module) {
    for (auto& slot : fpeFlags) {
        if (!slot) {
            slot = &module->FpeFlag;
            return;
        }
    }
}

void ModellApplication::Construct(int argc, char** argv, int index) {
    PrintCompileLine(Out(), "modapuzr");
    // Must come before argv[index] is used: without arguments RunProgram passes index 0, and
    // argv[0] is the program name, not a control file.
    if (argc < 2) {
        Out() << "\nusage: tamselrun <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]\n";
        throw 2;
    }
    controlFilePath = argv[index];
    if (controlFilePath.size() > 1200) {
        Out() << "error opening " << controlFilePath.substr(0, 60)
              << "...: the control-file path is longer than 1200 characters\n";
        throw 28;
    }

    try {
        gridTable.assign(gridmaxanzahl + 1, MemoryGrid());
    } catch (const std::bad_alloc&) {
        Out() << "kein Speicher mehr fuer memory-grids (1) \n";
        throw 1;
    }
    // Entry 0 is left out because FirstFreeGridEntry returns 0 for "nothing free"; usable entries
    // run from 1 to gridmaxanzahl.
    for (int k = 1; k <= gridmaxanzahl; ++k) gridTable[k].steps_accumulated = 1;
    statisticsTable.assign(kStatisticsTableSize + 1, StatisticsEntry());

    int error = 0;
    defaults = factory->Settings(&error, OutStream(), controlFilePath, gridTable.data());
    Check(error);
    // InitStep is repeated until it sets done, and at least once; the settings are fetched only
    // after that.
    bool done = false;
    while (!done) defaults->InitStep(&done);
    defaults->GetSettings(settings);
    preprocessedPath = settings.preprocessedPath;
    n = settings.general.meteoCount;
    defaults->SetInitialized(1);

    // One element more than there are series, so that indices run from 1 to n as in meteoNames;
    // meteo[0] stays null and must not be used.
    meteo.resize(static_cast<std::size_t>(n) + 1);
    for (int i = 1; i <= n; ++i) {
        // Searched anew for each series, after the one before has been built.
        const int entry = FirstFreeGridEntry(gridTable.data());
        if (entry == 0) {
            Out() << "no more if () free grids in memeory, (max. " << gridmaxanzahl << ")!\n";
            throw 12;
        }
        MeteoArgs m;
        m.out = OutStream();
        m.statisticsTable = statisticsTable.data();
        m.statisticsCount = kStatisticsTableSize;
        m.name = settings.general.meteoNames[i];
        m.minToIntEnd = settings.general.minToIntEnd;
        m.xllcorner = settings.xllcorner;
        m.yllcorner = settings.yllcorner;
        m.cellsize = settings.cellsize;
        m.nodata = settings.nodata;
        m.controlFile = preprocessedPath;
        m.outputInterval = settings.general.outputInterval;
        m.outputList = settings.general.outputList;
        m.gridTable = gridTable.data();
        m.gridIndex = entry;
        m.zones = settings.zones;
        m.validColumnRanges = settings.validColumnRanges;
        m.regions = settings.regions;
        m.regionCount = settings.regionCount;
        m.largestRegionCode = settings.largestRegionCode;
        m.regionCodeMap = settings.regionCodeMap;
        m.ncols = settings.ncols;
        m.nrows = settings.nrows;
        m.startHour = settings.startHour;
        m.startDay = settings.startDay;
        m.startMonth = settings.startMonth;
        m.startYear = settings.startYear;
        m.endHour = settings.endHour;
        m.endDay = settings.endDay;
        m.endMonth = settings.endMonth;
        m.endYear = settings.endYear;
        m.landuse = settings.landuse;
        m.multilayer = settings.multilayer;
        meteo[i] = factory->Meteo(&error, m);
        Check(error);
        meteo[i]->SetNoStationWarning(settings.general.stationMessages);
        // Minutes to hours; the float divisor keeps fractions, so 90 gives 1.5 and 30 gives 0.5.
        meteo[i]->SetHourShift(settings.general.minToIntEnd / 60.0f);
        // Has to follow the general setting above, which would otherwise switch the warning on
        // again for these series.
        if (m.name.find("irrigation_amounts") != std::string::npos) meteo[i]->SetNoStationWarning(0);
        meteo[i]->SetInitialized(1);
    }

    tracers = factory->Tracers(&error, OutStream(), preprocessedPath);
    Check(error);
    tracerCount = tracers->GetTracerCount();
    tracerTable = tracers->GetTracerTable();
    tracers->SetInitialized(1);

    // Borrowed pointers with the same 1 to n indexing; meteo keeps the ownership.
    std::vector<meteointerpol*> variables(static_cast<std::size_t>(n) + 1, nullptr);
    for (int i = 1; i <= n; ++i) variables[i] = meteo[i].get();
    precicorr = factory->PrecipitationCorrection(&error, OutStream(), variables, settings.general.meteoNames,
                                                 preprocessedPath, n, settings.regionCount, settings.landuse,
                                                 settings.multilayer);
    Check(error);
    precicorr->SetMaxElevation(defaults->GetMaxElevation());
    precicorr->SetInitialized(1);

    expokorr = factory->RadiationCorrection(&error, CommonArgs("radiation_correction"));
    Check(error);
    TrackFpeFlag(expokorr.get());
    expokorr->SetInitialized(1);

    etp = factory->Evapotranspiration(&error, CommonArgs("evapotranspiration"));
    Check(error);
    TrackFpeFlag(etp.get());
    etp->SetRadiationCorrection(expokorr->GetRadiationCorrection());

    snow = factory->Snow(&error, CommonArgs("snow_model"));
    Check(error);
    TrackFpeFlag(snow.get());
    snow->SetRadiationCorrection(expokorr->GetRadiationCorrection());
    // The snow model is built after etp, so this link can be made only now, and etp is marked as
    // initialised only once it has it.
    etp->SetSnowStorage(snow->GetSnowStorage());
    etp->SetInitialized(1);

    interception = factory->Interception(&error, CommonArgs("interception_model"));
    Check(error);
    TrackFpeFlag(interception.get());

    silting = factory->SiltingUp(&error, CommonArgs("SiltingUpModel"));
    Check(error);
    TrackFpeFlag(silting.get());

    soil = factory->UnsaturatedZone(&error, CommonArgs("unsatzon_model"), settings.irrigation);
    Check(error);
    TrackFpeFlag(soil.get());
    soilFpeFlag = &soil->FpeFlag;
    soil->ComputeMaxPumping();
    etp->InitLakeModel("[lake_model]");
    snow->InitLakeModel("[lake_model]");

    surfrout = factory->SurfaceRouting(&error, CommonArgs("SurfaceRoutingModel"));
    Check(error);
    TrackFpeFlag(surfrout.get());

    // Irrigation, groundwater and routing work on the soil model's subbasins.
    soilZones = soil->GetZoneTable();
    // A copy of the common arguments with the zones exchanged; the groundwater model reuses it
    // under its own name.
    SubModelArgs soilArgs = CommonArgs("irrigation");
    soilArgs.zones = soilZones;
    irrigation = factory->Irrigation(&error, soilArgs, settings.irrigation);
    Check(error);
    TrackFpeFlag(irrigation.get());
    soilArgs.moduleName = "groundwater_flow";
    gw = factory->Groundwater(&error, soilArgs, settings.irrigation);
    Check(error);
    TrackFpeFlag(gw.get());
    soil->GroundwaterOn = gw->GetMethod() != 0 ? 1 : 0;

    StatisticsEntry* stats = statisticsTable.data();
    // Modules passed with false still lack links made further down and are marked there:
    // irrigation, groundwater and snow. PostInit reports through the same error variable as the
    // constructors.
    auto postInit = [&](teilmodellklasse* module, bool markInitialised) {
        module->PostInit(&error, tracerCount, tracerTable, stats, kStatisticsTableSize);
        Check(error);
        if (markInitialised) module->SetInitialized(1);
    };
    postInit(irrigation.get(), false);
    postInit(snow.get(), false);
    postInit(interception.get(), true);
    postInit(silting.get(), true);
    postInit(gw.get(), false);
    postInit(soil.get(), true);
    postInit(surfrout.get(), true);

    SubModelArgs routingArgs = CommonArgs("routing_model");
    routingArgs.zones = soilZones;
    // CommonArgs filled in the end date; the routing gets the start date instead.
    routingArgs.hour = settings.startHour;
    routingArgs.day = settings.startDay;
    routingArgs.month = settings.startMonth;
    routingArgs.year = settings.startYear;
    routing = factory->Routing(&error, routingArgs, tracerCount, tracerTable);
    Check(error);
    TrackFpeFlag(routing.get());

    // Decides whose runoff the routing reads. With a surface routing method of 0 or less it is the
    // soil model's; otherwise the surface routing takes the soil model's baseflow and the routing
    // reads the surface routing's array.
    if (surfrout->GetMethod() <= 0) {
        routing->SetRunoffArrays(soil->GetQg());
    } else {
        // The surface routing was built with the run's zones, the routing with the soil model's.
        // An index must mean the same subbasin in both before the arrays are joined.
        RequireSameZones(*settings.zones, surfrout->ModuleName(), *soilZones, soil->ModuleName(), Out());
        surfrout->SetBaseflow(soil->GetQBb());
        routing->SetRunoffArrays(surfrout->GetQg());
    }
    routing->InitRouting();
    routing->SetIrrigationDemand(irrigation->GetSurfaceWaterDemand());
    gw->SetRiverflowTable(soil->GetRiverflowTable());
    routing->SetRiverflowTable(soil->GetRiverflowTable());
    routing->SetStorageFile(soil->GetStorageFileName(), soil->StorageReadCode);
    routing->SetInitialized(1);
    irrigation->SetRiverflowTable(soil->GetRiverflowTable());
    irrigation->SetQgArray(soil->GetQg());
    irrigation->LinkTracerStorages();
    // These values come from the routing, so the irrigation can be completed only after
    // InitRouting.
    irrigation->SetMaxIrrigation(routing->GetMaxIrrig(), routing->GetMaxIrrigFromReservoirs());
    irrigation->SetRoutingTarget(routing->GetRoutingTarget());
    irrigation->SetAbfrel(routing->GetAbfrel());
    irrigation->SetInitialized(1);
    gw->SetQgArray(soil->GetQg());
    gw->SetInitialized(1);
    // The glacier outflow goes into runoff arrays sized by the soil model's
    // subbasins, at the indices of the run's; it must reach the routing, so it
    // goes into the runoff the routing reads.
    if (snow->HasGlacierSubbasins() && soil->GetMethod() != 0)
        RequireSameZones(*settings.zones, snow->ModuleName(), *soilZones, soil->ModuleName(), Out());
    snow->SetSubbasinRunoff(surfrout->GetMethod() > 0 ? surfrout->GetQg() : soil->GetQg());
    snow->SetInitialized(1);

    defaults->LinkCouplingGrids(stats, kStatisticsTableSize);
    Out() << "end of initialization reached...\n";
    initialised = 1;
}

// Returns false when the soil model's flag is already set, and the handler then prints no message.
// It only reads and writes flags through stored pointers, with no allocation, lock or stream;
// empty slots are skipped.
bool ModellApplication::RaiseFloatingPointFlags() {
    if (soilFpeFlag && *soilFpeFlag != 0) return false;
    for (auto* flag : fpeFlags)
        if (flag) *flag = 1;
    return true;
}

// Call once, after a successful construction: the module pointers are used without null checks and
// are null afterwards. Flushing comes first, then FreeMemory, then deletion, since each stage
// needs what the next one removes.
void ModellApplication::ClearMemory() {
    try {
        Out() << "reached end of simulation sucessfully\n" << "if () free memory ...";
        FlushEverything(false);
        for (int i = n; i >= 1; --i) meteo[i]->FreeMemory();
        settings.general.meteoNames.clear();

        snow->CloseTracerStatistics();
        interception->CloseTracerStatistics();
        silting->CloseTracerStatistics();
        surfrout->CloseTracerStatistics();
        irrigation->CloseTracerStatistics();
        gw->CloseTracerStatistics();

        // The routing creates the storage-content file, the soil model appends.
        routing->FreeMemory();
        soil->FreeMemory();
        silting->FreeMemory();
        surfrout->FreeMemory();
        interception->FreeMemory();
        irrigation->FreeMemory();
        snow->FreeMemory();
        etp->FreeMemory();
        expokorr->FreeMemory();
        precicorr->FreeMemory();
        gw->FreeMemory();
        tracers->FreeMemory();
        defaults->FreeMemory();

        // Only after the last FreeMemory, because the modules were given pointers into this table.
        gridTable.clear();
        controlFilePath.clear();
        preprocessedPath.clear();
        Out() << "o.k.\n" << "\n" << "deleting modules...";

        // These point into the module objects. The SIGFPE handler can still reach this run while
        // it is being deleted, so they are emptied before the first module goes.
        fpeFlags.fill(nullptr);
        soilFpeFlag = nullptr;
        for (int i = n; i >= 1; --i) meteo[i].reset();
        meteo.clear();
        tracers.reset();
        routing.reset();
        gw.reset();
        irrigation.reset();
        silting.reset();
        surfrout.reset();
        soil.reset();
        interception.reset();
        snow.reset();
        etp.reset();
        expokorr.reset();
        precicorr.reset();
        defaults.reset();
        statisticsTable.clear();
    } catch (int) {
        Out() << "Exception in Modellapplication::ClearMemory() caught!\n";
        throw;
    }
}

}  // namespace tamsel
