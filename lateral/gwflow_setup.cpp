// The groundwater module's construction: its section, the grids it needs and
// registers, the initial heads, the control-point file and the lake section.
#include <cstdio>

#include "framework/console.h"
#include "framework/fileptr.h"
#include "lateral/gwflow.h"

namespace tamsel {
namespace {

// Builds the groundwater module from its control section. Construct reads the settings, closes the
// control file, links the grids that must already exist, and then registers the module's own head,
// transmissivity, flow and layer-top grids. The shared state is the vector of layers:
// ReadLayerKeys sizes it, LinkGrids fills its input pointers, and RegisterGrids allocates the rest
// from those inputs, so the three must run in this order. The control-point file and the lake
// section come last, and failures leave the code as thrown integers.
constexpr std::size_t kMaxPath = 1200;

// Opens the boxed error messages of InitLakeModel; the closing rule is written out in each
// message.
const char* const kBoxLine = "\n\n=======================================\n";

}  // namespace

// With an error already set, or with the module switched off, nothing is built. Otherwise the work
// goes through ReportConstruction, because Construct signals its failures by throwing integers
// such as 8, 9 or 11.
gwflowclass::gwflowclass(int* error, const SubModelArgs& args, irrigation_entry* irrigation)
    : teilmodellklasse(error, args) {
    if ((error && *error) || IsOff()) return;
    ReportConstruction(error, [&] { Construct(irrigation); });
}

gwflowclass::~gwflowclass() {
    // The grid table may be gone already; only the data are ours to free.
    ReleaseTracers(false);
    ReleaseGrids(false);
}

// The reading steps share one file position, so their order follows the layout of the section. The
// pond flag stands between the general settings and the layer keys and cannot be moved. Grids are
// touched only after the control file is closed, apart from the optional pond grid that
// ReadUsePondFlag looks up.
void gwflowclass::Construct(irrigation_entry* irrigation) {
    irrigationTable = irrigation;
    PrintCompileLine(Out(), "gwflow");
    zone = ZoneGridData();
    ReadSettings();
    CheckControlPoint();
    ReadUsePondFlag();
    ReadLayerKeys();
    // Ownership is taken out of the holder first, so the file is closed once, here, and the result
    // of fclose can be tested.
    std::FILE* f = controlFile.release();
    if (f && std::fclose(f) != 0) {
        Out() << "Fehler beim schliessen " << controlFilePath << "\n";
        throw 11;
    }
    LinkGrids();
    RegisterGrids();
    // Row 0 means that no control point is wanted. A negative row cannot arrive here, since
    // CheckControlPoint has thrown 8.
    if (controlRow >= 1) CreateControlPointFile();
    // The ice grid is optional: if it is not found the pointer is null, and users of iceFirn have
    // to test it.
    const int ice = FindGrid("ice_firn");
    iceFirn = ice > 0 ? GridTable[ice].data : nullptr;
    SetInitialized(0);
    InitLakeModel("[lake_model]");
}

// Values are taken in the order in which they stand in the section, so a new key must be read at
// its exact place. The layer count read here sizes the layer vector and sets how many key groups
// ReadLayerKeys expects.
void gwflowclass::ReadSettings() {
    std::FILE* f = ControlFile();
    ReadParameter(f, "%d", &method, "method in ");
    ReadParameter(f, "%d", &maxIterations, "maxiter in ");
    ReadParameter(f, "%lf", &maxErrorAllowed, "maxerror_allowed in ");
    ReadParameter(f, "%lf", &alpha, "alpha in ");
    ReadParameter(f, "%lf", &sor, "sor-parameter in ");
    // A relaxation parameter of 0 or less selects the adaptive scheme, where IterateLayer computes
    // a factor per cell. With 1.2, for example, adaptive is 0 and the fixed factor 1.2 is applied.
    adaptive = sor <= 0 ? 1 : 0;
    ReadParameter(f, "%d", &gridReadParameter, "grid read parameter in ");
    ReadParameter(f, "%d", &layerCount, "number of layers in ");
    ReadParameterPair(f, "%d%d", &controlRow, &controlColumn, "control_row/column for control point fluxes in ");
    ReadParameter(f, "%s", &controlPointPath, "name of the control point file  ", nullptr, kMaxPath);
    // Later code relies on this bound: the sweeps and the base-flow exchange use layers[1] without
    // a test, and CreateControlPointFile divides by a term that grows with the count.
    if (layerCount < 1) {
        // Without a layer there is no aquifer to compute; a count of 0 or less
        // is a value that cannot be used.
        Out() << "in modul " << objectName_ << ": number of layers (" << layerCount << ") must be 1 or more\n";
        ControlFileError("number of layers in ", objectName_);
    }
}

// Needs the row and column from ReadSettings. The row is tested first because RowRange is asked
// for that very row; a bad row throws 8, a bad column 9.
void gwflowclass::CheckControlPoint() {
    // A negative row is refused like one below the grid: the column test must
    // not look up a row that does not exist.
    if (controlRow > nrows || controlRow < 0) {
        Out() << "in modul " << objectName_ << "\n"
              << "row index (" << controlRow << ") for output-cell must be between " << 1 << " and " << nrows
              << " \n";
        throw 8;
    }
    // Row 0 switches the file off; its only column is 0.
    const ColumnRange range = controlRow > 0 ? RowRange(controlRow) : ColumnRange{0, 0};
    // The limits are those of the row's own range, not of the whole grid. If the row runs from
    // column 5 to 20, column 3 is refused although the grid has it. With row 0 the range is 0 to
    // 0, so any other column is refused too.
    if (controlColumn < range.first || controlColumn > range.last) {
        Out() << "in modul " << objectName_ << ":\n"
              << "column index (" << controlColumn << ") for output-cell must be between " << 1 << " and " << ncols
              << " \n"
              << "all other cells in this row are nodata!\n";
        throw 9;
    }
}

// The flag is optional, so one character is looked at before deciding. The digit must be the first
// character of its line; anything else counts as a missing flag. usePondFlag keeps what was asked
// for, while usePonds says whether a pond grid is really in use.
void gwflowclass::ReadUsePondFlag() {
    std::FILE* f = ControlFile();
    // The line end the previous read left belongs to that line.
    int next = std::fgetc(f);
    // Accepts both line endings: after "\r\n" two characters are skipped, after "\n" one, and next
    // then holds the first character of the following line.
    if (next == '\r') next = std::fgetc(f);
    if (next == '\n') next = std::fgetc(f);
    // The digit becomes a number by subtracting '0', so '1' gives 1. The rest of the line is
    // consumed as well, so that ReadLayerKeys starts on the line after it.
    if (next == '0' || next == '1') {
        usePondFlag = next - '0';
        ReadRestOfLine(f, &workBuffer2);
    } else {
        // The character belongs to the first layer key, so it goes back into the stream; otherwise
        // the first head file name would lose its first letter. EOF is no character and is not
        // pushed back.
        if (next != EOF) std::ungetc(next, f);
        usePondFlag = 0;
        usePonds = 0;
        Out() << "in modul " << objectName_ << ": no POND-Grid will be used because Use-Pond-Flag is not present\n";
        return;
    }
    if (usePondFlag == 0) {
        usePonds = 0;
        Out() << "in modul " << objectName_ << ": Use-Pond-Flag is " << 0 << "; --> no PONDs will be used in GW-Model\n";
        return;
    }
    // A missing pond grid is no error at this point: the model runs on without ponds.
    // InitLakeModel is stricter and throws 28 if lakes are used without it.
    const int pond = FindGrid("ponding_storage");
    if (pond > 0) {
        usePonds = 1;
        ponding = GridTable[pond].data;
        Out() << "in modul " << objectName_ << ": Use-Pond-Flag is " << 1
              << "\n POND-Grid was found --> PONDs will be used in GW-Model\n";
    } else {
        usePonds = 0;
        Out() << "in modul " << objectName_ << ": Use-Pond-Flag is " << 1
              << "\n POND-Grid was not found --> no PONDs will be used in GW-Model\n";
    }
}

// Layers are numbered from 1, so the vector has one element more than the count: 3 layers give 4
// elements and element 0 stays unused. Six keys are read per layer, in file order.
void gwflowclass::ReadLayerKeys() {
    std::FILE* f = ControlFile();
    layers.assign(static_cast<std::size_t>(layerCount) + 1, Layer{});
    for (int k = 1; k <= layerCount; ++k) {
        Layer& l = layers[static_cast<std::size_t>(k)];
        ReadParameter(f, "%s", &l.headFile, "name of grid with hydraulic heads in ", nullptr, kMaxPath);
        ReadParameter(f, "%d", &l.headCode, "Writegrid (hydraulic heads) in ");
        ReadParameter(f, "%s", &l.txFile, "name of grid with x-transmissivities in ", nullptr, kMaxPath);
        ReadParameter(f, "%d", &l.txCode, "Writegrid x-transmissivities in ");
        ReadParameter(f, "%s", &l.tyFile, "name of grid with y-transmissivities in ", nullptr, kMaxPath);
        ReadParameter(f, "%d", &l.tyCode, "Writegrid y-transmissivities in ");
    }
}

// The pointers lead to grids held in the grid table. The index from RequireGrid is used without a
// test, so a missing grid has to be dealt with inside that call, unlike FindGrid, whose result is
// compared with 0.
void gwflowclass::LinkGrids() {
    auto require = [this](const std::string& name) { return GridTable[RequireGrid(name)].data; };
    elevation = require("[elevation_model]");
    recharge = require("groundwater_recharge");
    groundwaterDistance = require("groundwater_distance");
    soilTypes = require("soil_types");
    baseflow = require("baseflow");
    // The cell-size grids are demanded only if cells can differ in size. IterateLayer later takes
    // a null cellSizeX as the sign of a uniform grid and uses the simpler geometry.
    if (RelCellArea) {
        cellSizeX = require("CellSizeX");
        cellSizeY = require("CellSizeY");
    }
    // Appends the layer number, so "gw_k_x_" and 2 give "gw_k_x_2".
    auto layerName = [](const char* name, int k) { return std::string(name) + std::to_string(k); };
    for (int k = 1; k <= layerCount; ++k) {
        Layer& l = layers[static_cast<std::size_t>(k)];
        l.thickness = require(layerName("aquifer_thickness_", k));
        l.kx = require(layerName("gw_k_x_", k));
        l.ky = require(layerName("gw_k_y_", k));
        l.storage = require(layerName("gw_storage_coeff_", k));
        l.fixedHead = require(layerName("gw_boundary_fix_h_", k));
        l.fixedFlux = require(layerName("gw_boundary_fix_q_", k));
    }
    // This value belongs to the boundary between layer k and the one below, so the lowest layer
    // has none. With 3 layers, grids 1 and 2 are required; with a single layer, none.
    for (int k = 1; k < layerCount; ++k)
        layers[static_cast<std::size_t>(k)].kolmation = require(layerName("gw_kolmation_", k));
}

// Hands out the next table index and moves the counter on. RegisterGrids must have set nextEntry
// to the first free entry before the first call.
int gwflowclass::NextEntry() {
    // The module's grids take consecutive entries; one that another module
    // holds must not be overwritten. RegisterGrid refuses the end marker.
    const int entry = nextEntry++;
    // The range is tested before the table is indexed. An entry outside it is returned unchanged
    // and left to RegisterGrid.
    if (entry > 0 && entry < gridmaxanzahl && !GridTable[entry].internal_name.empty()) {
        Out() << "no free grid (gridmaxanzahl must be larger than " << gridmaxanzahl << ")!\n";
        throw 12;
    }
    return entry;
}

// Allocates a grid with rows and columns counted from 1. Cells inside the catchment get the given
// value and the others nodata, so NewGrid(0) still marks the outside. The module owns the result.
float** gwflowclass::NewGrid(float validValue) {
    float** g = matrix(1, nrows, 1, ncols);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) g[r][c] = InsideCatchment(r, c) ? validValue : nodata;
    return g;
}

// The distance is added, so a table below the surface has a negative distance. The pond depth is
// divided by 1000 to match the elevation's unit: elevation 100, distance -2 and pond 50 give
// 98.05. Without ponds in use the result is 98, and the pond pointer is not touched.
double gwflowclass::SoilWaterTable(int r, int c) const {
    double h = static_cast<double>(elevation[r][c]) + groundwaterDistance[r][c];
    if (usePonds) h += ponding[r][c] / 1000.0;
    return h;
}

// Two passes fix the order of the table. The heads of the layers come first, then nine more
// entries for each layer. With 2 layers and a first free entry of 40, the heads take 40 and 41,
// layer 1 takes 42 to 50 and layer 2 takes 51 to 59.
void gwflowclass::RegisterGrids() {
    nextEntry = FirstFreeGridEntry(GridTable);
    // Index 0 is the answer for a full table, not a usable entry.
    if (nextEntry == 0) {
        Out() << "no free grid (gridmaxanzahl must be larger than " << gridmaxanzahl << ")!\n";
        throw 12;
    }
    for (int k = 1; k <= layerCount; ++k) {
        Layer& l = layers[static_cast<std::size_t>(k)];
        // The entry is claimed before the grid is read or allocated, so an occupied entry stops
        // the run before that work is done.
        const int entry = NextEntry();
        // With 1 the starting heads come from the layer's file. With any other value each layer
        // starts from the soil model's water table, so at first there is no head difference
        // between the layers.
        if (gridReadParameter == 1) {
            ReadGrid(l.headFile, l.h, 1, true, true);
        } else {
            l.h = NewGrid(nodata);
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (InsideCatchment(r, c)) l.h[r][c] = static_cast<float>(SoilWaterTable(r, c));
        }
        RegisterGrid(entry, l.headFile, l.h, nullptr, 0, "gw_head_" + std::to_string(k), l.headCode);
        l.entries[6] = entry;
    }
    // Copies values and not pointers, so the older heads keep storage of their own and do not
    // change when the current heads do. Starting them from the current heads spares the first step
    // a false jump from 0.
    auto copyHeads = [this](float** into, float** from) {
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) into[r][c] = InsideCatchment(r, c) ? from[r][c] : nodata;
    };
    for (int k = 1; k <= layerCount; ++k) {
        Layer& l = layers[static_cast<std::size_t>(k)];
        const std::string n = std::to_string(k);
        auto put = [&](int slot, float** data, const std::string& file, const std::string& name, int code) {
            const int entry = NextEntry();
            RegisterGrid(entry, file, data, nullptr, 0, name, code);
            l.entries[slot] = entry;
        };
        l.h0 = NewGrid(0);
        copyHeads(l.h0, l.h);
        put(7, l.h0, "gw_head_old_" + n, "gw_head_old_" + n, 0);
        l.hp = NewGrid(0);
        copyHeads(l.hp, l.h);
        put(9, l.h0, "gw_head_old_old_" + n, "gw_head_old_old_" + n, 0);
        l.hm = NewGrid(0);
        copyHeads(l.hm, l.h);
        put(8, l.h0, "gw_head_old_old_" + n, "gw_head_old_old_" + n, 0);

        l.tx = NewGrid(0);
        l.ty = NewGrid(0);
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!InsideCatchment(r, c)) continue;
                // A first estimate from the soil's water table: thickness 20 and distance -2 leave
                // 18, which times a kx of 0.0001 gives 0.0018. CalcTransmissivities replaces it in
                // the first step with values taken from the heads.
                const double wet = static_cast<double>(l.thickness[r][c]) + groundwaterDistance[r][c];
                l.tx[r][c] = static_cast<float>(wet * l.kx[r][c]);
                l.ty[r][c] = static_cast<float>(wet * l.ky[r][c]);
            }
        }
        put(0, l.tx, "gw_transmissivity_x_" + n, "gw_transmissivity_x_" + n, 0);
        put(1, l.ty, "gw_transmissivity_y_" + n, "gw_transmissivity_y_" + n, 0);
        // The names read as transmissivity grids are the files of the flows.
        l.qx = NewGrid(0);
        put(2, l.qx, l.txFile, "gw_flow_x_" + n, l.txCode);
        l.qy = NewGrid(0);
        put(3, l.qy, l.tyFile, "gw_flow_y_" + n, l.tyCode);
        l.leakage = NewGrid(0);
        put(4, l.leakage, "gw_leakage_" + n, "gw_leakage_" + n, 0);
        l.top = NewGrid(0);
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!InsideCatchment(r, c)) continue;
                if (k == 1) {
                    l.top[r][c] = elevation[r][c];
                } else {
                    // The top of a layer is the bottom of the one above, so k must rise: the layer
                    // above has to be filled already. Elevation 100 and thicknesses 20 and 15 give
                    // tops at 100, 80 and 65.
                    const Layer& above = layers[static_cast<std::size_t>(k) - 1];
                    l.top[r][c] = above.top[r][c] - above.thickness[r][c];
                }
            }
        }
        put(5, l.top, "aquifer_upper_limit" + n, "aquifer_upper_limit" + n, 0);
    }
}

void gwflowclass::CreateControlPointFile() {
    // The buffer size is divided by the bytes of one record, so more layers mean fewer buffered
    // records. With 2 layers a record counts as 84 bytes and has 13 values.
    const long capacity = kPointBufferBytes / (static_cast<long>(layerCount) * 24 + 36);
    controlPoint.Allocate(capacity, 6 * layerCount + 1);
    const char* failure = "error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n";
    // Mode "w" empties an existing file, so each construction with a control point starts a new
    // one.
    FilePtr f(std::fopen(controlPointPath.c_str(), "w"));
    if (!f) {
        Out() << failure;
        throw 61;
    }
    std::fprintf(f.get(), "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", controlRow, controlColumn);
    for (int l = 1; l <= layerCount; ++l)
        std::fprintf(f.get(), "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t", l,
                     l, l, l, l, l);
    std::fputs("\n", f.get());
    // The error flag must be read while the stream is still open. In the test below fclose stands
    // first, so the file is closed even if writing had already failed.
    const bool failed = std::ferror(f.get()) != 0;
    if (std::fclose(f.release()) != 0 || failed) {
        Out() << failure;
        throw 61;
    }
}

// Runs after the control file is closed, because it opens its own section. It ends quietly without
// a lake grid or with flow control 0; otherwise codes, ponds and a valid method are required.
void gwflowclass::InitLakeModel(const std::string& section) {
    if (IsOff()) return;
    if (!HasLakeGrid()) return;
    OpenLakeSection(section);
    ReadParameter(ControlFile(), "%d", &lakeFlowControl, "flow control parameter for ");
    // Flow control 0 switches the lakes off before any demand on ponds is made, so such a run
    // needs no pond flag. The section must still be closed.
    if (lakeFlowControl == 0) {
        CloseControlFile();
        return;
    }
    // Tests what the control file asked for, not whether the grid was found. A missing pond grid
    // gets its own message and code 28 further down.
    if (usePondFlag != 1) {
        Out() << kBoxLine << "!!!! ERROR !!!! \n\n"
              << "Error in initialization method for " << section << ".\n"
              << "pond_use must be set in " << objectName_ << "\n"
              << "for using the " << section << "\n\n=======================================\n"
              << "\n";
        // The throw leaves the method at once, so the section is closed beforehand.
        CloseControlFile();
        throw 212;
    }
    ReadParameter(ControlFile(), "%d", &lakeInitMethod, "initialization method for ");
    CloseLakeSection(section);
    lakeCodes = GridTable[RequireGrid("lake_codes")].data;
    const int pond = FindGrid("ponding_storage");
    if (pond == 0) {
        Out() << kBoxLine << "!!!! ERROR !!!! \n\n"
              << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
              << "\nboth grids as well as the MAXPOND-grid must be present."
              << "\n\n=======================================\n"
              << "\n";
        throw 28;
    }
    // Normally repeats the link made by ReadUsePondFlag, since the flag is known to be 1 here.
    ponding = GridTable[pond].data;
    // Only 1 and 2 are accepted; other numbers, 0 included, throw 211.
    if (lakeInitMethod != 1 && lakeInitMethod != 2) {
        Out() << kBoxLine << "!!!! ERROR !!!! \n\n "
              << "Error in initialization method for " << section << ".\n"
              << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
              << "In either case, theta_soil will be set to saturation,\n"
                 "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
                 "will be set to 0."
              << "\n\n=======================================\n"
              << "\n";
        throw 211;
    }
}

// Keeps the caller's pointer, so the table must live as long as the module uses it. A module that
// is off ignores the call.
void gwflowclass::SetRiverflowTable(RiverflowRecord* riverflow) {
    if (!IsOff()) riverflowTable = riverflow;
}

void gwflowclass::SetQgArray(RunoffArrays totalRunoff) {
    if (!IsOff()) Qg = totalRunoff;
}

}  // namespace tamsel
