#pragma once
// The irrigation types of "[irrigation_table]": entry 0 holds the number of
// types in its code, entries 1..n follow in control-file order.
#include <string>
#include <vector>

namespace tamsel {

struct irrigation_entry {
    int code = 0;  // as used in the grid "irrigation_codes"
    std::string name;  // at most 49 characters
    int method = 0;    // 1: event table, 2: text schemes, else no events
    int origin = 0;
    double psi_dry = 0;
    double psi_wet = 0;
    int tabcnt = 0;  // events, numbered from 1
    std::vector<long> month;     // [0..tabcnt]
    std::vector<long> day;       // [0..tabcnt]
    std::vector<double> amount;  // [0..tabcnt], mm/day
};

}  // namespace tamsel
