// The grids the surface routing registers: its three stacks, the water depth,
// the optional grids it creates when the control file gives none, and the
// silting-up tracer storages it stands in for.
#include "lateral/surfrout.h"

namespace tamsel {

// Creates or borrows the grids the surface routing works on and gives them up again. New grids
// take consecutive table entries from nextGridEntry and keep a positive index in their slot; a
// grid that is already registered is only borrowed, and its index is stored negated. Releasing and
// listing go by ownership and that sign, so borrowed grids stay untouched. The water grids and the
// tracer storages are set up separately, and each setup looks for the first free entry anew. A
// full table ends in a throw, so callers check no return value.
void surfaceroutingclass::GridTableFull() {
    Out() << "no free grid anymore, allowed number of grids is " << gridmaxanzahl << "!\n";
    throw 12;
}

// The module's grids follow one another from its first free entry; one that
// another module holds is never overwritten.
int surfaceroutingclass::TakeGridEntry() {
    const int index = nextGridEntry;
    if (index < 1 || (index < gridmaxanzahl && !GridTable[index].internal_name.empty())) GridTableFull();
    ++nextGridEntry;
    return index;
}

// The caller takes over the memory. ReleaseGrids frees it with the same bounds, so nrows and ncols
// must not change in between.
float** surfaceroutingclass::NewGrid(float insideValue) {
    float** g = matrix(1, nrows, 1, ncols);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) g[r][c] = InsideCatchment(r, c) ? insideValue : nodata;
    return g;
}

void surfaceroutingclass::RegisterStack(GridSlot& slot, const std::string& fileName, int writeCode,
                                        const std::string& name, int nodataLevels) {
    // The entry is taken before anything is allocated and slot.index is set last. After a throw in
    // between, ReleaseGrids can free the memory without unregistering an entry that was not yet
    // filled.
    const int index = TakeGridEntry();
    slot.owned = true;
    slot.data = matrix(1, nrows, 1, ncols);
    slot.layered = matrix3d(1, nrows, 1, ncols, kStackLayers);
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (InsideCatchment(r, c)) continue;
            for (int level = 0; level < nodataLevels; ++level) slot.layered[r][c][level] = nodata;
        }
    }
    RegisterGrid(index, fileName, slot.data, slot.layered, kStackLayers, name, writeCode);
    slot.index = index;
}

bool surfaceroutingclass::FindOrRegister(GridSlot& slot, const std::string& name, float insideValue) {
    const int found = FindGrid(name);
    if (found > 0) {
        // A grid found at entry 17 is kept as -17, so the tests for an index above 0 pass over it.
        slot.index = -found;
        slot.data = GridTable[found].data;
        return true;
    }
    const int index = TakeGridEntry();
    slot.owned = true;
    slot.data = NewGrid(insideValue);
    RegisterGrid(index, "", slot.data, nullptr, 0, name, 0);
    slot.index = index;
    return false;
}

void surfaceroutingclass::RegisterGrids() {
    nextGridEntry = FirstFreeGridEntry(GridTable);
    if (nextGridEntry == 0) GridTableFull();
    RegisterStack(velocity, settings.velocityFile, settings.velocityWriteCode, "SurfaceRoutingVelocity", 10);
    RegisterStack(fluxes, settings.fluxFile, settings.fluxWriteCode, "SurfaceRoutingFluxes", 10);
    // Levels 8 and above of the weights start at 0 in every cell.
    RegisterStack(weights, "", 0, "SurfaceRoutingWeights", 8);
    const int index = TakeGridEntry();
    totalInput.owned = true;
    totalInput.data = NewGrid(0);
    RegisterGrid(index, "", totalInput.data, nullptr, 0, "SurfaceRoutingTotalInput", 0);
    totalInput.index = index;

    // An existing Plancurvature grid is used as it is; otherwise the zeros of the new grid are
    // overwritten with computed values.
    if (!FindOrRegister(planCurvature, "Plancurvature", 0)) CalcPlanCurvature();
    FindOrRegister(inflow, "SurfaceRoutingQIn", 0);
    FindOrRegister(outflow, "SurfaceRoutingQOut", 0);
    FindOrRegister(criticalShearStress, "CriticalShearStress", 0.9f);
}

void surfaceroutingclass::SetUpTracerGrids() {
    const int T = TracerCount > 0 ? TracerCount : 0;
    // -1 marks a tracer whose storage this module did not create; RunTimeStep writes out only
    // indices above 0. Place 0 is unused, as tracers count from 1.
    siltingUpStorageIndex.assign(static_cast<std::size_t>(T) + 1, -1);
    if (T == 0) return;
    const auto size = static_cast<std::size_t>(T) + 1;
    directflowConcentration.assign(size, nullptr);
    interflowConcentration.assign(size, nullptr);
    siltingUpStorage.assign(size, GridSlot{});
    nextGridEntry = FirstFreeGridEntry(GridTable);
    if (nextGridEntry == 0) GridTableFull();
    tracerStorageFlag = true;
    for (int t = 1; t <= T; ++t) {
        const auto at = static_cast<std::size_t>(t);
        const std::string number = std::to_string(t);
        directflowConcentration[at] = GridTable[RequireGrid("_CONC_QD_" + number + "_")].data;
        interflowConcentration[at] = GridTable[RequireGrid("_CONC_QI_" + number + "_")].data;
        const std::string name = "concstor_tracer_" + number + "_SiltingUpModel";
        GridSlot& slot = siltingUpStorage[at];
        const int found = FindGrid(name);
        if (found > 0) {
            slot.index = -found;
            slot.data = GridTable[found].data;
            continue;
        }
        // One missing storage clears the flag for every tracer, and TakeOverDirectRunoff then
        // applies the decay factor to the radioactive ones.
        tracerStorageFlag = false;
        const int index = TakeGridEntry();
        slot.owned = true;
        slot.data = NewGrid(0);
        RegisterGrid(index, TracerRecords[at].concstor_file, slot.data, nullptr, 0, name, TracerTable[t].gridcode);
        slot.index = index;
        siltingUpStorageIndex[at] = index;
    }
}

std::vector<int> surfaceroutingclass::RegisteredGridIndices() const {
    std::vector<int> indices;
    for (const GridSlot* s : {&velocity, &fluxes, &weights, &totalInput, &planCurvature, &inflow, &outflow,
                              &criticalShearStress})
        if (s->owned && s->index > 0) indices.push_back(s->index);
    for (const GridSlot& s : siltingUpStorage)
        if (s.owned && s.index > 0) indices.push_back(s.index);
    return indices;
}

// An entry is unregistered before its memory is freed, so that the table does not point to freed
// data. With unregister false the table entries are left as they are. Resetting the slot keeps a
// second call from freeing the same memory again.
void surfaceroutingclass::ReleaseGrids(bool unregister) {
    auto release = [&](GridSlot& s) {
        if (s.owned) {
            if (unregister && s.index > 0) UnregisterGrid(s.index);
            if (s.layered) free_matrix3d(s.layered, 1, nrows, 1, ncols, kStackLayers);
            if (s.data) free_matrix(s.data, 1, nrows, 1, ncols);
        }
        s = GridSlot{};
    };
    for (GridSlot* s : {&velocity, &fluxes, &weights, &totalInput, &planCurvature, &inflow, &outflow,
                        &criticalShearStress})
        release(*s);
    for (GridSlot& s : siltingUpStorage) release(s);
    siltingUpStorage.clear();
    // outflowSum has neither a slot nor a table entry and is therefore freed on its own.
    if (outflowSum) free_matrix(outflowSum, 1, nrows, 1, ncols);
    outflowSum = nullptr;
}

}  // namespace tamsel
