#pragma once
// One soil type of the soil table: a column of numerical layers with their
// Mualem-van Genuchten parameters, the macropore and storage parameters and
// the per-layer retention tables behind the three look-ups.
#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace tamsel {

struct soil_entry {
    static constexpr int kTablePoints = 23;
    // Points 1..23 of a retention table; element 0 as each table says.
    using RetentionTable = std::array<double, kTablePoints + 1>;
    // The fixed suction heads (m) of points 1..23, wet to dry.
    static constexpr RetentionTable kSuctionHeads = {0,   0,   0.005, 0.01, 0.02, 0.03, 0.05, 0.07,
                                                     0.1, 0.15, 0.2,  0.3,  0.4,  0.6,  0.8,  1.2,
                                                     1.6, 2.6, 3.45,  6.9,  20,   50,   100,  150};
    static constexpr std::size_t kMaxNameLength = 199;

    std::string Name;
    int Code = 0;
    int Method = 0;
    float FCap = 0;
    float mSB = 0;
    float FillablePorosity = 0;
    float ksat_topmodel = 0;
    float suction = 0;
    int KrelTableSize = 0;
    int SuctionTableSize = 0;
    int LayerCount = 0;
    int HorizonCount = 0;
    std::vector<int> LayersPerHorizon;  // [0..H], element 0 = L
    // Per layer 0..L.
    std::vector<RetentionTable> ThetaKrelTable;
    std::vector<RetentionTable> KrelTable;
    std::vector<RetentionTable> ThetaTable;
    std::vector<RetentionTable> SuctionTable;
    // Per layer: its two theta tables fall over points 1..23, so the
    // segment that holds a water content is the only one.
    std::vector<unsigned char> ThetaTableFalls;
    // Per layer 0..L, layer 1 on top.
    std::vector<double> ksat;
    std::vector<double> thickness;
    std::vector<double> theta_sat;
    std::vector<double> theta_res;
    std::vector<double> Par_n;
    std::vector<double> Par_m;
    std::vector<double> alpha;
    std::vector<double> Par_tau;
    std::vector<double> k_recession;  // block entries only
    double KReductionBase = 0;
    double maxratio = 0;
    double PMacroThresh = 1.0;
    double MacroCapacity = 0;
    double MacroDepth = 0;
    double CapacityRedu = 1.0;
    // sand, silt, clay, stones1..stones4
    std::array<double, 7> GrainSizeDist = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};

    // Fills the record from one collected "MultipleHorizons" block; a fault
    // is reported to log and thrown as 29.
    void ParseSoilEntry(std::ostream& log, const std::string& block);
    // Fills the record from a one-line entry; a fault is reported to log and
    // thrown as 30. Every mode reads the line in full.
    void ParseOldSoilEntry(std::ostream& log, const std::string& line, int mode);

    // Sizes the per-layer lists for layers 0..L.
    void AllocateLayerLists(int layerCount, bool withRecession);
    // The retention and conductivity tables of layers 0..L from the layer
    // parameters.
    void BuildRetentionTables();
    // Declines ksat with depth within each horizon, down to 2 m.
    void ApplyKsatDecline();
    // Refuses parameters the retention model cannot take (n <= 1,
    // alpha <= 0, theta_res >= theta_sat, thickness <= 0), naming the layer.
    void CheckLayerParameters(std::ostream& log) const;
    bool ThetaTablesFall(int layer) const;
    // The look-ups that first try the segment of the last call (hint, any
    // value; 0 for none): in an iteration the contents barely move. Their
    // results are those of the plain look-ups.
    double GetSuctionForTheta(int layer, double theta, int& hint) const;
    double GetKrelForTheta(int layer, double theta, int& hint) const;

    // The hot path of the soil model: read-only, no allocation, safe to call
    // from many threads at once. layer is 0..L.
    double GetSuctionForTheta(int layer, double theta) const;
    double GetKrelForTheta(int layer, double theta) const;
    double GetThetaForSuction(int layer, double suctionHead) const;
};

}  // namespace tamsel
