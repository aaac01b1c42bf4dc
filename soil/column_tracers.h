#pragma once
// The tracers of one soil column: the surface pool and the layers carried
// with the water of a substep, the runoff concentrations of the cell, and
// the subbasin mixing of the runoff concentration. Plain functions over one
// column's values, safe to call from the threads of the column loop.
//
// Storage per tracer and cell, [0..n]: element 0 the surface pool, 1..n the
// layers. A non-evaporating tracer is held as a mass (concentration x mm of
// water), an evaporating one as a concentration.
#include <csignal>
#include <vector>

#include "control/soil_table.h"
#include "soil/column_work.h"

namespace tamsel {

class teilmodellklasse;

struct TracerKind {
    bool evaporating = false;
    double max_conc = 0;  // limit of moving water; 0 or less: none
    double decay = 1;     // factor per substep
};

// The decay of one of n substeps, so that a model step decays by the factor
// whatever the substep count.
double SubstepDecay(double stepFactor, int substeps);

// The groundwater module's top layer as the column sees it.
struct TracerGroundwater {
    double* conc = nullptr;  // its concentration; null without the module
    double depth = 0;        // aquifer below the profile, m, at least 0
};

// Reports a pending floating-point error through the module. The shared flag
// is only read unless a report is due, so threads never race on it.
struct TracerFpeReport {
    const volatile std::sig_atomic_t* flag = nullptr;
    teilmodellklasse* module = nullptr;
    void operator()(int row, int col, int layer, int tracer, double e, double d, double i, double r,
                    double s) const;
};

// Per tracer accumulators of a cell over the substeps of a model step.
struct TracerCellRunoff {
    double qd_amount = 0;  // tracer that left with direct runoff
    double qd_water = 0;   // direct runoff it left with, mm
    double qi_amount = 0;  // tracer that left with interflow
    double pool_conc = 0;  // last pool concentration (evaporating)
};

// Scratch of one thread and row.
struct SoilTracerWork {
    std::vector<double> start;     // storage at the start of the transport
    std::vector<double> boundary;  // tracer moved down across boundary b in the substep
    std::vector<double> store;     // the cell's storage of the tracer at hand
    std::vector<TracerCellRunoff> runoff;  // [1..T]
    void Resize(int layers, int tracers = 0);
};

// Before the water of a substep, with the groundwater module: the layers
// below the table take the groundwater concentration; the table layer keeps
// its content.
void TracerGroundwaterBelowTable(const TracerKind& kind, double cg, int level, const soil_entry& soil, int n,
                                 double* store);

// The water input of a substep into the pool: input (rain, snow runoff)
// with its concentration, and with ponding also the silting-up runoff.
// pondMm: the pond content before the input, when ponding.
void TracerSurfaceInput(const TracerKind& kind, double& pool, bool ponding, double pondMm, double inputMm,
                        double inputConc, double siltingMm, double siltingConc);

// Carries the tracer through layers 1..bottom with the fluxes of the
// finished iteration (w), the new water contents and level (s), mixes the
// saturated zone, decays. riverConc: concentration of the river source;
// directRunoffRate: the surface water left after infiltration, m/s.
void TracerTransport(int row, int col, int tracer, const TracerKind& kind, const soil_entry& soil,
                     const SoilColumnState& s, const SoilColumnWork& w, double directRunoffRate, double riverConc,
                     const TracerGroundwater& gw, double* store, SoilTracerWork& tw, TracerCellRunoff& runoff,
                     const TracerFpeReport& fpe);

// Last layer of the transport: from below the new table down through the
// layers fed from the groundwater, then those with a source or sink.
int TracerBottomLayer(const SoilColumnWork& w, int level, int n);

// After the transport: the share of the pool that leaves with the direct
// runoff. surfaceMm: the surface water of the substep after infiltration;
// leavingMm: what of it runs off (all without ponding, the overflow with).
// The silting-up runoff joins the direct runoff with its own tracer.
void TracerDirectRunoff(const TracerKind& kind, double& pool, double surfaceMm, double leavingMm, double siltingMm,
                        double siltingConc, TracerCellRunoff& runoff);

// The cell's "_CONC_QD_" and "_CONC_QI_" after its last substep (mass for a
// non-evaporating tracer, concentration for an evaporating one).
void TracerCellConcentrations(const TracerKind& kind, const TracerCellRunoff& runoff, double interflowMm,
                              float& concQD, float& concQI);

// Concentration of a layer's storage; dryValue where theta is not above dryTheta.
double TracerLayerConcentration(bool evaporating, double value, double theta, double thickness, double dryTheta,
                                double dryValue);

// ---- subbasin runoff concentration ----

// Concentration of a linear storage after a step: the translated inflow's
// share (1 - e) and the old content's share e, by water.
double StorageConcentration(double inflowConc, double inflow, double oldConc, double oldContent, double newContent,
                            double e);

// The total runoff's concentration, the three flows mixed by their water.
double TotalRunoffConcentration(double qdd, double cqdd, double qii, double cqii, double qbb, double cqbb);

// Accumulator of the base-flow concentration of a subbasin.
struct TracerBaseflowSum {
    double n = 0;
    double sx = 0;
    double RelCellSum = 0;
    // A cell whose base flow (mm) is above 0, with the concentration of its
    // table layer and weight w.
    void Add(bool evaporating, double conc, double baseflow, double w);
    double Mean() const { return RelCellSum > 0 ? sx / RelCellSum : 0; }
};

}  // namespace tamsel
