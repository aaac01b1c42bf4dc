// Land-use values by day of year: fix-point days corrected for altitude and
// phenological start, interpolated values, vegetation period days.
#include <cmath>

#include "control/landuse_table.h"
#include "framework/dates.h"

namespace tamsel {

namespace {

// These codes are thrown as plain int. GetRootDepth catches int to add the cell's details, so
// another exception type would pass it by.
constexpr int kJulianDayError = 150;
constexpr int kFixPointDayError = 152;
constexpr int kMonthError = 154;

// Several cells may fail at once in a parallel loop; each message leaves as
// one piece.
template <class F>
void WriteMessage(std::ostream& out, F&& write) {
#pragma omp critical(tamsel_landuse_message)
    write(out);
}

// The day as a double: an altitude far out of range (or not a number) must
// not be turned into an int before it is refused.
[[noreturn]] void FixPointDayError(std::ostream& out, const char* what, double day, int fixPoint) {
    WriteMessage(out, [&](std::ostream& o) {
        o << "\n---ERROR--\n" << what << " resulted in a Julian day of " << day << " for fix point " << fixPoint
          << " (JD should be between 1 and 366)\n";
    });
    // The throw stands outside WriteMessage because an exception must not leave an OpenMP critical
    // region.
    throw kFixPointDayError;
}

// Linear between (d0, v0) and (d1, v1); equal days give v0.
float Interpolate(double jd, double d0, double d1, float v0, float v1) {
    // Two fix points on one day would otherwise divide by zero.
    if (d1 == d0) return v0;
    // Between day 100 with value 2 and day 140 with value 4, day 110 gives 4 * 10/40 + 2 * 30/40 =
    // 2.5.
    return static_cast<float>(static_cast<double>(v1) * (jd - d0) / (d1 - d0) +
                              static_cast<double>(v0) * (d1 - jd) / (d1 - d0));
}

}  // namespace

// Adds the lengths of the months before to the day: March 5 with 28 days in February gives 5 + 31
// + 28 = 64. A month above 12 is counted as December, and one below 1 adds nothing.
int landuse_entry::GetJulianDay(int day, int month, int year) const {
    long julDay = day;
    const int last = month > 12 ? 12 : month;
    for (int m = 1; m < last; ++m) julDay += DaysInMonth(m, year);
    if (julDay < 0 || julDay > 366) throw kJulianDayError;
    return static_cast<int>(julDay);
}

// Writes the days valid for one cell into the caller's array and leaves the entry itself
// unchanged, so cells with different altitudes or starts can share one entry. From method 5 on the
// table days are copied as they are.
void landuse_entry::CorrectFixPoints(std::ostream& out, int tStart, float altitude, FixPointDays& days) const {
    const int n = FixPointCount;
    if (Method >= 5) {
        for (int i = 0; i <= n; ++i) days[static_cast<std::size_t>(i)] = JulDays[static_cast<std::size_t>(i)];
        return;
    }
    const bool phenology = Method == 3 || Method == 4;
    for (int i = 1; i <= n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        double day = 0;
        const char* what = nullptr;
        if (phenology && i == TStartFixPoint) {
            // A tStart of -1 is passed on as the day of this fix point. The interval search takes
            // a negative day as "not reached yet" and stops there.
            day = tStart;
            what = "dynamic phenology (method 1 or 2 at TStart)";
        } else if (phenology && TStartFixPoint > 0 && i == TStartFixPoint + 1) {
            // The table value of the fix point right after the start is a distance from it: 30
            // with a start on day 100 gives day 130. Later fix points are calendar days again.
            day = JulDays[k] + tStart;
            what = "dynamic phenology (method 1 or 2 after TStart)";
        } else {
            // The table days hold for 400 m. At 900 m an AltDep of 0.025 gives 12.5, and trunc
            // cuts toward zero, so the point moves 12 days later; with -0.025 it moves 12 days
            // earlier.
            const double shift = static_cast<double>(AltDep[k]) * (static_cast<double>(altitude) - 400.0);
            day = JulDays[k] + std::trunc(shift);
            what = "altitude correction";
        }
        // Written as a negated range so that a NaN, for which every comparison is false, is
        // refused too. The lower limit of -1 lets the mark of a start not yet reached through.
        if (!(day >= -1 && day <= 366)) FixPointDayError(out, what, day, i);
        days[k] = static_cast<int>(day);
    }
    // Slot 0 is the last fix point one year back, the left end of the interval before fix point 1:
    // a last day of 330 gives -36.
    days[0] = JulDays[static_cast<std::size_t>(n)] - 366;
}

// Fills days and returns the index of the fix point that closes the interval around julDay. With
// days 110, 140, 260 and 300, day 200 gives 3, day 260 also gives 3, and day 320 gives 5, one past
// the last. Callers must handle that last case before using the index.
int landuse_entry::FindFixPointInterval(std::ostream& out, int julDay, int tStart, float altitude,
                                        FixPointDays& days) const {
    CorrectFixPoints(out, tStart, altitude, days);
    const int n = FixPointCount;
    if (n <= 0 || julDay <= days[1] || days[1] < 0) return 1;
    for (int i = 2; i <= n; ++i) {
        const int day = days[static_cast<std::size_t>(i)];
        // A negative day ends the search for every julDay, since the fix points after an open
        // start have no valid date yet.
        if (day >= julDay || day < 0) return i;
    }
    return n + 1;
}

// Gives -1 for other methods and when no grid of start days is attached; CorrectFixPoints uses the
// result only for methods 3 and 4.
int landuse_entry::PhenologicalStart(const LanduseCell& cell) const {
    if ((Method == 3 || Method == 4) && CellPhenoStart != nullptr)
        return static_cast<int>(CellPhenoStart[cell.layer][cell.row][cell.column]);
    return -1;
}

// Common path of the getters below, which differ only in the list they pass. Entries with fix
// points per cell branch off first; the others get corrected days for this call and interpolate
// between two slots of v.
float landuse_entry::ValueOfDay(std::ostream& out, int julDay, const LanduseCell& cell,
                                const std::vector<float>& v) const {
    if (UsesCellFixPoints()) return DynamicPhenology3Value(julDay, cell, v);
    FixPointDays c;
    int i = FindFixPointInterval(out, julDay, PhenologicalStart(cell), cell.altitude, c);
    int jd = julDay;
    if (i > FixPointCount) {
        // Past the last fix point the day is moved back a year into the interval from slot 0 to 1.
        // With a last day of 300, slot 0 is -66 and day 320 becomes -46. Slot 0 of the value lists
        // repeats the last value, so the curve runs on over the turn of the year.
        jd -= 366;
        i = 1;
    }
    const std::size_t k = static_cast<std::size_t>(i);
    // Until the phenological start the value stays at the fix point before it.
    if ((Method == 3 || Method == 4) && i == TStartFixPoint) return v[k - 1];
    return Interpolate(jd, c[k - 1], c[k], v[k - 1], v[k]);
}

// Returns the first fix point that the cell has not reached, marked by a day of 0 or less, or that
// lies after julDay. With days 1, 95, 0, 0, day 120 gives 3. A fix point's own day already belongs
// to the next interval, unlike in FindFixPointInterval. The result stays within 1..n, so it can
// index the lists directly.
int landuse_entry::CellInterval(int julDay, const float* p) const {
    const int n = FixPointCount;
    if (n <= 1 || static_cast<float>(julDay) < p[1]) return 1;
    for (int j = 1; j <= n; ++j)
        if (p[j] <= 0.0f || p[j] > static_cast<float>(julDay)) return j;
    return n;
}

float landuse_entry::DynamicPhenology3Value(int julDay, const LanduseCell& cell, const std::vector<float>& v) const {
    const float* p = CellFixPoints[cell.layer][cell.row][cell.column];
    const int i = CellInterval(julDay, p);
    const std::size_t k = static_cast<std::size_t>(i);
    const float threshold = ForcingThreshold[k];
    if (threshold > 0.0f) {
        // Reached by forcing: the value follows the forcing sum from the
        // threshold of the last fix point reached to this one's.
        const double sum = CellForcingSum[cell.layer][cell.row][cell.column];
        // Here p[0] is a forcing sum and not a day. From 100 to a threshold of 300, with values 1
        // and 3, a sum of 150 gives 3 * 50/200 + 1 * 150/200 = 1.5.
        return Interpolate(sum, p[0], threshold, v[k - 1], v[k]);
    }
    return Interpolate(julDay, p[k - 1], p[k], v[k - 1], v[k]);
}

float landuse_entry::GetAlbedo(std::ostream& out, int julDay, const LanduseCell& cell) const {
    return ValueOfDay(out, julDay, cell, Albedo);
}
float landuse_entry::GetVCF(std::ostream& out, int julDay, const LanduseCell& cell) const {
    return ValueOfDay(out, julDay, cell, VCF);
}
float landuse_entry::GetLAI(std::ostream& out, int julDay, const LanduseCell& cell) const {
    return ValueOfDay(out, julDay, cell, LAI);
}
float landuse_entry::GetZ0(std::ostream& out, int julDay, const LanduseCell& cell) const {
    return ValueOfDay(out, julDay, cell, Z0);
}
float landuse_entry::GetResidCovrg(std::ostream& out, int julDay, const LanduseCell& cell) const {
    return ValueOfDay(out, julDay, cell, SR_ResidCovrg);
}
float landuse_entry::GetStemDiameter(std::ostream& out, int julDay, const LanduseCell& cell) const {
    return ValueOfDay(out, julDay, cell, SR_StemDiameter);
}
float landuse_entry::GetRsEvaporation(std::ostream& out, int julDay, const LanduseCell& cell) const {
    return ValueOfDay(out, julDay, cell, rs_evaporation);
}
float landuse_entry::GetRsInterception(std::ostream& out, int julDay, const LanduseCell& cell) const {
    return ValueOfDay(out, julDay, cell, rs_interception);
}
float landuse_entry::GetRsc(std::ostream& out, int julDay, const LanduseCell& cell) const {
    return ValueOfDay(out, julDay, cell, rsc);
}

float landuse_entry::GetRootDepth(std::ostream& out, int julDay, const LanduseCell& cell) const {
    try {
        return ValueOfDay(out, julDay, cell, RootDepth);
    } catch (int code) {
        // Adds the cell's details to a failure and passes the same code on. This is a second
        // critical section after the one of the error message, so text from another thread may
        // stand between the two.
        WriteMessage(out, [&](std::ostream& o) {
            o << "Coordinates: i=" << cell.row << ", j=" << cell.column << "\nLayer=" << cell.layer
              << "\nAltitude=" << cell.altitude << "m\nJulday=" << julDay << "\nLanduse Code=" << Code
              << "\nTStart=" << TStart << "\n";
        });
        throw code;
    }
}

// Returns 0 when the entry names no start fix point, -1 when the day does not count as a start,
// and otherwise the day itself. Callers have to tell these three results apart.
float landuse_entry::GetVegetationStart(std::ostream& out, int julDay, const LanduseCell& cell) const {
    const int sa = StartVegetationPeriodForBalance;
    const int so = StopVegetationPeriodForBalance;
    if (sa == 0) return 0.0f;
    if (UsesCellFixPoints()) {
        const float* p = CellFixPoints[cell.layer][cell.row][cell.column];
        if (FixPointCount <= 1 || static_cast<float>(julDay) < p[1]) return -1.0f;
        const int s = CellInterval(julDay, p) - 1;
        // With sa 2 and so 4 the period holds while s is 2 or 3. When sa is greater than so, also
        // with so left at 0, the upper limit does not apply.
        if (sa <= s && (s < so || sa > so) && static_cast<float>(julDay) >= p[s]) return static_cast<float>(julDay);
        return -1.0f;
    }
    FixPointDays c;
    int i = FindFixPointInterval(out, julDay, PhenologicalStart(cell), cell.altitude, c);
    int jd = julDay;
    if (i > FixPointCount) {
        jd -= 366;
        i = 1;
    }
    // The search stops at the first of several fix points on one day; the
    // one that opens the period may be a later one of them.
    const int day = c[static_cast<std::size_t>(i)];
    // Without the shift by a year, the search gives a day at or after julDay unless it is
    // negative, so the conditions on day meet only on the fix point's own day.
    for (int j = i; j <= FixPointCount && c[static_cast<std::size_t>(j)] == day; ++j)
        if (sa <= j && (j < so || sa > so) && day > 0 && day <= jd) return static_cast<float>(jd);
    return -1.0f;
}

// Uses the same three kinds of result as GetVegetationStart, but reports the day only on the exact
// date of the stop fix point, not on the days after it.
float landuse_entry::GetVegetationStop(std::ostream& out, int julDay, const LanduseCell& cell) const {
    const int so = StopVegetationPeriodForBalance;
    if (so == 0) return 0.0f;
    if (UsesCellFixPoints()) {
        const float* p = CellFixPoints[cell.layer][cell.row][cell.column];
        if (FixPointCount <= 1 || static_cast<float>(julDay) < p[1]) return -1.0f;
        // Fix points reached on one day share it; s is the last of them.
        const int s = CellInterval(julDay, p) - 1;
        if (so >= 1 && so <= s && p[so] == static_cast<float>(julDay)) return static_cast<float>(julDay);
        return -1.0f;
    }
    FixPointDays c;
    int i = FindFixPointInterval(out, julDay, PhenologicalStart(cell), cell.altitude, c);
    int jd = julDay;
    if (i > FixPointCount) {
        jd -= 366;
        i = 1;
    }
    // As for the start: fix point So may share its day with the ones before it.
    const int day = c[static_cast<std::size_t>(i)];
    for (int j = i; j <= FixPointCount && c[static_cast<std::size_t>(j)] == day; ++j)
        if (j == so && day == jd) return static_cast<float>(jd);
    return -1.0f;
}

// ---- by date ----

float landuse_entry::MonthlyValue(const std::vector<float>& v, int day, int month, int year) const {
    // The month becomes an index below. With 1..12 the slots used run from 0 to 13, so v needs 14
    // of them, as the one-line table format provides.
    if (month < 1 || month > 12) throw kMonthError;
    // Each monthly value stands at the 15th of its month; month 0 is the
    // December before.
    int m = month;
    int p = day;
    if (day < 15) {
        m = month - 1;
        p = day - 1 + (m == 0 ? 31 : DaysInMonth(m, year));
    }
    // Month 0 has no length of its own to ask DaysInMonth for, so December's 31 days are put in
    // directly.
    const int length = m == 0 ? 31 : DaysInMonth(m, year);
    const std::size_t k = static_cast<std::size_t>(m);
    // April 25 gives p = 25 and (25 - 15) / 30, a third of the way from the April to the May
    // value. From December 15 on, k + 1 is slot 13, the January after.
    return static_cast<float>(static_cast<double>(v[k]) +
                              (static_cast<double>(v[k + 1]) - v[k]) * (p - 15) / length);
}

float landuse_entry::ResistanceByDate(std::ostream& out, int day, int month, int year, const LanduseCell& cell,
                                      const std::vector<float>& v) const {
    // For method 1 the resistance lists are indexed by month, while its other lists have one value
    // per fix point. That is why only the three resistances come through here.
    if (Method == 1) return MonthlyValue(v, day, month, year);
    return ValueOfDay(out, GetJulianDay(day, month, year), cell, v);
}

// The date is turned into a day of the year first, so a date outside the accepted range throws
// before the table is touched.
float landuse_entry::GetAlbedoByDate(std::ostream& out, int day, int month, int year, const LanduseCell& cell) const {
    return GetAlbedo(out, GetJulianDay(day, month, year), cell);
}
float landuse_entry::GetResidCovrgByDate(std::ostream& out, int day, int month, int year,
                                         const LanduseCell& cell) const {
    return GetResidCovrg(out, GetJulianDay(day, month, year), cell);
}
float landuse_entry::GetStemDiameterByDate(std::ostream& out, int day, int month, int year,
                                           const LanduseCell& cell) const {
    return GetStemDiameter(out, GetJulianDay(day, month, year), cell);
}
float landuse_entry::GetRsEvaporationByDate(std::ostream& out, int day, int month, int year,
                                            const LanduseCell& cell) const {
    return ResistanceByDate(out, day, month, year, cell, rs_evaporation);
}
float landuse_entry::GetRsInterceptionByDate(std::ostream& out, int day, int month, int year,
                                             const LanduseCell& cell) const {
    return ResistanceByDate(out, day, month, year, cell, rs_interception);
}
float landuse_entry::GetRscByDate(std::ostream& out, int day, int month, int year, const LanduseCell& cell) const {
    return ResistanceByDate(out, day, month, year, cell, rsc);
}

}  // namespace tamsel
