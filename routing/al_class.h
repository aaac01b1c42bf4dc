#pragma once
// One abstraction of a routed subbasin: water taken out of the subbasin's
// outflow (or its last reservoir) and either leaving the model or handed to
// an internal inflow of another routed subbasin.
#include <ostream>
#include <string>
#include <vector>

#include "framework/fileptr.h"
#include "framework/tablefile_reader.h"
#include "framework/tracer.h"

namespace tamsel {

class AL_class {
public:
    AL_class() = default;
    virtual ~AL_class() = default;
    AL_class(const AL_class&) = delete;
    AL_class& operator=(const AL_class&) = delete;

    // Appends the buffered records when flag > 0 (modes writing a file).
    virtual void FlushBuffer(int flag);

    // The routed subbasin's context; area and factor are the control-file
    // values, taken before the area is checked against the zone grid.
    virtual void SetContext(std::ostream* out, tracer_info* tracerTable, int tracerCount, int tgCode, float tgArea,
                            float tgAreaFactor, float timeStep);

    // The area of the routed subbasin once checked against the zone grid;
    // every conversion of the abstraction uses it from then on.
    void SetCheckedArea(float area) { tgArea_ = area; }

    int GetTgCode() const { return tgCode_; }
    float GetTgArea() const { return tgArea_; }
    float GetTgAreaFactor() const { return tgAreaFactor_; }
    float GetTimeStep() const { return dt_; }
    int GetTargetIndex() const { return targetIndex_; }
    float GetTargetArea() const { return targetArea_; }
    float GetTargetAreaFactor() const { return targetAreaFactor_; }

protected:
    std::ostream* out_ = nullptr;
    int monthLengths_[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int nTr_ = 0;
    tracer_info* tracerTable_ = nullptr;  // [1..nTr]
    std::vector<std::vector<float>> records_;  // [1..capacity][nTr + 5]
    float fraction_ = 0;
    float minRemaining_ = 0;   // mm per step
    float maxAbstraction_ = 0; // mm per step
    int mode_ = 0;             // 3 intern, 4 extern, 5 from_file, 6 intern_with_rule, 7 extern_with_rule
    int capacity_ = 0, stored_ = 0, valuesInLast_ = 0;
    std::string outputFile_;
    FilePtr output_;
    std::string inputFile_;
    int year_ = 0, month_ = 0, day_ = 0, hour_ = 0;
    int inYear_ = 0, inMonth_ = 0, inDay_ = 0, inHour_ = 0;
    int tgCode_ = 0;
    int code_ = 0;
    // rule table
    int flowRows_ = 0, dayColumns_ = 0;
    std::vector<int> dayLimits_;                  // [1..nc]
    std::vector<float> flows_;                    // [1..R] m3/s
    std::vector<std::vector<float>> amounts_;     // [column][row] m3/s
    std::vector<std::vector<float>> slopes_;      // [column][row]
    std::vector<float> targetCap_;                // [column] m3/s, -1 without a cap
    float tgArea_ = 0, tgAreaFactor_ = 0, dt_ = 0;
    tablefile_reader input_;
    int inputColumn_ = 0;
    int targetIndex_ = -1;
    float targetArea_ = -1;
    float targetAreaFactor_ = 1;
};

}  // namespace tamsel
