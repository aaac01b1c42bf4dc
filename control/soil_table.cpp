/*
 * Reads the soil types of the control file into one record each and answers lookups between water
 * content, suction and relative conductivity. ReadSoilTable picks a parser by the look of each
 * entry: a block with horizons or a single line of values. Both parsers fill per-layer lists,
 * check them and then build the retention tables, which must exist before a lookup is made. Layers
 * count from 1, and index 0 of the lists is an extra element. Faults inside an entry are logged
 * where they are found and leave the parser as the table's error code.
 */
#include "control/soil_table.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <type_traits>
#include <utility>

#include "control/defaultini.h"
#include "control/tableblock.h"

namespace tamsel {

namespace {

// Thrown inside an entry parser after its own detail lines; the parser adds
// the entry's closing message and throws the table's code.
struct EntryFault {};

// Index of the driest point. The lookups work on the points 1 to kLast, so a table holds one
// element more than kTablePoints.
constexpr int kLast = soil_entry::kTablePoints;

}  // namespace

// Gives the lists one element more than there are layers, so that layer numbers index them
// directly. Only the block format has recession factors, and their start value 1 leaves ksat
// unchanged.
void soil_entry::AllocateLayerLists(int layerCount, bool withRecession) {
    LayerCount = layerCount;
    const std::size_t n = static_cast<std::size_t>(layerCount) + 1;
    for (std::vector<double>* list : {&ksat, &thickness, &theta_sat, &theta_res, &Par_n, &Par_m, &alpha, &Par_tau})
        list->assign(n, 0.0);
    if (withRecession)
        k_recession.assign(n, 1.0);
    else
        k_recession.clear();
}

// Tabulates the van Genuchten curves of each layer at the shared suction heads. Needs the final
// alpha, Par_n, Par_m, Par_tau and theta limits; a later change to them does not reach the tables.
void soil_entry::BuildRetentionTables() {
    KrelTableSize = kTablePoints;
    SuctionTableSize = kTablePoints;
    const std::size_t n = static_cast<std::size_t>(LayerCount) + 1;
    ThetaKrelTable.assign(n, RetentionTable{});
    KrelTable.assign(n, RetentionTable{});
    ThetaTable.assign(n, RetentionTable{});
    SuctionTable.assign(n, kSuctionHeads);
    for (std::size_t j = 0; j < n; ++j) {
        const double a = alpha[j], vgN = Par_n[j], m = Par_m[j], tau = Par_tau[j];
        const double ts = theta_sat[j], tr = theta_res[j];
        RetentionTable& theta = ThetaTable[j];
        RetentionTable& thetaK = ThetaKrelTable[j];
        RetentionTable& krel = KrelTable[j];
        SuctionTable[j][0] = 0;
        theta[0] = thetaK[0] = ts;
        for (int i = 1; i < kLast; ++i) {
            const double ah = a * kSuctionHeads[i];
            const double x = std::pow(ah, vgN);
            // Effective saturation. With alpha 2, n 2, m 0.5 and a head of 0.5, x is 1 and se
            // 0.707; theta limits of 0.45 and 0.05 then give 0.333.
            const double se = std::pow(1.0 / (1.0 + x), m);
            theta[i] = thetaK[i] = (ts - tr) * se + tr;
            const double t = std::pow(ah, vgN - 1.0);
            const double v = std::pow(1.0 + x, -m);
            // This is se to the power of -tau, so dividing by it applies the tortuosity factor. In
            // the example above with tau 0.5, b is 1.189 and krel 0.072.
            const double b = std::pow(1.0 + x, m * tau);
            krel[i] = (1.0 - t * v) * (1.0 - t * v) / b;
        }
        // The last point is set to the residual content and no conductivity instead of being
        // computed, so the tables end exactly where the lookups stop interpolating.
        theta[kLast] = thetaK[kLast] = tr;
        krel[kLast] = 0;
    }
    ThetaTableFalls.assign(n, 0);
    for (std::size_t j = 0; j < n; ++j) {
        // Rounding or odd parameters can break the falling order, and a NaN fails the comparison
        // too. The lookups trust a hint only where this flag is set.
        bool falls = true;
        for (int i = 1; i < kLast; ++i)
            falls = falls && ThetaTable[j][i] >= ThetaTable[j][i + 1] && ThetaKrelTable[j][i] >= ThetaKrelTable[j][i + 1];
        ThetaTableFalls[j] = falls;
    }
}

// Lowers ksat in place with depth, so it may run only once per record. Layers whose middle lies
// more than 2 m below the surface keep the value that was read.
void soil_entry::ApplyKsatDecline() {
    double z = 0, previous = 0;
    int j = 1;
    for (int h = 1; h <= HorizonCount; ++h) {
        // z runs on through the whole profile, while e starts again in each horizon: the limit
        // counts from the surface, the decline from the top of the horizon.
        double e = 0, previousInHorizon = 0;
        for (int k = 0; k < LayersPerHorizon[h]; ++k, ++j) {
            z += 0.5 * (thickness[j] + previous);
            e += 0.5 * (thickness[j] + previousInHorizon);
            // thicknesses are positive, so every layer below is deeper still
            if (z > 2.0) return;
            // Two layers of 0.1 m at the top have their middles at 0.05 and 0.15; a factor of 0.5
            // scales their ksat by 0.966 and 0.901.
            ksat[j] *= std::pow(k_recession[j], e);
            previous = previousInHorizon = thickness[j];
        }
    }
}

// Throws EntryFault at the first bad layer. The conditions are written as negated comparisons so
// that a NaN is rejected as well; index 0 is not checked.
void soil_entry::CheckLayerParameters(std::ostream& log) const {
    auto check = [&](int horizon, int j) {
        auto where = [&]() -> std::ostream& {
            log << "soil type " << Code;
            if (horizon > 0) log << ", horizon " << horizon;
            return log << ", layer " << j << ": ";
        };
        const std::size_t l = static_cast<std::size_t>(j);
        // Above 1, the default m of 1 - 1/n is positive and the exponent n - 1 in the conductivity
        // curve is too.
        if (!(Par_n[l] > 1.0)) {
            where() << "van Genuchten n must be greater than 1 (here " << Par_n[l] << ")\n";
            throw EntryFault{};
        }
        if (!(alpha[l] > 0.0)) {
            where() << "van Genuchten alpha must be greater than 0 (here " << alpha[l] << " 1/m)\n";
            throw EntryFault{};
        }
        if (!(theta_res[l] < theta_sat[l])) {
            where() << "theta_res must be smaller than theta_sat (here " << theta_res[l] << " and " << theta_sat[l]
                    << ")\n";
            throw EntryFault{};
        }
        if (!(thickness[l] > 0.0)) {
            where() << "the layer thickness must be greater than 0 (here " << thickness[l] << " m)\n";
            throw EntryFault{};
        }
    };
    // Entries in the one-line format have no horizons, and their messages leave the horizon out.
    if (HorizonCount <= 0) {
        for (int j = 1; j <= LayerCount; ++j) check(0, j);
        return;
    }
    // Layers are numbered through the profile: horizons with 2 and 3 layers cover the layers 1 to
    // 2 and 3 to 5.
    int j = 0;
    for (int h = 1; h <= HorizonCount; ++h)
        for (int k = 0; k < LayersPerHorizon[h]; ++k) check(h, ++j);
}

// Reads the head with code and name, then the layer structure, the required lists, the optional
// values and last the derived ones. Later steps rely on the sizes and checks of earlier ones.
void soil_entry::ParseSoilEntry(std::ostream& log, const std::string& text) {
    if (FindWholeWord(text, "MultipleHorizons") == std::string::npos) {
        log << "soil table definition method unknown " << text << "\n";
        throw 29;
    }
    TableEntryBlock block(text, log, 29);
    const std::string shown = block.SearchedText();
    try {
        std::istringstream head(text.substr(0, text.find('{')));
        std::string name;
        // a failed extraction would zero the code that names the entry
        int code = 0;
        if (!(head >> code)) {
            log << "soil table entry " << Code << ": the code couldn't be read\n";
            throw EntryFault{};
        }
        Code = code;
        if (!(head >> name)) {
            log << "soil table code " << Code << ": the name is missing\n";
            throw EntryFault{};
        }
        if (name.size() > kMaxNameLength) {
            log << "soil table code " << Code << ": the name is longer than " << kMaxNameLength << " characters\n";
            throw EntryFault{};
        }
        Name = name;
        if (!block.HasBrace()) {
            log << "soil table code " << Code << ": the block has no \"{\"\n";
            throw EntryFault{};
        }
        block.SetEntryLabel("soil table code " + std::to_string(Code));

        // Element 0 is used below as the layer total, the elements from 1 on as the layers of each
        // horizon.
        if (block.ReadHorizonValues(LayersPerHorizon, HorizonCount) < 0) block.Fail("layers", "not found");
        for (int h = 1; h <= HorizonCount; ++h) {
            if (LayersPerHorizon[static_cast<std::size_t>(h)] <= 0) {
                log << "soil type " << Code << ", horizon " << h << ": the number of layers must be greater than 0 (here "
                    << LayersPerHorizon[static_cast<std::size_t>(h)] << ")\n";
                throw EntryFault{};
            }
        }
        AllocateLayerLists(LayersPerHorizon[0], true);
        auto perHorizon = [&](const char* key, std::vector<double>& values) {
            return block.ReadHorizonValues(key, LayersPerHorizon, HorizonCount, values) >= 0;
        };
        // These six lists have no default; a missing one ends the entry.
        for (auto [key, values] : {std::pair<const char*, std::vector<double>*>{"ksat", &ksat},
                                   {"theta_sat", &theta_sat},
                                   {"theta_res", &theta_res},
                                   {"alpha", &alpha},
                                   {"Par_n", &Par_n},
                                   {"thickness", &thickness}}) {
            if (!perHorizon(key, *values)) block.Fail(key, "not found");
        }
        // Has to come before the default for Par_m and the retention tables, which compute with n,
        // alpha and the theta limits.
        CheckLayerParameters(log);

        if (block.ReadGrainSizeDist(GrainSizeDist.data())) {
            const char* fault = nullptr;
            double sum = 0;
            for (double f : GrainSizeDist) sum += f;
            if (!(GrainSizeDist[0] > 0))
                fault = " Grainsize distribution: fraction of sand must be > 0 \nsoil type: ";
            else if (std::any_of(GrainSizeDist.begin(), GrainSizeDist.end(), [](double f) { return !(f >= 0); }))
                fault = " Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: ";
            else if (!(std::fabs(sum - 1.0) <= 1e-4))
                fault = " Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n "
                        "soil type: ";
            if (fault) {
                log << fault << Code << "\n" << shown << "\n";
                throw EntryFault{};
            }
        } else {
            // The default splits the soil evenly between sand, silt and clay without stones; the
            // middle values add up to exactly the 1.0 demanded of values that are read.
            GrainSizeDist = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
        }

        if (!perHorizon("Par_tau", Par_tau)) Par_tau.assign(ksat.size(), 0.5);
        if (!perHorizon("k_recession", k_recession)) k_recession.assign(ksat.size(), 1.0);
        for (std::size_t j = 1; j < k_recession.size(); ++j) {
            // a factor of 0 or below makes the decline 0 or not a number
            if (!(k_recession[j] > 0)) {
                log << "soil type " << Code << ", layer " << j << ": k_recession must be greater than 0 (here "
                    << k_recession[j] << ")\n";
                throw EntryFault{};
            }
        }

        // The targets differ in type, so the default is converted to the type of each one.
        auto single = [&](const char* key, auto& target, double absent) {
            using T = std::remove_reference_t<decltype(target)>;
            if (!block.ReadSingleValue(key, target)) target = static_cast<T>(absent);
        };
        single("PMacroThresh", PMacroThresh, 1000);
        single("MacroCapacity", MacroCapacity, 0);
        single("CapacityRedu", CapacityRedu, 1.0);
        single("MacroDepth", MacroDepth, 1.0);
        // mm/h to m/s
        PMacroThresh /= 3600000.0;
        // 36 mm/h become 0.00001 m/s. Defaults are given in mm/h as well and pass through the same
        // division.
        MacroCapacity /= 3600000.0;
        single("maxratio", maxratio, 1000);
        single("FCap", FCap, 25);
        single("mSB", mSB, 35);
        single("ksat_topmodel", ksat_topmodel, 0.00001);
        single("suction", suction, 300);
        // FCap and mSB are percentages, the result is a fraction: the defaults 35 and 25 give 0.1.
        FillablePorosity = (mSB - FCap) * 0.01f;

        // Without values of its own each layer gets the usual relation m = 1 - 1/n, so n 2 gives
        // 0.5.
        if (!perHorizon("Par_m", Par_m)) {
            Par_m.assign(Par_n.size(), 0.0);
            for (std::size_t j = 0; j < Par_n.size(); ++j) Par_m[j] = 1.0 - 1.0 / Par_n[j];
        }
        BuildRetentionTables();
        ApplyKsatDecline();
    } catch (EntryFault&) {
        log << "Soil table code " << Code << ": some values couldn't be read\n" << shown << "\n";
        throw 29;
    } catch (int) {
        log << "Soil table code " << Code << ": some values couldn't be read\n" << shown << "\n";
        throw 29;
    }
}

// Reads the values of one line in fixed order, so a missing value shifts all that follow. Unlike
// the block format it has one parameter set for the whole profile and derives the layers from a
// count and a thickness; faults leave as 30.
void soil_entry::ParseOldSoilEntry(std::ostream& log, const std::string& line, int mode) {
    (void)mode;  // the one mode of a run reads the whole line
    try {
        std::istringstream in(line);
        auto read = [&](auto& target, const char* what) {
            if (!(in >> target)) {
                log << "error reading soil parameters for soil type " << Code << ": value " << what
                    << " is missing or not a number\n";
                throw EntryFault{};
            }
        };
        // Read into a local first: a failed extraction writes 0, and the message still needs the
        // provisional code.
        int code = 0;
        read(code, "code");
        Code = code;
        std::string name;
        if (!(in >> name)) {
            log << "error reading soil parameters for soil type " << Code << ": the name is missing\n";
            throw EntryFault{};
        }
        if (name.size() > kMaxNameLength) {
            log << "error reading soil parameters for soil type " << Code << ": the name is longer than "
                << kMaxNameLength << " characters\n";
            throw EntryFault{};
        }
        Name = name;
        read(FCap, "FCap");
        read(mSB, "mSB");
        read(ksat_topmodel, "ksat_topmodel");
        read(suction, "suction");
        FillablePorosity = (mSB - FCap) * 0.01f;
        read(Method, "method");
        if (Method != 1) {
            log << "error reading soil parameters for soil type " << Code
                << ": only old method 1 (van-Genuchten Parameter) is supported in Tamsel newer than 6.4.\n"
                << "Use the new soil type table format instead.\n";
            throw EntryFault{};
        }
        double thetaSat = 0, thetaRes = 0, a = 0, n = 0, d = 0;
        int layers = 0;
        read(thetaSat, "theta_sat");
        read(thetaRes, "theta_res");
        read(a, "alpha");
        read(n, "n");
        read(layers, "layer count");
        read(d, "layer thickness");
        read(maxratio, "maxratio");
        read(KReductionBase, "KReductionBase");
        // the fixed top layers 0.05 m and d - 0.05 need a column of two
        if (layers < 2) {
            log << "error reading soil parameters for soil type " << Code
                << ": the layer count must be at least 2 (here " << layers << ")\n";
            throw EntryFault{};
        }
        // The base is raised to fractional powers of the depth below, which has no real result for
        // a negative base.
        if (!(KReductionBase > 0.0)) {
            log << "error reading soil parameters for soil type " << Code
                << ": KReductionBase must be greater than 0 (here " << KReductionBase << ")\n";
            throw EntryFault{};
        }
        // A horizon count of 0 makes CheckLayerParameters walk the layers as one plain list.
        HorizonCount = 0;
        LayersPerHorizon.clear();
        AllocateLayerLists(layers, false);
        for (int j = 0; j <= layers; ++j) {
            const std::size_t l = static_cast<std::size_t>(j);
            theta_sat[l] = thetaSat;
            theta_res[l] = thetaRes;
            alpha[l] = a;
            Par_n[l] = n;
            Par_m[l] = 1.0 - 1.0 / n;
            Par_tau[l] = 0.5;
        }
        if (!(d >= 0.1)) {
            log << "\nerror soil type " << Code << ":\nthickness of single layers (here " << d
                << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here " << 0.05
                << " m)\n";
            throw EntryFault{};
        }
        // The first regular layer is split into a thin top layer and the rest: d 0.3 gives 0.05,
        // 0.25 and then 0.3 for each further layer.
        thickness[0] = d;
        thickness[1] = 0.05;
        thickness[2] = d - 0.05;
        for (int j = 3; j <= layers; ++j) thickness[static_cast<std::size_t>(j)] = d;
        CheckLayerParameters(log);
        BuildRetentionTables();

        const double k = ksat_topmodel, b = KReductionBase;
        ksat[1] = k * std::pow(b, 0.025);
        // With thickness[2] being d - 0.05 the exponent comes to d / 2, so 0.15 for d 0.3.
        ksat[2] = k * std::pow(b, (thickness[2] - 0.05) * 0.5 + 0.05);
        for (int j = 3; j <= layers; ++j) {
            // Depth of the layer's middle. The layers 1 and 2 fill the first d metres together, so
            // layer 3 lies between d and 2d with its middle at 1.5d.
            const double p = (j - 1.5) * d;
            const std::size_t l = static_cast<std::size_t>(j);
            // Below 2 m the decline stops and each layer takes over the value of the one above.
            ksat[l] = p <= 2.0 ? k * std::pow(b, p) : ksat[l - 1];
        }
        ksat[0] = ksat[1];
    } catch (EntryFault&) {
        log << "soil table code " << Code << ": some values couldn't be read\n" << line << "\n";
        throw 30;
    }
}

namespace {

// Value of the segment of a falling theta table that holds theta, as the
// scan finds it: the hinted segment when it holds theta (on a falling table
// no other one does), else the first that does; none gives outside.
double HintedLookup(const soil_entry::RetentionTable& t, const soil_entry::RetentionTable& v, bool falls,
                    double theta, int& hint, double outside) {
    auto at = [&](int i) {
        // x is 1 at point i and 0 at point i + 1. For theta 0.33 between 0.40 and 0.30 it is 0.3,
        // and the values 1 and 2 mix to 1.7. The segment test requires t[i] to be above t[i + 1],
        // so the divisor is never 0.
        const double x = (theta - t[i + 1]) / (t[i] - t[i + 1]);
        return x * v[i] + (1.0 - x) * v[i + 1];
    };
    // Saves the scan when theta has stayed in the segment of the last call. A hint of 0 is out of
    // range and simply leads to the scan.
    if (falls && hint >= 1 && hint < kLast && t[hint] >= theta && theta > t[hint + 1]) return at(hint);
    for (int i = 1; i < kLast; ++i)
        if (t[i] >= theta && theta > t[i + 1]) {
            // Stored for the caller's next lookup; when no segment fits, the old hint stays.
            hint = i;
            return at(i);
        }
    return outside;
}

}  // namespace

// Also false for a layer beyond the tables or before they are built; a negative layer turns into a
// huge index and ends up here as well.
bool soil_entry::ThetaTablesFall(int layer) const {
    const std::size_t l = static_cast<std::size_t>(layer);
    return l < ThetaTableFalls.size() && ThetaTableFalls[l];
}

// At or below the residual content the largest tabulated suction is returned; water contents
// wetter than the first searched point give 0.
double soil_entry::GetSuctionForTheta(int layer, double theta, int& hint) const {
    const std::size_t l = static_cast<std::size_t>(layer);
    if (theta <= ThetaTable[l][kLast]) return SuctionTable[l][kLast];
    return HintedLookup(ThetaTable[l], SuctionTable[l], ThetaTablesFall(layer), theta, hint, 0.0);
}

// The ends differ from the suction lookup: no conductivity at or below the residual content, full
// conductivity above the first searched point.
double soil_entry::GetKrelForTheta(int layer, double theta, int& hint) const {
    const std::size_t l = static_cast<std::size_t>(layer);
    if (theta <= ThetaKrelTable[l][kLast]) return 0.0;
    return HintedLookup(ThetaKrelTable[l], KrelTable[l], ThetaTablesFall(layer), theta, hint, 1.0);
}

double soil_entry::GetSuctionForTheta(int layer, double theta) const {
    // Starts without a hint and drops the one found, so each call scans the table.
    int none = 0;
    return GetSuctionForTheta(layer, theta, none);
}

double soil_entry::GetKrelForTheta(int layer, double theta) const {
    int none = 0;
    return GetKrelForTheta(layer, theta, none);
}

// The reverse lookup, with suction as the known value. Suctions at or beyond the last head give
// the last water content.
double soil_entry::GetThetaForSuction(int layer, double suctionHead) const {
    const RetentionTable& h = SuctionTable[static_cast<std::size_t>(layer)];
    const RetentionTable& t = ThetaTable[static_cast<std::size_t>(layer)];
    if (suctionHead >= h[kLast]) return t[kLast];
    for (int i = 1; i < kLast; ++i) {
        if (h[i] <= suctionHead && suctionHead < h[i + 1]) {
            // Two heads that nearly coincide would make the division below meaningless, so the
            // wetter point is taken as it is.
            if (h[i + 1] - h[i] < 0.001) return t[i];
            const double e = (suctionHead - h[i]) / (h[i + 1] - h[i]);
            return e * t[i + 1] + (1.0 - e) * t[i];
        }
    }
    // Suctions below the first searched head end here and get the water content of point 1.
    return t[1];
}

// Reads the entries in order and appends a record for each. Record 0 holds no soil: its Code
// carries the number of types, and the types themselves start at 1.
void defaultini::ReadSoilTable(int mode) {
    FindSection("[soil_table]", true);
    TableSection section(controlFile.get(), Out(), "[soil_table]", 29);
    const int count = section.ReadCount();
    // grown with the entries found, so a count beyond them ends at the end of the file
    soilTable.assign(1, soil_entry{});
    soilTable[0].Code = count;
    for (int i = 1; i <= count; ++i) {
        std::string text = section.ReadFirstLine(i, count);
        soil_entry& entry = soilTable.emplace_back();
        // The position serves as code in messages until the parser has read the real one.
        entry.Code = i;
        // Any of these marks sends the entry to the block parser, which itself accepts only
        // MultipleHorizons. A line without them is read as plain values.
        if (text.find("MultipleHorizons") != std::string::npos || text.find("method") != std::string::npos ||
            text.find('{') != std::string::npos) {
            section.CompleteBlock(text, i);
            entry.ParseSoilEntry(Out(), text);
        } else {
            entry.ParseOldSoilEntry(Out(), text, mode);
        }
        const soil_entry& previous = soilTable[static_cast<std::size_t>(i) - 1];
        // Comparing each type with the one before is enough to make all layer counts equal. The
        // first type is left out because record 0 has no layers.
        if (i > 1 && entry.LayerCount != previous.LayerCount) {
            Out() << "the numbers of soil layers has to be equal for all soil types\n(here: soil type " << entry.Code
                  << ": " << entry.LayerCount << " layers, but soil type " << previous.Code << ": "
                  << previous.LayerCount << " layers)\n\n";
            throw 30;
        }
    }
}

}  // namespace tamsel
