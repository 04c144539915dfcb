#pragma once
// A plug-in parameter: a name, a range with a step, a unit label and the
// current value. The value is one atomic double, so the host's automation
// thread, the audio thread and the main thread may all read and write it
// without a lock; every write is snapped to the step and clamped to the range
// first, so no reader ever sees a value the parameter cannot hold.
//
// Set-up (InitDouble, InitBool) happens on the main thread before any other
// thread sees the parameter.

#include <atomic>
#include <string>

namespace iplug {

// Who changed a parameter, as handed to OnParamChange.
enum EParamSource {
    kReset = 0,    // the plug-in's own reset to defaults
    kHost,         // host automation or a host's generic editor
    kPresetRecall, // a state or preset was restored
    kUI,           // the plug-in's editor through SetParameterValue
    kDelegate,     // the editor delegate, outside SetParameterValue
    kUnknown,
};

// Text capacities, terminating zero included. Longer texts are cut at a
// character boundary.
inline constexpr int kMaxParamNameBytes = 32;
inline constexpr int kMaxParamLabelBytes = 32;
inline constexpr int kMaxParamDisplayBytes = 32;

class IParam {
public:
    enum EParamType { kTypeNone = 0, kTypeBool, kTypeDouble };

    IParam() = default;
    IParam(const IParam&) = delete;
    IParam& operator=(const IParam&) = delete;

    // A real value in [minVal, maxVal] on a grid of `step` (step <= 0: no
    // grid). A range given upside down is turned round; a non-finite bound,
    // step or default leaves the parameter as it was and gives false. The
    // default is snapped and clamped like any value and becomes the value.
    bool InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                    const char* label = "");
    // A switch: 0 or 1, shown as `offText` / `onText`.
    bool InitBool(const char* name, bool defaultVal, const char* offText = "off", const char* onText = "on");

    // ---- Value (any thread) -------------------------------------------------
    // audio thread: no allocation, no locks, no logging

    double Value() const noexcept { return value_.load(std::memory_order_acquire); }
    bool Bool() const noexcept { return Value() >= 0.5; }
    int Int() const noexcept;  // the value taken to the nearest integer

    // Stores `value` snapped and clamped. NaN leaves the value as it was (and
    // gives false); an infinity clamps to the range's end.
    bool Set(double value) noexcept;
    // Stores the value at `normalized` (clamped to 0..1) of the range.
    bool SetNormalized(double normalized) noexcept;
    double GetNormalized() const noexcept { return ToNormalized(Value()); }
    void SetToDefault() noexcept { value_.store(default_, std::memory_order_release); }

    // The value `value` would be stored as; NaN stays NaN.
    double Constrain(double value) const noexcept;
    // Position of `value` in the range, 0..1 (0 for an empty range).
    double ToNormalized(double value) const noexcept;
    // The stored value for a position in the range (clamped to 0..1).
    double FromNormalized(double normalized) const noexcept;

    // ---- Description --------------------------------------------------------

    EParamType Type() const noexcept { return type_; }
    const char* GetName() const noexcept { return name_; }
    const char* GetLabel() const noexcept { return label_; }
    double GetMin() const noexcept { return min_; }
    double GetMax() const noexcept { return max_; }
    double GetRange() const noexcept { return max_ - min_; }
    double GetStep() const noexcept { return step_; }
    double GetDefault(bool normalized = false) const noexcept {
        return normalized ? ToNormalized(default_) : default_;
    }
    // Decimal places shown: as many as the step needs, at most 6.
    int GetDisplayPrecision() const noexcept { return precision_; }

    // The value as the host shows it, without the label: a switch's texts,
    // else the number with the step's decimals ("-0.0" never appears).
    std::string GetDisplay() const { return GetDisplayFor(Value()); }
    std::string GetDisplayFor(double value) const;

private:
    EParamType type_ = kTypeNone;
    char name_[kMaxParamNameBytes] = {};
    char label_[kMaxParamLabelBytes] = {};
    char offText_[kMaxParamDisplayBytes] = {};
    char onText_[kMaxParamDisplayBytes] = {};
    double min_ = 0.0;
    double max_ = 1.0;
    double step_ = 0.0;
    double default_ = 0.0;
    // min_ / step_ when the range starts on the step's grid through 0, so
    // that stored values are whole multiples of the step (3.1, not
    // -60 + 63.1); NaN when the grid starts at min_ instead.
    double gridBase_ = 0.0;
    int precision_ = 0;
    std::atomic<double> value_{0.0};
};

// Copies `text` into `out` (capacity `bytes`, terminating zero included),
// cut at a UTF-8 character boundary when it does not fit. Null text copies
// as empty.
void CopyCapped(char* out, int bytes, const char* text) noexcept;

}  // namespace iplug
