#pragma once
// Records of the land-use table ("[landuse_table]") and of the multilayer
// land-use table ("[multilayer_landuse]"). A table is an array of n + 1
// records; entry 0 is no type: its Code holds n.
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "control/tableblock.h"

namespace tamsel {

// The cell a day value is asked for: land-use layer 1..L, 1-based grid row and
// column, and the cell's altitude in the elevation model (m).
struct LanduseCell {
    int layer = 1;
    int row = 1;
    int column = 1;
    float altitude = 400.0f;
};

// The altitude a cell's land-use values are taken at: a hole in the
// elevation model inside the catchment takes the fix points' reference
// altitude, so no correction.
inline float LanduseAltitude(float elevation, float nodata) { return elevation > nodata ? elevation : 400.0f; }

// One land-use type. Lists hold the fix points 1..n and a wrap-around
// element 0: value lists repeat element n, day lists hold day n - 366.
struct landuse_entry {
    static constexpr int kMaxFixPoints = 366;
    static constexpr std::size_t kMaxNameLength = 199;

    std::string Name;
    int Code = 0;
    int Method = 0;  // 1 one-line, 2 VariableDayCount, 3..5 DynamicPhenology_1..3
    int FixPointCount = 0;
    int MaxFixPointCount = 0;
    int StartVegetationPeriodForBalance = 0;
    int StopVegetationPeriodForBalance = 1000;
    int JDVegetationResetForBalance = 1;  // entry 0: the global day
    int JDVegetationWriteForBalance = 0;  // entry 0: the global day
    // Per-layer cell state of the dynamic phenology; the grids belong to the
    // settings object and are never released through a record.
    float**** CellFixPoints = nullptr;
    float*** CellPhenoStart = nullptr;
    float*** CellForcingThreshold = nullptr;
    float*** CellForcingSum = nullptr;
    int TStart = -1;
    int TStartFixPoint = -1;
    std::vector<int> JulDays;
    std::vector<int> JulDaysRead;
    std::vector<float> rsc;  // one-line entries: 14 monthly values
    std::vector<float> rs_interception;
    std::vector<float> rs_evaporation;
    std::vector<float> Albedo;
    std::vector<float> LAI;
    std::vector<float> Z0;
    std::vector<float> VCF;
    std::vector<float> RootDepth;
    std::vector<float> AltDep;
    std::vector<float> ForcingThreshold;  // method 5 only
    float RootDist = 0;
    float HReduDry = 0;
    float TReduWet = 0;
    float LimitReduWet = 0;
    float FStar = 0;
    int JDReset_TStart = 0;
    int DP1_t1_dorm = 0;
    float DP1_T_Bf = 0;
    int DP2_t0_dorm = 0;
    int DP2_t1_dorm = 0;
    float DP2_T_Bc = 0;
    float DP2_T_Bf = 0;
    float DP2_Par_a = 0;
    float DP2_Par_b = 0;
    float DP2_Offset_1 = 0;
    float DP2_Offset_2 = 0;
    int maxStartJDforDP1 = 0;
    bool ForcingActive = false;
    float StressFactorDynPhen = 1.0f;
    float IntercepCap = -1.0f;
    std::vector<int> SoilTillage;
    int SoilTillageCount = 0;
    int SR_cultivation = 0;  // 1 conserving, 2 nonconserving, 3 other
    std::vector<float> SR_StemDiameter;
    std::vector<float> SR_ResidCovrg;
    float SR_CropDistX = 0;
    float SR_CropDistY = 0;
    float SR_K_ST = 0;
    float SR_C_WR = 0;
    std::vector<float> SR_rough_coeff1;  // elements 1..3
    std::vector<float> SR_rough_coeff2;
    // Element 0 is December of the year before; February stays 28 here.
    int MonthLength[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

    // Fills the record from a collected block; methodName is one of
    // "VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
    // "DynamicPhenology_3". Failures report and throw 29.
    void ParseLanduseEntry(std::ostream& out, const std::string& block, const std::string& methodName);
    // Fills the record from a one-line entry; mode 2 also reads RootDist and
    // HReduDry. Failures report and throw 29.
    void ParseOldLanduseEntry(std::ostream& out, const std::string& line, int mode);

    // "JulDays": FixPointCount, JulDays and JulDaysRead; method 5 needs days
    // 1 and 366 at the ends (else 28). Returns false when the key is absent.
    bool ReadJulDays(const TableEntryBlock& block);
    // n values into list[1..n] (list holds n + 1 elements), element 0 =
    // element n. Returns false when the key is absent.
    bool ReadValueList(const TableEntryBlock& block, const std::string& key, std::vector<float>& list, int n);
    // "SoilTillage": SoilTillageCount and SoilTillage. False when absent.
    bool ReadSoilTillage(const TableEntryBlock& block);

    // Dynamic phenology of methods 3 and 4 from the model's start date: the
    // forcing becomes active and, for a start after maxStartJDforDP1, the
    // phenological start moves so that the fix point after it lies on that
    // day. A start date outside days 0..366 throws 150.
    void ShiftPhenoStart(int day, int month, int year);

    // ---- values by day of year ----
    // These run inside the modules' parallel cell loops on shared records:
    // they change nothing in the record and allocate nothing; the corrected
    // fix-point days of a cell live in a working array of the call. The cell
    // state grids of the dynamic phenology are indexed [layer][row][column]
    // with the cell's own numbers.
    using FixPointDays = std::array<int, kMaxFixPoints + 1>;

    // Day of the year (1 for 1 January) with the Gregorian leap day; a result
    // below 0 or above 366 throws 150. The day is not checked against the month.
    int GetJulianDay(int day, int month, int year) const;
    // Fix-point days of a cell with phenological start tStart (-1 while
    // unknown) at the given altitude into days[0..n]; a day below -1 or above
    // 366 reports and throws 152.
    void CorrectFixPoints(std::ostream& out, int tStart, float altitude, FixPointDays& days) const;
    // Index 1..n+1 of the fix point that closes the interval of julDay, with
    // the corrected days it used in days.
    int FindFixPointInterval(std::ostream& out, int julDay, int tStart, float altitude, FixPointDays& days) const;

    float GetAlbedo(std::ostream& out, int julDay, const LanduseCell& cell) const;
    float GetVCF(std::ostream& out, int julDay, const LanduseCell& cell) const;
    float GetLAI(std::ostream& out, int julDay, const LanduseCell& cell) const;
    float GetZ0(std::ostream& out, int julDay, const LanduseCell& cell) const;
    // On an error code also writes the cell report before passing it on.
    float GetRootDepth(std::ostream& out, int julDay, const LanduseCell& cell) const;
    float GetResidCovrg(std::ostream& out, int julDay, const LanduseCell& cell) const;
    float GetStemDiameter(std::ostream& out, int julDay, const LanduseCell& cell) const;
    float GetRsEvaporation(std::ostream& out, int julDay, const LanduseCell& cell) const;
    float GetRsInterception(std::ostream& out, int julDay, const LanduseCell& cell) const;
    float GetRsc(std::ostream& out, int julDay, const LanduseCell& cell) const;
    // julDay on the day of a fix point inside the balance's vegetation period
    // (start) or on the day of its closing fix point (stop), else -1; 0 when
    // the entry gives no such fix point.
    float GetVegetationStart(std::ostream& out, int julDay, const LanduseCell& cell) const;
    float GetVegetationStop(std::ostream& out, int julDay, const LanduseCell& cell) const;

    // The same values for a date. The resistances of a one-line entry come
    // from its monthly values (a month outside 1..12 throws 154).
    float GetAlbedoByDate(std::ostream& out, int day, int month, int year, const LanduseCell& cell) const;
    float GetResidCovrgByDate(std::ostream& out, int day, int month, int year, const LanduseCell& cell) const;
    float GetStemDiameterByDate(std::ostream& out, int day, int month, int year, const LanduseCell& cell) const;
    float GetRsEvaporationByDate(std::ostream& out, int day, int month, int year, const LanduseCell& cell) const;
    float GetRsInterceptionByDate(std::ostream& out, int day, int month, int year, const LanduseCell& cell) const;
    float GetRscByDate(std::ostream& out, int day, int month, int year, const LanduseCell& cell) const;

    float GetRootDist() const { return RootDist; }
    float GetHReduDry() const { return HReduDry; }
    float GetTReduWet() const { return TReduWet; }
    float GetLimitReduWet() const { return LimitReduWet; }
    float GetIntercepCap() const { return IntercepCap; }
    const std::string& GetName() const { return Name; }
    int GetCode() const { return Code; }
    void GetSoilTillage(int& count, const int*& list) const {
        count = SoilTillageCount;
        list = SoilTillage.empty() ? nullptr : SoilTillage.data();
    }
    int GetSRCultivation() const { return SR_cultivation; }
    float GetSRCropDistX() const { return SR_CropDistX; }
    float GetSRCropDistY() const { return SR_CropDistY; }
    float GetSRKST() const { return SR_K_ST; }
    float GetSRCWR() const { return SR_C_WR; }
    void GetSRRoughCoeff1(float& a, float& b, float& c) const { RoughCoeffs(SR_rough_coeff1, a, b, c); }
    void GetSRRoughCoeff2(float& a, float& b, float& c) const { RoughCoeffs(SR_rough_coeff2, a, b, c); }

private:
    float ValueOfDay(std::ostream& out, int julDay, const LanduseCell& cell, const std::vector<float>& values) const;
    float DynamicPhenology3Value(int julDay, const LanduseCell& cell, const std::vector<float>& values) const;
    // Interval index of julDay in the cell's own fix-point days (method 5).
    int CellInterval(int julDay, const float* days) const;
    int PhenologicalStart(const LanduseCell& cell) const;
    bool UsesCellFixPoints() const { return Method >= 5 && CellFixPoints != nullptr; }
    float MonthlyValue(const std::vector<float>& monthly, int day, int month, int year) const;
    float ResistanceByDate(std::ostream& out, int day, int month, int year, const LanduseCell& cell,
                           const std::vector<float>& values) const;
    // The values a one-line entry shares with a block that leaves them out.
    void SetBlockDefaults();
    void ParseBlockItems(const TableEntryBlock& block, std::ostream& out);
    static void RoughCoeffs(const std::vector<float>& list, float& a, float& b, float& c) {
        a = list.size() > 1 ? list[1] : 0.0f;
        b = list.size() > 2 ? list[2] : 0.0f;
        c = list.size() > 3 ? list[3] : 0.0f;
    }
};

// One multilayer land-use type: land-use codes of layers 1..k.
struct multilayer_landuse_entry {
    std::string Name;
    int Code = 0;
    int LayerCount = 1;
    std::vector<int> Landuse_Layers;     // element 0 = k
    std::vector<int> LandUseLayersRead;  // as read
    int CodeAsRead = 0;
    double k_extinct = 0.3;
    double LAI_scale = 10;

    // Fills the record from a collected block (keys searched in the whole
    // text). Failures report and throw 110.
    void ParseMultilayerLanduseEntry(std::ostream& out, const std::string& block);
    // The comma-separated codes of key into list[1..k], list[0] = k; k also
    // through count. False when the key is absent.
    bool ReadIntList(const TableEntryBlock& block, const std::string& key, std::vector<int>& list, int& count);
};

// Classifies the first line of a land-use entry: the method name of a block
// entry, or an empty text for a one-line entry.
std::string LanduseBlockMethod(const std::string& firstLine);

// Reads a whole "[landuse_table]" section (positioned after its header) into
// n + 1 records, with the global balance days in entry 0.
std::vector<landuse_entry> ReadLanduseSection(std::FILE* f, std::ostream& out, int mode);
// Reads a whole "[multilayer_landuse]" section (positioned after its header).
std::vector<multilayer_landuse_entry> ReadMultilayerSection(std::FILE* f, std::ostream& out);

}  // namespace tamsel
