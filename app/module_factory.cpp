/*
 * Builds the real modules by passing the arguments straight to their constructors. Nothing is kept
 * in the factory: the new object goes back to the run as a unique_ptr, and a failure is reported
 * through the error pointer, which the caller has to check before it uses the module. An exception
 * from a constructor passes through unchanged.
 */
#include "app/module_factory.h"

namespace tamsel {

// The 2 is fixed here and is not a choice of the caller, so a replacement factory does not see it.
std::unique_ptr<defaultini> ModuleFactory::Settings(int* error, std::ostream* out, const std::string& path,
                                                    MemoryGrid* grids) {
    return std::make_unique<defaultini>(error, out, path, 2, grids);
}
std::unique_ptr<meteointerpol> ModuleFactory::Meteo(int* error, const MeteoArgs& args) {
    return std::make_unique<meteointerpol>(error, args);
}
std::unique_ptr<tracer_ini_class> ModuleFactory::Tracers(int* error, std::ostream* out, const std::string& path) {
    return std::make_unique<tracer_ini_class>(error, out, path);
}
// The vector is taken by value and moved on, so the list is not copied again. Its pointers are
// borrowed from the run, which owns the series.
std::unique_ptr<precicorrclass> ModuleFactory::PrecipitationCorrection(
    int* error, std::ostream* out, std::vector<meteointerpol*> variables, const std::vector<std::string>& names,
    const std::string& path, int count, int regionCount, landuse_entry* landuse,
    multilayer_landuse_entry* multilayer) {
    return std::make_unique<precicorrclass>(error, out, std::move(variables), names, path, count, regionCount,
                                            landuse, multilayer);
}
std::unique_ptr<expokorrklasse> ModuleFactory::RadiationCorrection(int* error, const SubModelArgs& a) {
    return std::make_unique<expokorrklasse>(error, a);
}
std::unique_ptr<verdunstungsmodellklasse> ModuleFactory::Evapotranspiration(int* error, const SubModelArgs& a) {
    return std::make_unique<verdunstungsmodellklasse>(error, a);
}
std::unique_ptr<schneemodellklasse> ModuleFactory::Snow(int* error, const SubModelArgs& a) {
    return std::make_unique<schneemodellklasse>(error, a);
}
std::unique_ptr<interzeptionsmodellklasse> ModuleFactory::Interception(int* error, const SubModelArgs& a) {
    return std::make_unique<interzeptionsmodellklasse>(error, a);
}
std::unique_ptr<siltingupclass> ModuleFactory::SiltingUp(int* error, const SubModelArgs& a) {
    return std::make_unique<siltingupclass>(error, a);
}
// The same irrigation table also goes to Irrigation and Groundwater below.
std::unique_ptr<unsatzonmodellklasse> ModuleFactory::UnsaturatedZone(int* error, const SubModelArgs& a,
                                                                     irrigation_entry* irrigation) {
    return std::make_unique<unsatzonmodellklasse>(error, a, irrigation);
}
std::unique_ptr<surfaceroutingclass> ModuleFactory::SurfaceRouting(int* error, const SubModelArgs& a) {
    return std::make_unique<surfaceroutingclass>(error, a);
}
std::unique_ptr<irrigationclass> ModuleFactory::Irrigation(int* error, const SubModelArgs& a,
                                                           irrigation_entry* irrigation) {
    return std::make_unique<irrigationclass>(error, a, irrigation);
}
std::unique_ptr<gwflowclass> ModuleFactory::Groundwater(int* error, const SubModelArgs& a,
                                                        irrigation_entry* irrigation) {
    return std::make_unique<gwflowclass>(error, a, irrigation);
}
// The tracer count and table are constructor arguments here, while the other sub-models that need
// them get them later through PostInit. Tracers must therefore have been built before this call.
std::unique_ptr<abflussmodellklasse> ModuleFactory::Routing(int* error, const SubModelArgs& a, int tracerCount,
                                                            tracer_info* tracerTable) {
    return std::make_unique<abflussmodellklasse>(error, a, tracerCount, tracerTable);
}

}  // namespace tamsel
