/*
 * Declares one virtual creation method for each module of a run. ModellApplication owns the
 * factory and calls the methods while it is being built, in an order set by what each module needs
 * from earlier ones. Ownership moves to the caller with the returned unique_ptr, and errors come
 * back through the int pointer, where any value but 0 stops the construction.
 */
#pragma once
// The one place where the run object gets its modules: tests put recording
// fakes here, the program builds the real classes.
#include <memory>
#include <ostream>
#include <string>

#include "control/defaultini.h"
#include "control/tracerini.h"
#include "framework/teilmodellklasse.h"
#include "lateral/gwflow.h"
#include "lateral/irrigate.h"
#include "lateral/surfrout.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "routing/abfluss.h"
#include "soil/unsatzon.h"
#include "surface/etpetr.h"
#include "surface/interzep.h"
#include "surface/siltingup.h"
#include "surface/snowmod.h"

namespace tamsel {

// An override must not return null while leaving the error at 0, because the run uses the module
// right after checking the code.
class ModuleFactory {
public:
    // Virtual because the run deletes a derived factory through a pointer to this class.
    virtual ~ModuleFactory() = default;

    // Gets the control file path as given on the command line; Tracers and PrecipitationCorrection
    // get the preprocessed path that the settings deliver.
    virtual std::unique_ptr<defaultini> Settings(int* error, std::ostream* out, const std::string& path,
                                                 MemoryGrid* grids);
    virtual std::unique_ptr<meteointerpol> Meteo(int* error, const MeteoArgs& args);
    virtual std::unique_ptr<tracer_ini_class> Tracers(int* error, std::ostream* out, const std::string& path);
    // The series pointers and the names are both indexed from 1 to count; element 0 of the
    // pointers is null.
    virtual std::unique_ptr<precicorrclass> PrecipitationCorrection(int* error, std::ostream* out,
                                                                    std::vector<meteointerpol*> variables,
                                                                    const std::vector<std::string>& names,
                                                                    const std::string& path, int count,
                                                                    int regionCount, landuse_entry* landuse,
                                                                    multilayer_landuse_entry* multilayer);
    virtual std::unique_ptr<expokorrklasse> RadiationCorrection(int* error, const SubModelArgs& a);
    virtual std::unique_ptr<verdunstungsmodellklasse> Evapotranspiration(int* error, const SubModelArgs& a);
    virtual std::unique_ptr<schneemodellklasse> Snow(int* error, const SubModelArgs& a);
    virtual std::unique_ptr<interzeptionsmodellklasse> Interception(int* error, const SubModelArgs& a);
    virtual std::unique_ptr<siltingupclass> SiltingUp(int* error, const SubModelArgs& a);
    virtual std::unique_ptr<unsatzonmodellklasse> UnsaturatedZone(int* error, const SubModelArgs& a,
                                                                  irrigation_entry* irrigation);
    virtual std::unique_ptr<surfaceroutingclass> SurfaceRouting(int* error, const SubModelArgs& a);
    virtual std::unique_ptr<irrigationclass> Irrigation(int* error, const SubModelArgs& a,
                                                        irrigation_entry* irrigation);
    virtual std::unique_ptr<gwflowclass> Groundwater(int* error, const SubModelArgs& a,
                                                     irrigation_entry* irrigation);
    virtual std::unique_ptr<abflussmodellklasse> Routing(int* error, const SubModelArgs& a, int tracerCount,
                                                         tracer_info* tracerTable);
};

}  // namespace tamsel
