#pragma once
// The soil column of one cell: its state while a substep is solved, the work
// record of the thread that solves it, and the column kernels (heads,
// conductivities, fluxes, sources and sinks). Everything here works on plain
// values of one column; the cell loop copies the grids in and out.
//
// Units and signs: layers 1..n from the surface down, boundary i at the
// bottom of layer i (0 = surface); fluxes in m/s (= mm/ms), positive upward;
// q[0] is the surface flux, infiltration negative.
#include <cstddef>
#include <vector>

#include "control/soil_table.h"
#include "framework/zonetable.h"

namespace tamsel {

// What a column reads from the module's settings.
struct SoilColumnSettings {
    int surface_water_interaction = 0;  // 0 none, 1 exfiltration, 2+ also infiltration
    bool groundwater_module = false;    // the groundwater module is on
    bool drainage = false;              // drainage_use 1
    int lake_flow_control = 0;
    double k_sat_clay = 0;
    double cellsize = 0;  // m
};

// Per-cell values beyond the layer state, decided by the caller.
struct SoilColumnCell {
    double channel_density = 0;  // of the cell's subbasin
    double tangens_beta = 0;     // slope angle, radians
    int drainage_level = 0;      // layer of the drains, 0 none
    double drain_spacing = 0;    // m
    // River exchange.
    double river_depth = 0;  // m
    double river_width = 0;  // m
    double kolmation = 0;    // bed conductance, 1/s
    bool lake_cell = false;  // by the module's lake-cell test
    double ponding_storage = 0;  // mm
    // Index of the linked subbasin (the caller's code helper); 0 when the
    // cell has no link or the link is not a subbasin of the zone table.
    int linked_subbasin = 0;
};

// The subbasin index a "river_links" value names, for SoilColumnCell's
// linked_subbasin: its code (the zone table's rounding) must lie in
// 1..largest code and belong to a subbasin; 0 otherwise, nodata included, so
// nothing is looked up for a link that names no river.
inline int RiverLinkIndex(const ZoneTable& zones, float linkValue) {
    if (ZoneCodeOf(linkValue) < 1) return 0;
    return SubbasinIndexOf(zones, linkValue);
}

// The linked river's record as the step read it.
struct LinkedRiver {
    double flowm3s = 0;
    double speed = 0;
    // flowm3s less what earlier cells already took in this step, m3/s.
    double remaining = 0;
};

// The layer state of one column while it is computed (layers 0..n; element 0
// of geodetic is the surface, of theta and head unused).
struct SoilColumnState {
    std::vector<double> theta;
    std::vector<double> head;      // hydraulic heads, m
    std::vector<double> geodetic;  // heights of the layer bottoms, m
    double level = 1;              // groundwater_level: layer index held as a real
    double distance = 0;           // groundwater_distance, m (0 or negative)

    void Resize(int layers);
    int Level() const { return static_cast<int>(level); }
    double TableHeight() const { return geodetic[0] + distance; }
};

// The work record of one thread and grid row. Sized once per row, cleared per
// cell; no kernel allocates.
struct SoilColumnWork {
    // per layer 0..n
    std::vector<double> theta_start, theta_iter, theta_prov, suction_start;
    std::vector<double> interflow_rate, source_rate, sink_rate, uptake_rate, evap_rate;
    std::vector<double> gw_fill_rate, gw_release_rate, macro_capacity, etr_rate;
    // per boundary 0..n; kept double so the limiter lands a layer on its
    // bounds and the substep balance closes at double precision
    std::vector<double> q;
    // Retention-table segments of the last look-ups (speed only, any value
    // is right): per layer for its head, per boundary for the conductivities
    // of its two sides and for the two heads of its limiter.
    std::vector<int> head_hint, krel_hint_upper, krel_hint_lower, limit_hint_upper, limit_hint_lower;
    // per land-use layer 0..L, mm
    std::vector<float> pot_transp_sub, transp_taken;

    int layers = 0;
    int substeps = 1;
    double substep_s = 0;
    double substep_ms = 0;
    double input_rate = 0;
    int deepest_root_layer = 0;
    int clay_layer = 0;
    double max_root_depth = 0;
    double mean_suction = 0;  // left by the head computation
    double direct_runoff = 0;
    double interflow = 0;
    double drainage_rate = 0;
    double river_infiltration = 0;  // rate of the substep, m/s
    double river_exfiltration = 0;  // rate of the substep, m/s
    // Subbasin whose river fed the column in the last exchange (0 none); its
    // record's concentrations become those of the source.
    int river_record = 0;

    void Resize(int soilLayers, int landuseLayers);
    // Start of a computed cell: every array and total back to 0.
    void Clear();
    // Start of a substep: the flux arrays and substep totals back to 0.
    void ClearFluxes();
};

// Last layer (or boundary) of each depth rule. start is raised past the
// layers below it that have a source or sink.
int HeadRuleBottom(const SoilColumnWork& w, int deepestRoot, int level);
int FluxRuleBottom(const SoilColumnWork& w, int deepestRoot, int level);
int LimiterRuleBottom(const SoilColumnWork& w, int deepestRoot, int level);
int UpdateRuleBottom(const SoilColumnWork& w, int deepestRoot, int level);

double DarcyFlux(double k, double upperHead, double lowerHead, double upperThickness, double lowerThickness);

// Conductivity of boundary b from the two relative conductivities (of the
// upper layer's table) with the ratio limit; harmonic for b >= level - 1.
double BoundaryConductivity(const soil_entry& soil, int b, int level, double krelUpper, double krelLower);

// Heads of the layers of the head rule; suction_start on iteration 0.
void ComputeHeadsAndConductivities(int iteration, int deepestRoot, const soil_entry& soil, SoilColumnState& s,
                                   SoilColumnWork& w);

// q, interflow and drain flow of one pass; with the groundwater module the
// river exchange first.
void ComputeLayerFluxes(int deepestRoot, const soil_entry& soil, const SoilColumnSettings& settings,
                        const SoilColumnCell& cell, const LinkedRiver& river, SoilColumnState& s, SoilColumnWork& w);

// The flux q[i] limited so that the new heads of layers i and i + 1 do not
// cross; may scale interflow[i] with it.
double LimitFluxByHeads(int i, const soil_entry& soil, const SoilColumnState& s, SoilColumnWork& w);

// Keeps every layer of the limiter rule within [theta_res, theta_sat]; returns
// the passes run, passes + 1 when the last pass still found a layer outside.
int LimitFluxesToStorage(int passes, int deepestRoot, const soil_entry& soil, const SoilColumnSettings& settings,
                         const SoilColumnState& s, SoilColumnWork& w);

// New water contents and iterate of iteration r (1, 2, ...); the largest change.
double UpdateTheta(int iteration, int deepestRoot, const soil_entry& soil, SoilColumnState& s, SoilColumnWork& w);

// Root parameters of one land-use type.
struct RootParameters {
    double root_dist = 0;       // RootDist
    double h_redu_dry = 0;      // HReduDry, m
    double t_redu_wet = 0;      // TReduWet, fraction of saturation
    double limit_redu_wet = 0;  // LimitReduWet
};

// Transpiration of one land-use layer over the root layers and the soil
// evaporation; returns the number of root layers. rootDepth is clamped to
// [thickness of layer 1, profile depth] and written back.
int RootWaterUptake(const RootParameters& p, const soil_entry& soil, double& rootDepth, double coverage,
                    double potTranspirationRate, double potEvaporationRate, int level, const SoilColumnState& s,
                    SoilColumnWork& w);

// Macropore share of the input rate (m/s, reduced in place) over dt ms; the
// macropore infiltration in mm.
double MacroporeInfiltration(double substepMs, double& inputRate, const soil_entry& soil, SoilColumnState& s,
                             SoilColumnWork& w);

// Exchange with a river: sink_rate, source_rate and the two river rates.
void RiverSoilExchange(const soil_entry& soil, const SoilColumnSettings& settings, const SoilColumnCell& cell,
                       const LinkedRiver& river, const SoilColumnState& s, SoilColumnWork& w);

// Recharge of the substep in mm (negative: capillary rise). z0t and oldLevel
// describe the table at the start of the substep, s its end.
double GroundwaterRecharge(double z, int oldLevel, int newLevel, double z0t, bool externalTableApplied,
                           double baseflow, const soil_entry& soil, const SoilColumnSettings& settings,
                           const SoilColumnState& s, const SoilColumnWork& w);

}  // namespace tamsel
