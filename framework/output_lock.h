#pragma once
// The one lock of everything that writes the console or result files, or
// switches the interrupt handler, while the run object's parallel sections
// run the evapotranspiration totals beside the groundwater step. Recursive:
// a writer that holds it may call another writer that takes it too.
#include <mutex>

namespace tamsel {

inline std::recursive_mutex& OutputLock() {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace tamsel
