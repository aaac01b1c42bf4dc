#pragma once
// One abstraction of a routed subbasin: water taken out of the subbasin's
// outflow (or its last reservoir) and either leaving the model or handed to
// an internal inflow of another routed subbasin.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "framework/fileptr.h"
#include "framework/tablefile_reader.h"
#include "framework/tracer.h"
#include "routing/rule_table.h"

namespace tamsel {

class AL_class {
public:
    enum Mode { kIntern = 3, kExtern = 4, kFromFile = 5, kInternWithRule = 6, kExternWithRule = 7 };

    AL_class() = default;
    virtual ~AL_class() = default;
    AL_class(const AL_class&) = delete;
    AL_class& operator=(const AL_class&) = delete;

    // Appends the buffered records when flag > 0 (modes writing a file).
    virtual void FlushBuffer(int flag);
    // values [0..nTr]: the abstracted discharge (m3/s), then concentrations.
    virtual void StoreRecord(int year, int month, int day, int hour, const float* values);
    // text: the element's text behind its number; the parameters follow its
    // first "=". Returns the number of characters the element takes.
    virtual std::size_t ReadParams(std::FILE* controlFile, int code, const std::string& text, int nSub, int year,
                                   int month, int day, int hour);
    virtual void ReadRules(std::FILE* controlFile);
    virtual void FindSection(std::FILE* f, const std::string& header);
    // The routed subbasin's context; area and factor are the control-file
    // values until SetCheckedArea hands over the checked area.
    virtual void SetContext(std::ostream* out, tracer_info* tracerTable, int tracerCount, int tgCode, float tgArea,
                            float tgAreaFactor, float timeStep);
    // Amount of the step in mm per step; adds it to sum.
    virtual float CalcAbstraction(float** Qrout, double& sum, float avail, int year, int month, int day, int hour);
    virtual double M3sToMm(double q, double area, double dt);
    virtual double MmToM3s(double q, double area, double dt);
    virtual void ConnectTarget(int flowIndex, int tgCode, float area, float areaFactor);
    // Amount by the rule table (mm per step) for a flow q in m3/s.
    virtual double AbstractionByRule(double q, float** Qrout, int year, int month, int day, int hour);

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
    int GetMode() const { return mode_; }
    int GetCode() const { return code_; }
    int GetCapacity() const { return capacity_; }
    int GetStoredRecords() const { return stored_; }
    const std::string& GetOutputFile() const { return outputFile_; }
    const RuleTable& Rules() const { return rules_; }
    bool WritesFile() const { return mode_ == kExtern || mode_ == kFromFile || mode_ == kExternWithRule; }
    bool HasRule() const { return mode_ == kInternWithRule || mode_ == kExternWithRule; }

protected:
    // The conversion area of the abstraction (km2).
    double Area() const { return static_cast<double>(tgArea_) / tgAreaFactor_; }
    [[noreturn]] void ParamError(const std::string& what);
    void OpenInputFile(int year, int month, int day, int hour);
    void WriteHeader();

    std::ostream* out_ = nullptr;
    int monthLengths_[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int nTr_ = 0;
    tracer_info* tracerTable_ = nullptr;  // [1..nTr]
    std::vector<std::vector<float>> records_;  // [1..capacity][nTr + 5]
    float fraction_ = 0;
    // As given; in m3/s when limitsInM3s_, else mm per step. Kept in the
    // given unit so that the checked area converts them.
    float minRemaining_ = 0;
    float maxAbstraction_ = 0;
    bool limitsInM3s_ = false;
    int mode_ = 0;
    int capacity_ = 0, stored_ = 0, valuesInLast_ = 0;
    std::string outputFile_;
    FilePtr output_;
    std::string inputFile_;
    int year_ = 0, month_ = 0, day_ = 0, hour_ = 0;
    int inYear_ = 0, inMonth_ = 0, inDay_ = 0, inHour_ = 0;
    int tgCode_ = 0;
    int code_ = 0;
    RuleTable rules_;
    float tgArea_ = 0, tgAreaFactor_ = 0, dt_ = 0;
    tablefile_reader input_;
    int inputColumn_ = 0;
    float inputValue_ = 0;  // m3/s of the current input record; the last one stays after the file ends
    int targetIndex_ = -1;
    float targetArea_ = -1;
    float targetAreaFactor_ = 1;
};

}  // namespace tamsel
