/*
 * Reads the land-use types and the multilayer types from the control file and checks them. The
 * settings object finds the section, and a section reader takes the count and then one entry after
 * another, passing the text of each to its parser. A land-use entry is either a single line or a
 * brace block, decided by its first line. Within a block the fix point days must be read before
 * the value lists, because their count sets the length of those lists. Bad input is described on
 * the output stream and ends in a thrown int.
 */
#include "control/landuse_table.h"

#include "control/defaultini.h"

#include <locale>
#include <sstream>

namespace tamsel {

namespace {

constexpr int kLanduseError = 29;
constexpr int kMultilayerError = 110;

// The classic locale fixes the point as decimal sign, whatever global locale the program runs
// under.
std::istringstream TextStream(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    return in;
}

}  // namespace

// Tells the two entry formats apart. An empty result makes ReadLanduseSection read the line in the
// one-line format; this also happens when a brace block names none of the four methods.
std::string LanduseBlockMethod(const std::string& line) {
    if (line.find("method") == std::string::npos || line.find('{') == std::string::npos) return std::string();
    for (const char* name : {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2", "DynamicPhenology_3"})
        if (line.find(name) != std::string::npos) return name;
    return std::string();
}

// ---- list readers ----

bool landuse_entry::ReadJulDays(const TableEntryBlock& block) {
    const int n = block.ReadCountedList("JulDays", JulDays, kMaxFixPoints);
    // A negative count means the key is absent. It is not an error here; the caller decides
    // whether the list is required.
    if (n < 0) return false;
    FixPointCount = n;
    // Slot 0 is the last day a year earlier, so interpolation has a left end before fix point 1:
    // 330 gives -36.
    JulDays[0] = JulDays[static_cast<std::size_t>(n)] - 366;
    // The copy keeps the days as read, apart from any later change to JulDays, and is taken after
    // slot 0 is set so that it holds that slot too.
    JulDaysRead = JulDays;
    // Method must already be set when this runs. Together the two checks make method 5 cover the
    // whole year from day 1 to 366.
    if (Method == 5) {
        if (JulDays[1] != 1) {
            block.Out() << "Error in Landuse Table (Code: " << Code
                        << "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not "
                        << JulDays[1] << "\n";
            // This code does not get past ParseLanduseEntry, which catches every int and throws
            // kLanduseError in its place.
            throw 28;
        }
        if (JulDays[static_cast<std::size_t>(n)] != 366) {
            block.Out() << "Error in Landuse Table (Code: " << Code
                        << "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not "
                        << JulDays[static_cast<std::size_t>(n)] << "\n";
            throw 28;
        }
    }
    return true;
}

// Reads slots 1..n and repeats the last value in slot 0, matching the last fix point a year back
// in JulDays. False means that the key is absent.
bool landuse_entry::ReadValueList(const TableEntryBlock& block, const std::string& key, std::vector<float>& list,
                                  int n) {
    if (!block.ReadValues(key, list, n)) return false;
    list[0] = list[static_cast<std::size_t>(n)];
    return true;
}

// The tillage days have their own count, independent of the number of fix points; slot 0 again
// holds the last day a year earlier.
bool landuse_entry::ReadSoilTillage(const TableEntryBlock& block) {
    const int m = block.ReadCountedList("SoilTillage", SoilTillage, 100000);
    if (m < 0) return false;
    SoilTillageCount = m;
    SoilTillage[0] = SoilTillage[static_cast<std::size_t>(m)] - 366;
    return true;
}

// ---- entries ----

void landuse_entry::SetBlockDefaults() {
    SoilTillageCount = 1;
    // Both days lie far outside a year, so there is no tillage date within it.
    SoilTillage = {-10000, 10000};
    SR_cultivation = 3;
    SR_CropDistX = 0.3f;
    SR_CropDistY = 0.3f;
    SR_K_ST = 10.0f;
    SR_C_WR = 1.5f;
    // The coefficients stand in slots 1..3; slot 0 only keeps the numbering from 1.
    SR_rough_coeff1 = {0.0f, 0.0198f, 0.712f, 0.142f};
    SR_rough_coeff2 = SR_rough_coeff1;
    const std::size_t points = static_cast<std::size_t>(FixPointCount) + 1;
    SR_StemDiameter.assign(points, 0.01f);
    SR_ResidCovrg.assign(points, 0.01f);
}

// Sets the method, reads code and name from the start of the text and leaves the keys to
// ParseBlockItems. Whatever int is thrown inside the try block, the caller sees kLanduseError
// after the text was written out.
void landuse_entry::ParseLanduseEntry(std::ostream& out, const std::string& text, const std::string& methodName) {
    static const char* const kMethods[] = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                           "DynamicPhenology_3"};
    Method = 0;
    // The position in the name list gives methods 2 to 5, so the order of the names matters.
    // Method 1 is the one-line format, which never comes through here.
    for (int m = 0; m < 4; ++m)
        if (methodName == kMethods[m]) Method = m + 2;
    if (Method == 0) {
        out << "landuse table method unknown " << text << "\n";
        throw kLanduseError;
    }
    ForcingActive = false;
    TStart = -1;
    TableEntryBlock block(text, out, kLanduseError, true);
    try {
        std::istringstream in = TextStream(text);
        int code = 0;
        std::string name;
        if (!(in >> code >> name)) throw kLanduseError;
        // Stored before the checks that follow, so that their messages show the code from the file
        // instead of the position given by ReadLanduseSection.
        Code = code;
        block.SetEntryLabel("landuse table code " + std::to_string(Code));
        if (name.size() > kMaxNameLength) {
            out << "landuse table code " << Code << ": the name is longer than " << kMaxNameLength
                << " characters\n";
            throw kLanduseError;
        }
        Name = name;
        if (!block.HasBrace()) throw kLanduseError;
        ParseBlockItems(block, out);
    } catch (int) {
        out << "landuse table code " << Code << ": some values couldn't be read\n" << block.SearchedText() << "\n";
        throw kLanduseError;
    }
}

// The order of the steps counts: the scalars, then JulDays for the number of fix points, then the
// method's own parameters, then the sizes and defaults of the lists, and last the lists that
// overwrite those defaults.
void landuse_entry::ParseBlockItems(const TableEntryBlock& b, std::ostream& out) {
    auto missing = [&](const char* key) {
        out << "parameter \"" << key << "\" not found for land use " << Code << "\n";
        throw kLanduseError;
    };
    // A missing key throws through missing, so the lines after a required call can rely on the
    // field. The optional reader stores the given default instead, and the phenology reader is as
    // strict but uses ReadSingleValue.
    auto required = [&](const char* key, auto& field) {
        if (!b.ReadDecimal(key, field)) missing(key);
    };
    auto optional = [&](const char* key, auto& field, auto absent) {
        if (!b.ReadDecimal(key, field)) field = absent;
    };
    auto phenology = [&](const char* key, auto& field) {
        if (!b.ReadSingleValue(key, field)) missing(key);
    };

    required("RootDist", RootDist);
    required("TReduWet", TReduWet);
    optional("LimitReduWet", LimitReduWet, 0.0f);
    required("HReduDry", HReduDry);
    optional("StartVegetationPeriodForBalance", StartVegetationPeriodForBalance, 0);
    optional("StopVegetationPeriodForBalance", StopVegetationPeriodForBalance, 0);
    // ReadLanduseSection takes only values above 0 from these two fields, so -1 leaves the choice
    // to the other entries or its defaults.
    optional("JDVegetationResetForBalance", JDVegetationResetForBalance, -1);
    optional("JDVegetationWriteForBalance", JDVegetationWriteForBalance, -1);
    optional("IntercepCap", IntercepCap, -1.0f);
    optional("StressFactorDynPhen", StressFactorDynPhen, -1.0f);

    if (!ReadJulDays(b)) missing("JulDays");
    const int n = FixPointCount;

    if (Method == 3 || Method == 4) {
        TStart = -1;
        TStartFixPoint = -1;
        phenology("F*", FStar);
        phenology("DP1_t1_dorm", DP1_t1_dorm);
        phenology("DP1_T_Bf", DP1_T_Bf);
        phenology("JDReset_TStart", JDReset_TStart);
        phenology("maxStartJDforDP1", maxStartJDforDP1);
        // The first negative day marks the phenological start. With JulDays 60, -1, 30, 300 it is
        // fix point 2, and the 30 then counts days after the start. The last fix point is left out
        // of the search, so there is always one after the start.
        for (int i = 1; i <= n - 1 && TStartFixPoint < 0; ++i)
            if (JulDays[static_cast<std::size_t>(i)] < 0) TStartFixPoint = i;
        // The day lists of these methods are read from the phenological
        // start on; without that mark there is nothing to start from.
        if (TStartFixPoint < 0) {
            out << "landuse table code " << Code << ": method "
                << (Method == 3 ? "DynamicPhenology_1" : "DynamicPhenology_2")
                << " needs a negative \"JulDays\" value before the last fix point (the phenological start)\n";
            throw kLanduseError;
        }
        if (Method == 4) {
            phenology("DP2_t0_dorm", DP2_t0_dorm);
            phenology("DP2_t1_dorm", DP2_t1_dorm);
            phenology("DP2_T_Bf", DP2_T_Bf);
            phenology("DP2_T_Bc", DP2_T_Bc);
            phenology("DP2_Par_a", DP2_Par_a);
            phenology("DP2_Par_b", DP2_Par_b);
            // Unlike the parameters above, the two offsets have defaults, and their use is
            // reported without ending the run.
            if (!b.ReadSingleValue("DP2_Offset_1", DP2_Offset_1)) {
                DP2_Offset_1 = -3.4f;
                out << "parameter \"DP2_Offset_1\" not found for land use " << Code << "; Using default of -3.4\n";
            }
            if (!b.ReadSingleValue("DP2_Offset_2", DP2_Offset_2)) {
                DP2_Offset_2 = 12.0f;
                out << "parameter \"DP2_Offset_2\" not found for land use " << Code << "; Using default of 12\n";
            }
        }
    }
    const std::size_t points = static_cast<std::size_t>(n) + 1;
    if (Method == 5) {
        phenology("DP1_t1_dorm", DP1_t1_dorm);
        phenology("DP1_T_Bf", DP1_T_Bf);
        phenology("JDReset_TStart", JDReset_TStart);
        phenology("maxStartJDforDP1", maxStartJDforDP1);
        ForcingThreshold.assign(points, 0.0f);
    }

    for (std::vector<float>* list : {&rsc, &rs_interception, &rs_evaporation, &Albedo, &LAI, &Z0, &VCF, &RootDepth,
                                     &AltDep})
        list->assign(points, 0.0f);
    // Has to run after FixPointCount is set and before the SR_ keys are read; any later it would
    // overwrite values from the file.
    SetBlockDefaults();

    if (Method == 5 && !ReadValueList(b, "ForcingThreshold", ForcingThreshold, n)) missing("ForcingThreshold");
    const std::pair<const char*, std::vector<float>*> lists[] = {
        {"Albedo", &Albedo}, {"rsc", &rsc},           {"LAI", &LAI},      {"Z0", &Z0},
        {"VCF", &VCF},       {"RootDepth", &RootDepth}, {"AltDep", &AltDep},
    };
    for (const auto& [key, list] : lists)
        if (!ReadValueList(b, key, *list, n)) missing(key);
    // A missing list is filled in all slots, slot 0 included, so that interpolation over the turn
    // of the year gives the same constant.
    if (!ReadValueList(b, "rs_interception", rs_interception, n)) rs_interception.assign(points, 20.0f);
    if (!ReadValueList(b, "rs_evaporation", rs_evaporation, n)) rs_evaporation.assign(points, 200.0f);

    if (!ReadSoilTillage(b)) {
        SoilTillageCount = 1;
        SoilTillage = {-10000, 10000};
    }

    std::string cultivation;
    // "nonconserving" contains "conserving", so the longer word must be tested first; otherwise
    // its value 2 could never be set.
    if (b.ValueText("SR_cultivation", cultivation)) {
        if (cultivation.find("other") != std::string::npos)
            SR_cultivation = 3;
        else if (cultivation.find("nonconserving") != std::string::npos)
            SR_cultivation = 2;
        else if (cultivation.find("conserving") != std::string::npos)
            SR_cultivation = 1;
        else {
            out << "no valid value for parameter \"SR_cultivation\" for land use " << Code << "\n";
            throw kLanduseError;
        }
    }
    // Absent SR_ values keep the defaults set above.
    b.ReadSingleValue("SR_CropDistX", SR_CropDistX);
    b.ReadSingleValue("SR_CropDistY", SR_CropDistY);
    b.ReadSingleValue("SR_K_ST", SR_K_ST);
    b.ReadSingleValue("SR_C_WR", SR_C_WR);
    ReadValueList(b, "SR_rough_coeff1", SR_rough_coeff1, 3);
    ReadValueList(b, "SR_rough_coeff2", SR_rough_coeff2, 3);
    ReadValueList(b, "SR_StemDiameter", SR_StemDiameter, n);
    ReadValueList(b, "SR_ResidCovrg", SR_ResidCovrg, n);
}

// Reads the one-line format in a fixed order: code, name, one albedo, twelve monthly resistances,
// four days, then four values each of LAI, Z0, VCF and RootDepth. The entry always has four fix
// points. Every value is required, as there are no keys by which a gap could be noticed.
void landuse_entry::ParseOldLanduseEntry(std::ostream& out, const std::string& line, int mode) {
    Method = 1;
    FixPointCount = 4;
    for (std::vector<int>* list : {&JulDays, &JulDaysRead}) list->assign(5, 0);
    for (std::vector<float>* list : {&Albedo, &LAI, &Z0, &VCF, &RootDepth, &AltDep}) list->assign(5, 0.0f);
    // Twelve months need 14 slots: slot 0 repeats December and slot 13 January, so that
    // MonthlyValue can interpolate at both ends of the year.
    for (std::vector<float>* list : {&rsc, &rs_evaporation, &rs_interception}) list->assign(14, 0.0f);

    std::istringstream in = TextStream(line);
    auto fail = [&] {
        // Until the code has been read, Code still holds the position in the table, so even a line
        // without a number can be located.
        out << "landuse table code " << Code << ": some values couldn't be read\n" << line << "\n";
        throw kLanduseError;
    };
    int code = 0;
    std::string name;
    if (!(in >> code)) fail();
    Code = code;
    if (!(in >> name >> Albedo[0])) fail();
    if (name.size() > kMaxNameLength) {
        out << "landuse table code " << Code << ": the name is longer than " << kMaxNameLength << " characters\n";
        fail();
    }
    Name = name;
    // The line carries one albedo only, which is used for all four fix points and slot 0.
    for (int i = 1; i <= 4; ++i) Albedo[static_cast<std::size_t>(i)] = Albedo[0];
    for (int k = 1; k <= 12; ++k) {
        if (!(in >> rsc[static_cast<std::size_t>(k)])) fail();
        // The format has no evaporation resistance of its own, so the monthly rsc values serve for
        // both.
        rs_evaporation[static_cast<std::size_t>(k)] = rsc[static_cast<std::size_t>(k)];
    }
    for (std::vector<float>* list : {&rsc, &rs_evaporation}) {
        (*list)[0] = (*list)[12];
        (*list)[13] = (*list)[1];
    }
    // The format carries no interception resistance: the block default in every month.
    rs_interception.assign(14, 20.0f);
    for (int i = 1; i <= 4; ++i) {
        if (!(in >> JulDays[static_cast<std::size_t>(i)])) fail();
        JulDaysRead[static_cast<std::size_t>(i)] = JulDays[static_cast<std::size_t>(i)];
    }
    JulDays[0] = JulDaysRead[0] = JulDays[4] - 366;
    // The order in the braces is the order in the line: all four LAI values come first, then those
    // of Z0, VCF and RootDepth.
    for (std::vector<float>* list : {&LAI, &Z0, &VCF, &RootDepth}) {
        for (int i = 1; i <= 4; ++i)
            if (!(in >> (*list)[static_cast<std::size_t>(i)])) fail();
        (*list)[0] = (*list)[4];
    }
    // The two numbers at the end are asked for in mode 2 only; in other modes the fields keep
    // their former values.
    if (mode == 2 && !(in >> RootDist >> HReduDry)) fail();
    TReduWet = 0.95f;
    LimitReduWet = 0.0f;
    // CorrectFixPoints multiplies these by the height above 400 m. At 600 m fix points 1 and 2
    // move 5 days earlier, and 3 and 4 move 5 days later.
    AltDep = {0.025f, -0.025f, -0.025f, 0.025f, 0.025f};
    SetBlockDefaults();
    JDVegetationWriteForBalance = -1;
}

// ---- multilayer entries ----

bool multilayer_landuse_entry::ReadIntList(const TableEntryBlock& block, const std::string& key,
                                           std::vector<int>& list, int& count) {
    // When the key is absent, count keeps its former value and false is returned.
    const int k = block.ReadIntList(key, list);
    if (k < 0) return false;
    count = k;
    return true;
}

// Checks for Landuse_Layers before anything else, which is why the result of ReadIntList needs no
// test further down. Errors inside the try block end as kMultilayerError, after the whole text was
// written out.
void multilayer_landuse_entry::ParseMultilayerLanduseEntry(std::ostream& out, const std::string& text) {
    TableEntryBlock block(text, out, kMultilayerError, false);
    if (!block.Has("Landuse_Layers")) {
        out << "multiple landuse table: parameter Landuse_Layers not found " << text << "\n";
        throw kMultilayerError;
    }
    try {
        std::istringstream in = TextStream(text);
        int code = 0;
        std::string name;
        if (!(in >> code >> name)) throw kMultilayerError;
        Code = code;
        CodeAsRead = code;
        block.SetEntryLabel("multilayer_landuse_table code " + std::to_string(Code));
        if (name.size() > landuse_entry::kMaxNameLength) {
            out << "multilayer_landuse_table code " << Code << ": the name is longer than "
                << landuse_entry::kMaxNameLength << " characters\n";
            throw kMultilayerError;
        }
        Name = name;
        ReadIntList(block, "Landuse_Layers", Landuse_Layers, LayerCount);
        // A second copy keeps the layer codes as they stood in the file, as CodeAsRead does for
        // the entry's own code.
        LandUseLayersRead = Landuse_Layers;
        if (!block.ReadDecimal("k_extinct", k_extinct)) k_extinct = 0.3;
        if (!block.ReadDecimal("LAI_scale", LAI_scale)) LAI_scale = 10;
    } catch (int) {
        out << "multilayer_landuse_table code " << Code << ": some parameters couldn't be read\n" << text << "\n";
        throw kMultilayerError;
    }
}

// ---- sections ----

std::vector<landuse_entry> ReadLanduseSection(std::FILE* f, std::ostream& out, int mode) {
    TableSection section(f, out, "[landuse_table]", kLanduseError);
    const int n = section.ReadCount();
    // The table grows with the entries found: a count beyond the file's
    // entries ends at its end, not in the allocation.
    std::vector<landuse_entry> table(1);
    table[0].Code = n;
    for (int i = 1; i <= n; ++i) {
        std::string text = section.ReadFirstLine(i, n);
        // The reference is valid only until the next emplace_back, which may move the whole table,
        // so it is taken anew on each pass.
        landuse_entry& e = table.emplace_back();
        e.Code = i;
        const std::string method = LanduseBlockMethod(text);
        if (method.empty()) {
            e.ParseOldLanduseEntry(out, text, mode);
        } else {
            // A block may run over several lines, so the text has to be completed before the
            // parser looks for keys in it.
            section.CompleteBlock(text, i);
            e.ParseLanduseEntry(out, text, method);
        }
    }
    int reset = 1, write = 365;
    // Running backwards lets the lowest-numbered entry with a positive value win: with 90 in type
    // 2 and 120 in type 3 the result is 90. Without any such entry the days 1 and 365 stay.
    for (int i = n; i >= 1; --i) {
        const landuse_entry& e = table[static_cast<std::size_t>(i)];
        if (e.JDVegetationResetForBalance > 0) reset = e.JDVegetationResetForBalance;
        if (e.JDVegetationWriteForBalance > 0) write = e.JDVegetationWriteForBalance;
    }
    table[0].JDVegetationResetForBalance = reset;
    table[0].JDVegetationWriteForBalance = write;
    return table;
}

std::vector<multilayer_landuse_entry> ReadMultilayerSection(std::FILE* f, std::ostream& out) {
    TableSection section(f, out, "[multilayer_landuse]", kMultilayerError);
    const int n = section.ReadCount();
    std::vector<multilayer_landuse_entry> table(1);
    table[0].Code = n;
    for (int i = 1; i <= n; ++i) {
        std::string text = section.ReadFirstLine(i, n);
        multilayer_landuse_entry& e = table.emplace_back();
        e.Code = i;
        // A first line without the key would leave the block's own lines to
        // be read as further entries.
        if (FindWholeWord(text, "Landuse_Layers") == std::string::npos) {
            out << "multiple landuse table: parameter Landuse_Layers not found " << text << "\n";
            throw kMultilayerError;
        }
        section.CompleteBlock(text, i);
        e.ParseMultilayerLanduseEntry(out, text);
        // Comparing each entry with the one before is enough to make all layer counts equal. The
        // first entry has no predecessor, since slot 0 holds only the count.
        if (i > 1) {
            const multilayer_landuse_entry& before = table[static_cast<std::size_t>(i) - 1];
            if (e.LayerCount != before.LayerCount) {
                out << "ERROR: \nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
                       "(here: multilayer-landuse type "
                    << e.Code << ": " << e.LayerCount << " layers, but multilayer-landuse type " << before.Code
                    << ": " << before.LayerCount << " layers)\n\n";
                throw 111;
            }
        }
    }
    return table;
}

// ---- settings object ----

void defaultini::ReadMultilayerLanduseTable(int) {
    // Clearing first means that a control file without this section leaves an empty table, and so
    // does an error while reading.
    multilayerTable.clear();
    if (!FindSection("[multilayer_landuse]", false)) return;
    multilayerTable = ReadMultilayerSection(controlFile.get(), Out());
}

void defaultini::ReadLanduseTable(int modeArg) {
    FindSection("[landuse_table]", true);
    // The table is replaced only after the whole section was read, so an exception leaves the
    // former one in place.
    landuseTable = ReadLanduseSection(controlFile.get(), Out(), modeArg);
}

}  // namespace tamsel
