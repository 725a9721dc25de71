/*
 * Synthesises test signals for the analysis: pulse trains of several shapes rendered as 16-bit
 * samples, plus fixed-pattern blocks for checks. PulseTrainGenerator validates its settings and
 * then takes one of two paths. One is a per-sample formula for plain square, pulse or sine trains.
 * The other is a SensorModel that follows the impulse train in continuous time through ramps, rate
 * profiles, faults, a VR wheel, AC coupling, hum and an oversampled low-pass converter. Both paths
 * add Gaussian noise (the model also adds Poisson spikes) before rounding and count clipped
 * samples. Jitter, noise and spikes use separately seeded engines, so enabling one leaves the
 * others' draws unchanged.
 */
#include "signal/TestSignal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Every refusal names the setting, the rule and the value received, thrown as invalid_argument.
[[noreturn]] void Reject(const std::string& setting, const std::string& rule, double value) {
    std::ostringstream message;
    message << "test signal: " << setting << " must be " << rule << " (got " << value << ")";
    throw std::invalid_argument(message.str());
}

void Check(const PulseTrainSettings& s) {
    // Range tests are written as negated comparisons, so a NaN fails them too: any comparison with
    // NaN is false.
    if (!(s.SampleRate > 0)) {
        Reject("sample rate", "above 0 Hz", s.SampleRate);
    }
    // The lower bound keeps a period's length in samples finite.
    if (!std::isfinite(s.FrequencyHz) || !(s.FrequencyHz >= kMinFrequencyHz) ||
        !(s.FrequencyHz <= s.SampleRate / 2.0)) {
        Reject("frequency", "at least 0.001 Hz and at most half the sample rate", s.FrequencyHz);
    }
    using S = PulseTrainSettings;
    if (!S::kAmplitude.Holds(s.Amplitude)) {
        Reject("amplitude", RangeWords(S::kAmplitude), s.Amplitude);
    }
    if (!std::isfinite(s.PhaseCycles)) {
        Reject("phase", "a finite number of periods", s.PhaseCycles);
    }
    if (!S::kDutyCycle.Holds(s.DutyCycle)) {
        Reject("duty cycle", RangeWords(S::kDutyCycle), s.DutyCycle);
    }
    if (!S::kNoiseSigma.Holds(s.NoiseSigma)) {
        Reject("noise deviation", RangeWords(S::kNoiseSigma), s.NoiseSigma);
    }
    if (!S::kJitter.Holds(s.Jitter)) {
        Reject("jitter", RangeWords(S::kJitter), s.Jitter);
    }
    // Zero means no coupling and skips the range check.
    if (s.AcCornerHz != 0.0 && !S::kAcCornerHz.Holds(s.AcCornerHz)) {
        Reject("AC coupling corner", "0 (none) or " + RangeWords(S::kAcCornerHz, "Hz"),
               s.AcCornerHz);
    }
    if (!S::kHumFraction.Holds(s.HumFraction)) {
        Reject("hum", RangeWords(S::kHumFraction, "of the pulse height"), s.HumFraction);
    }
    if (!S::kHumHz.Holds(s.HumHz)) {
        Reject("hum frequency", RangeWords(S::kHumHz, "Hz"), s.HumHz);
    }
    // The offset must stay within the 16-bit sample range.
    if (!std::isfinite(s.Offset) || s.Offset < -32768.0 || s.Offset > 32767.0) {
        Reject("offset", "between -32768 and 32767", s.Offset);
    }
    if (!std::isfinite(s.GainDbPerSecond) || std::abs(s.GainDbPerSecond) > 20.0) {
        Reject("gain change", "from -20 to 20 dB per second", s.GainDbPerSecond);
    }
    if (s.ImpulsesPerRevolution < 1 || s.ImpulsesPerRevolution > 4096) {
        Reject("impulses per revolution", "from 1 to 4096", s.ImpulsesPerRevolution);
    }
    // Impulse k's length is its jittered period minus the previous displacement plus its own, so
    // it is at least 1 - j - 2u; keeping j + 2u below 1 keeps every length positive. With j at
    // 0.2, u must stay under 0.4.
    if (!S::kUneven.Holds(s.Uneven) || !(s.Jitter + 2.0 * s.Uneven < 1.0)) {
        Reject("uneven spacing", RangeWords(S::kUneven) + ", and jitter + 2 x uneven below 1",
               s.Uneven);
    }
    if (!std::isfinite(s.RampToHz) || (s.RampToHz != 0.0 && !(s.RampToHz >= kMinFrequencyHz &&
                                                              s.RampToHz <= s.SampleRate / 2.0))) {
        Reject("ramp end frequency", "0 (no ramp) or from 0.001 Hz to half the sample rate",
               s.RampToHz);
    }
    // A ramp needs a positive length because the ramp rate divides by it.
    if (!std::isfinite(s.RampSeconds) || s.RampSeconds < 0.0 ||
        (s.RampToHz != 0.0 && !(s.RampSeconds > 0.0))) {
        Reject("ramp length", "above 0 s with a ramp, and never negative", s.RampSeconds);
    }
    if (!S::kClockPpm.Holds(s.ClockPpm)) {
        Reject("clock error", RangeWords(S::kClockPpm, "ppm"), s.ClockPpm);
    }
    double after = 0.0;
    // Points must rise strictly in time after 0 s, each rate must lie in the valid band, and a
    // profile and a ramp exclude each other.
    for (const RatePoint& point : s.RateProfile) {
        if (s.RampToHz != 0.0) {
            Reject("rate profile", "empty with a ramp (RampToHz)", s.RampToHz);
        }
        if (!std::isfinite(point.Seconds) || !(point.Seconds > after)) {
            Reject("rate profile's time", "later than the point before it (and than 0 s)",
                   point.Seconds);
        }
        if (!std::isfinite(point.Hz) || !(point.Hz >= kMinFrequencyHz) ||
            !(point.Hz <= s.SampleRate / 2.0)) {
            Reject("rate profile's rate", "from 0.001 Hz to half the sample rate", point.Hz);
        }
        after = point.Seconds;
    }
    const bool vr = s.Shape == PulseShape::Vr;
    // A gap must leave at least two teeth: 60 positions allow up to 58 missing.
    if (s.MissingTeeth < 0 || (s.MissingTeeth > 0 && !vr) ||
        (s.MissingTeeth > 0 && s.MissingTeeth > s.ImpulsesPerRevolution - 2)) {
        Reject("missing teeth", "0, or with a VR sensor up to 2 fewer than the tooth positions",
               s.MissingTeeth);
    }
    if (!S::kSpeedRipple.Holds(s.SpeedRipple) || (s.SpeedRipple != 0.0 && !vr)) {
        Reject("speed ripple", RangeWords(S::kSpeedRipple) + ", with a VR sensor only",
               s.SpeedRipple);
    }
    if (!S::kRippleCycles.Holds(s.RippleCycles)) {
        Reject("ripple cycles", RangeWords(S::kRippleCycles, "a revolution"), s.RippleCycles);
    }
    if (!S::kToothWander.Holds(s.ToothWander) || (s.ToothWander != 0.0 && !vr)) {
        Reject("tooth wander", RangeWords(S::kToothWander) + ", with a VR sensor only",
               s.ToothWander);
    }
    // VrWave follows PhaseAt rather than the impulse boundaries, so jitter and uneven spacing
    // would have no effect there.
    if (vr && (s.Jitter != 0.0 || s.Uneven != 0.0)) {
        Reject("jitter and uneven spacing", "0 with a VR sensor", s.Jitter + s.Uneven);
    }
    if (!std::isfinite(s.SpikesPerSecond) || s.SpikesPerSecond < 0.0 ||
        s.SpikesPerSecond > s.SampleRate / 10.0) {
        Reject("spikes", "from 0 to a tenth of the sample rate a second", s.SpikesPerSecond);
    }
    if (!S::kSpikeHeight.Holds(s.SpikeHeight)) {
        Reject("spike height", RangeWords(S::kSpikeHeight), s.SpikeHeight);
    }
    // Missed and extra impulses act on the square and pulse edge times, which the sine and VR
    // waveforms do not use.
    const bool pulses = s.Shape == PulseShape::Square || s.Shape == PulseShape::Pulse;
    // MissRun below MissEvery keeps at least one impulse in each group.
    if (s.MissEvery < 0 ||
        (s.MissEvery > 0 && (!pulses || s.MissRun < 1 || s.MissRun >= s.MissEvery))) {
        Reject("missed impulses",
               "every 0 (none) or more, with a square or pulse shape, fewer in a row than that",
               static_cast<double>(s.MissEvery));
    }
    if (s.ExtraEvery < 0 || (s.ExtraEvery > 0 && (!pulses || !std::isfinite(s.ExtraAt) ||
                                                  s.ExtraAt < 0.05 || s.ExtraAt > 0.9))) {
        Reject("extra impulses",
               "every 0 (none) or more, with a square or pulse shape, at 0.05 to 0.9 of a period",
               static_cast<double>(s.ExtraEvery));
    }
}

// Any of these needs the continuous-time model. Without them, the per-sample path produces the
// signal, with jitter and noise handled there too.
bool HasSensorOrCardEffects(const PulseTrainSettings& s) {
    return s.BandLimited || s.AcCornerHz != 0.0 || s.HumFraction != 0.0 ||
           s.Polarity != PulsePolarity::Positive || s.Offset != 0.0 || s.GainDbPerSecond != 0.0 ||
           s.Uneven != 0.0 || s.RampToHz != 0.0 || s.ClockPpm != 0.0 || s.Shape == PulseShape::Vr ||
           !s.RateProfile.empty() || s.SpikesPerSecond != 0.0 || s.MissEvery != 0 ||
           s.ExtraEvery != 0;
}

// A bounce's pulse lasts this share of a period.
constexpr double kExtraWidth = 0.05;

// The VR sensor's flux: a Gaussian bump of this deviation (tooth positions) for each tooth.
// Wide enough that neighbouring teeth overlap, so the teeth's swing is about a third of the
// gap's, as on real trigger wheels.
constexpr double kToothSigma = 0.4;
// Bumps further away than this many positions add less than 1e-12 of a tooth's height.
constexpr int kToothReach = 3;

// d/dx of the bump, in units of its height per position.
double ToothSlope(double x) {
    // The derivative of exp(-x^2 / (2 sigma^2)), a bump of height 1 at x = 0.
    return -x / (kToothSigma * kToothSigma) * std::exp(-x * x / (2.0 * kToothSigma * kToothSigma));
}

// The peak of the flux's slope between teeth on a wheel without a gap.
double CombPeak() {
    // Scans one tooth spacing in steps of 0.001, summing bumps one position further out than
    // VrWave reaches, and keeps the largest slope. Dividing by it gives a gapless wheel of
    // full-height teeth a peak slope of 1.
    double peak = 0.0;
    for (int k = 0; k < 1000; ++k) {
        const double x = k / 1000.0;
        double slope = 0.0;
        for (int m = -kToothReach - 1; m <= kToothReach + 1; ++m) {
            slope += ToothSlope(x - m);
        }
        peak = std::max(peak, slope);
    }
    return peak;
}

// The converter: sub-samples per sample and low-pass taps (an even count, so the filter's
// centre falls on a sample's instant).
constexpr int kOversampling = 4;
constexpr int kTaps = 192;
constexpr double kCutoff = 0.45; // of the sample rate

std::vector<double> ConverterTaps() {
    std::vector<double> taps(kTaps);
    double sum = 0.0;
    for (int i = 0; i < kTaps; ++i) {
        // Distance from the centre in sub-samples.
        const double x = (i - (kTaps - 1) / 2.0) / kOversampling;
        // x is in whole samples (sub-samples over kOversampling), so the sinc's first zero lies at
        // 1 / (2 x 0.45), about 1.11 samples.
        const double sinc = x == 0.0 ? 1.0
                                     : std::sin(2.0 * std::numbers::pi * kCutoff * x) /
                                           (2.0 * std::numbers::pi * kCutoff * x);
        // (i + 0.5) puts the window's centre at tap 95.5, the same midpoint as x, keeping the taps
        // symmetric.
        const double w = 2.0 * std::numbers::pi * (i + 0.5) / kTaps;
        const double blackman = 0.42 - 0.5 * std::cos(w) + 0.08 * std::cos(2.0 * w);
        taps[static_cast<std::size_t>(i)] = sinc * blackman;
        sum += sinc * blackman;
    }
    // Scaling the taps to sum to 1 gives unit gain at DC, so a steady level passes unchanged.
    for (double& tap : taps) {
        tap /= sum;
    }
    return taps;
}

// 53 random bits, the full precision of a double, in [0, 1).
double UniformOf(std::mt19937& engine) {
    // The two 32-bit draws are cut to 27 and 26 bits, joined into 53 bits and scaled by 2^-53; the
    // largest result lies just below 1.
    const std::uint64_t upper = engine() >> 5;
    const std::uint64_t lower = engine() >> 6;
    return static_cast<double>((upper << 26) | lower) * 0x1.0p-53;
}

// Counts a value that would round to beyond the 16-bit range into `clipped`.
std::int16_t ToSample(double value, std::int64_t& clipped) {
    // Counted before clamping: 32767.5 would round to 32768, outside the int16 range.
    if (value >= 32767.5 || value <= -32768.5) {
        ++clipped;
    }
    return static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

} // namespace

// The continuous-time sensor, cable and converter. Times are true seconds.
struct PulseTrainGenerator::SensorModel {
    PulseTrainSettings S;
    std::mt19937 Jitter;
    double Phase0 = 0.0;   // impulse phase at t = 0
    double RampRate = 0.0; // impulses per second per second during the ramp; 0 without
    double RampEnd = 0.0;  // s
    double PhaseAtRampEnd = 0.0;
    // The rate profile: from (0 s, FrequencyHz) through each point; the phase at each.
    std::vector<RatePoint> Profile;
    std::vector<double> ProfilePhase;
    // The VR sensor: the flux slope's peak between teeth, and each tooth's height.
    double SlopePeak = 1.0;
    // One entry per tooth position; zero marks a missing tooth that adds no bump.
    std::vector<double> ToothHeight;
    double SampleSeconds = 0.0; // true length of one sample
    std::vector<double> Taps;
    std::vector<double> Window; // the last kTaps sub-sample values, a ring
    std::size_t WindowNext = 0;
    // Counts sub-samples of SampleSeconds / kOversampling each.
    std::int64_t SubSample = 0; // next sub-sample to make
    // The impulse in progress: phase bounds and true times of its edges.
    std::int64_t Impulse = 0;
    double Begin = 0.0, Next = 0.0; // phase of this impulse's start and the next's
    double RiseTime = 0.0, FallTime = 0.0, NextRiseTime = 0.0;
    double ExtraRise = 0.0, ExtraFall = 0.0; // a bounce's pulse, if any; else empty
    // AC coupling state.
    double CouplingFactor = 0.0;
    // The one-pole high-pass's previous input and output.
    double LastInput = 0.0, LastOutput = 0.0;
    bool CouplingStarted = false;

    SensorModel(const PulseTrainSettings& settings, std::seed_seq& jitterSeed) : S(settings) {
        Jitter.seed(jitterSeed);
        // Only the fractional part places t = 0 within an impulse: 2.25 periods gives 0.25.
        Phase0 = S.PhaseCycles - std::floor(S.PhaseCycles);
        if (S.RampToHz != 0.0) {
            RampEnd = S.RampSeconds;
            RampRate = (S.RampToHz - S.FrequencyHz) / S.RampSeconds;
            // The integral of f0 + a t from 0 to RampEnd: 100 Hz to 200 Hz over 2 s adds 200 + 100
            // = 300 periods.
            PhaseAtRampEnd = Phase0 + S.FrequencyHz * RampEnd + 0.5 * RampRate * RampEnd * RampEnd;
        }
        if (!S.RateProfile.empty()) {
            Profile.push_back({0.0, S.FrequencyHz});
            Profile.insert(Profile.end(), S.RateProfile.begin(), S.RateProfile.end());
            ProfilePhase.push_back(Phase0);
            for (std::size_t i = 1; i < Profile.size(); ++i) {
                // The trapezoid rule, exact here because the rate is linear between points: 100 Hz
                // to 300 Hz over 1 s adds 200 periods.
                ProfilePhase.push_back(ProfilePhase.back() +
                                       0.5 * (Profile[i - 1].Hz + Profile[i].Hz) *
                                           (Profile[i].Seconds - Profile[i - 1].Seconds));
            }
        }
        if (S.Shape == PulseShape::Vr) {
            SlopePeak = CombPeak();
            const int positions = S.ImpulsesPerRevolution;
            ToothHeight.assign(static_cast<std::size_t>(positions), 0.0);
            // The last MissingTeeth positions stay zero and form the gap; wander gives each
            // remaining tooth a height within 1 +- ToothWander.
            for (int j = 0; j < positions - S.MissingTeeth; ++j) {
                ToothHeight[static_cast<std::size_t>(j)] =
                    1.0 + S.ToothWander * std::sin(2.0 * std::numbers::pi * j / positions + 1.0);
            }
        }
        // A clock fast by ClockPpm makes each sample shorter in true time: at 22050 Hz and +100
        // ppm a sample lasts 1 / (22050 x 1.0001) s.
        SampleSeconds = 1.0 / (S.SampleRate * (1.0 + S.ClockPpm * 1e-6));
        if (S.BandLimited) {
            Taps = ConverterTaps();
            Window.assign(kTaps, 0.0);
            // The filter for sample 0 reaches back half its length.
            SubSample = -kTaps / 2;
        }
        if (S.AcCornerHz > 0.0) {
            // With band limiting, coupling runs once per sub-sample, so its time step is a
            // sub-sample.
            const double dt = S.BandLimited ? SampleSeconds / kOversampling : SampleSeconds;
            const double rc = 1.0 / (2.0 * std::numbers::pi * S.AcCornerHz);
            // The discrete RC high-pass coefficient rc / (rc + dt), just below 1 when the corner
            // is far below the step rate.
            CouplingFactor = rc / (rc + dt);
        }
        // Start a few impulses before the first instant the converter looks at.
        const double firstTime =
            S.BandLimited ? -(kTaps / 2.0 + 1.0) * SampleSeconds / kOversampling : 0.0;
        // Phase0 is below 1 and firstTime at most 0, so this index is -2 or lower. Boundary
        // therefore ignores the 0.0 passed as the previous start and draws no jitter here.
        Impulse = static_cast<std::int64_t>(std::floor(PhaseAt(firstTime))) - 2;
        Begin = Boundary(Impulse, 0.0);
        Next = Boundary(Impulse + 1, Begin);
        SetEdgeTimes();
    }

    double Displacement(std::int64_t k) const {
        if (S.Uneven == 0.0) {
            return 0.0;
        }
        const std::int64_t n = S.ImpulsesPerRevolution;
        // Wraps negative k into 0..n-1: k = -1 with n = 4 gives position 3. The displacement
        // therefore repeats every revolution.
        const std::int64_t j = ((k % n) + n) % n;
        return S.Uneven * std::sin(2.4 * static_cast<double>(j));
    }

    // Phase at which impulse k begins, given where impulse k - 1 began. Impulses before the
    // first (k <= 0) are evenly spaced: jitter starts with the signal.
    double Boundary(std::int64_t k, double previous) {
        if (k <= 0) {
            return static_cast<double>(k) + Displacement(k);
        }
        // A uniform period in 1 +- Jitter: Jitter 0.1 and a draw of 0.75 give 1.05.
        const double period =
            S.Jitter == 0.0 ? 1.0 : 1.0 + S.Jitter * (2.0 * UniformOf(Jitter) - 1.0);
        // Removing the previous displacement and adding this one moves edges without accumulating,
        // so the mean spacing stays one period.
        return previous - Displacement(k - 1) + period + Displacement(k);
    }

    // The profile's segment holding t: Profile[i] to Profile[i + 1], or the last point.
    std::size_t SegmentAt(double t) const {
        // upper_bound finds the first point after t, and the segment starts one before it.
        // Profile[0] sits at 0 s and both callers pass only t > 0, so the index is never below 0.
        const auto after = std::upper_bound(
            Profile.begin(), Profile.end(), t,
            [](double time, const RatePoint& point) { return time < point.Seconds; });
        return static_cast<std::size_t>(after - Profile.begin()) - 1;
    }

    double RateAt(double t) const {
        if (!Profile.empty()) {
            if (t <= 0.0) {
                return S.FrequencyHz;
            }
            const std::size_t i = SegmentAt(t);
            if (i + 1 == Profile.size()) {
                return Profile[i].Hz;
            }
            const RatePoint& a = Profile[i];
            const RatePoint& b = Profile[i + 1];
            // Linear interpolation between the segment's two points.
            return a.Hz + (b.Hz - a.Hz) * (t - a.Seconds) / (b.Seconds - a.Seconds);
        }
        if (S.RampToHz == 0.0 || t <= 0.0) {
            return S.FrequencyHz;
        }
        return t < RampEnd ? S.FrequencyHz + RampRate * t : S.RampToHz;
    }

    double PhaseAt(double t) const {
        if (!Profile.empty()) {
            if (t <= 0.0) {
                return Phase0 + S.FrequencyHz * t;
            }
            const std::size_t i = SegmentAt(t);
            const double since = t - Profile[i].Seconds;
            if (i + 1 == Profile.size()) {
                return ProfilePhase[i] + Profile[i].Hz * since;
            }
            const double slope =
                (Profile[i + 1].Hz - Profile[i].Hz) / (Profile[i + 1].Seconds - Profile[i].Seconds);
            // Phase within a linear segment: f0 s + slope s^2 / 2 after ProfilePhase[i].
            return ProfilePhase[i] + Profile[i].Hz * since + 0.5 * slope * since * since;
        }
        if (S.RampToHz == 0.0 || t <= 0.0) {
            return Phase0 + S.FrequencyHz * t;
        }
        if (t < RampEnd) {
            return Phase0 + S.FrequencyHz * t + 0.5 * RampRate * t * t;
        }
        return PhaseAtRampEnd + S.RampToHz * (t - RampEnd);
    }

    double TimeAt(double phase) const {
        // The inverse of PhaseAt. ProfilePhase rises because every rate is positive, so a binary
        // search finds the segment.
        if (!Profile.empty() && phase > Phase0) {
            const auto after = std::upper_bound(ProfilePhase.begin(), ProfilePhase.end(), phase);
            const auto i = static_cast<std::size_t>(after - ProfilePhase.begin()) - 1;
            const double d = phase - ProfilePhase[i];
            const double f0 = Profile[i].Hz;
            if (i + 1 == Profile.size()) {
                return Profile[i].Seconds + d / f0;
            }
            const double slope =
                (Profile[i + 1].Hz - Profile[i].Hz) / (Profile[i + 1].Seconds - Profile[i].Seconds);
            // Root of f0 s + slope s^2 / 2 = d, written as 2d / (f0 + sqrt(...)), which stays
            // accurate as slope approaches zero and works for falling rates too.
            return Profile[i].Seconds + 2.0 * d / (f0 + std::sqrt(f0 * f0 + 2.0 * slope * d));
        }
        const double sinceStart = phase - Phase0;
        if (S.RampToHz == 0.0 || sinceStart <= 0.0) {
            return sinceStart / S.FrequencyHz;
        }
        if (phase < PhaseAtRampEnd) {
            // The root of f0 t + a t^2 / 2 = d in the form that loses no digits.
            const double f0 = S.FrequencyHz;
            return 2.0 * sinceStart / (f0 + std::sqrt(f0 * f0 + 2.0 * RampRate * sinceStart));
        }
        return RampEnd + (phase - PhaseAtRampEnd) / S.RampToHz;
    }

    double HighFraction() const { return S.Shape == PulseShape::Pulse ? S.DutyCycle : 0.5; }

    void SetEdgeTimes() {
        RiseTime = TimeAt(Begin);
        // The fall sits HighFraction of the way through the impulse in phase, so the duty cycle
        // holds in phase even while the rate changes.
        FallTime = TimeAt(Begin + HighFraction() * (Next - Begin));
        NextRiseTime = TimeAt(Next);
        // Faults: an impulse the sensor misses stays low; a bounce adds a short one.
        if (S.MissEvery > 0 && Impulse >= S.MissEvery - 1 &&
            (Impulse + 1) % S.MissEvery < S.MissRun) {
            // A zero-length high part keeps the impulse low throughout.
            FallTime = RiseTime;
        }
        // An empty interval by default, so Waveform adds nothing for it.
        ExtraRise = ExtraFall = NextRiseTime;
        // From impulse ExtraEvery - 1 on, every ExtraEvery-th impulse gets a bounce starting
        // ExtraAt into its period: every 3 gives impulses 2, 5, 8.
        if (S.ExtraEvery > 0 && Impulse >= 0 && (Impulse + 1) % S.ExtraEvery == 0) {
            ExtraRise = TimeAt(Begin + S.ExtraAt * (Next - Begin));
            ExtraFall = TimeAt(Begin + (S.ExtraAt + kExtraWidth) * (Next - Begin));
        }
    }

    void AdvanceTo(double t) {
        // Steps through impulses until the one containing t, drawing one jitter value per step.
        // State only moves forward, so times must be asked in rising order.
        while (t >= NextRiseTime) {
            ++Impulse;
            const double following = Boundary(Impulse + 1, Next);
            Begin = Next;
            Next = following;
            SetEdgeTimes();
        }
    }

    double Amplitude(double t) const {
        // Decibels per second applied as 10^(dB/20): 6 dB/s roughly doubles the amplitude after
        // one second.
        const double gain =
            S.GainDbPerSecond == 0.0 ? 1.0 : std::pow(10.0, S.GainDbPerSecond * t / 20.0);
        return (S.Polarity == PulsePolarity::Negative ? -S.Amplitude : S.Amplitude) * gain;
    }

    // The VR wheel's ripple at t: the speed's swing r, and the phase of the strokes.
    double RippleAt(double t) const {
        if (S.SpeedRipple == 0.0) {
            return 0.0;
        }
        const double ratio = S.FrequencyHz / RateAt(t);
        // Ripple shrinks with the square of the speed above the base rate: at twice FrequencyHz it
        // is a quarter, and at or below the base rate it stays full.
        return S.SpeedRipple * std::min(1.0, ratio * ratio);
    }

    // theta(t): tooth positions passed, ripple included.
    double WheelPosition(double t) const {
        const double phi = PhaseAt(t);
        const double r = RippleAt(t);
        if (r == 0.0) {
            return phi;
        }
        const double n = S.ImpulsesPerRevolution;
        const double cycles = S.RippleCycles;
        // Adding the sine's integral makes the position advance at (1 + r cos) times the rate,
        // matching VrWave's speed.
        return phi + n * r / (2.0 * std::numbers::pi * cycles) *
                         std::sin(2.0 * std::numbers::pi * cycles * phi / n);
    }

    // The VR sensor's output at t: the flux's rate of change, before coupling.
    double VrWave(double t) const {
        const double phi = PhaseAt(t);
        const double r = RippleAt(t);
        const double n = S.ImpulsesPerRevolution;
        const double strokes = 2.0 * std::numbers::pi * S.RippleCycles * phi / n;
        const double theta =
            r == 0.0 ? phi
                     : phi + n * r / (2.0 * std::numbers::pi * S.RippleCycles) * std::sin(strokes);
        const double speed = RateAt(t) * (1.0 + r * std::cos(strokes)); // positions a second
        // x wraps to one revolution so that tooth indices come from the wheel's position.
        const double x = theta - n * std::floor(theta / n);             // 0 .. n
        const auto base = static_cast<std::int64_t>(std::floor(x));
        const auto positions = static_cast<std::int64_t>(S.ImpulsesPerRevolution);
        double slope = 0.0;
        // Sums bumps from kToothReach positions on either side, wrapping indices round the wheel;
        // missing teeth, with height 0, are skipped.
        for (std::int64_t m = base - kToothReach; m <= base + kToothReach + 1; ++m) {
            const auto tooth = static_cast<std::size_t>(((m % positions) + positions) % positions);
            if (ToothHeight[tooth] != 0.0) {
                slope += ToothHeight[tooth] * ToothSlope(x - static_cast<double>(m));
            }
        }
        // Output scales with speed relative to FrequencyHz and is divided by SlopePeak, so a
        // full-height tooth at base speed swings by Amplitude.
        return Amplitude(t) * speed / S.FrequencyHz * slope / SlopePeak + S.Offset;
    }

    // The sensor's waveform (before coupling) at t, or its mean over [t, t + span).
    double Waveform(double t, double span) {
        const double mid = t + span / 2.0;
        // VR and sine take the value at the span's midpoint; only square and pulse are averaged
        // exactly.
        if (S.Shape == PulseShape::Vr) {
            return VrWave(mid);
        }
        if (S.Shape == PulseShape::Sine) {
            AdvanceTo(mid);
            // The sine runs one cycle per impulse, so jitter and ramps bend it just as they bend
            // the edges.
            const double fraction = (PhaseAt(mid) - Begin) / (Next - Begin);
            return Amplitude(mid) * std::sin(2.0 * std::numbers::pi * fraction) + S.Offset;
        }
        if (span == 0.0) {
            AdvanceTo(t);
            // Without a span this is a point sample: high before the fall or inside a bounce.
            const bool high = t < FallTime || (t >= ExtraRise && t < ExtraFall);
            return Amplitude(t) * (high ? 1.0 : -1.0) + S.Offset;
        }
        // The exact mean of the two levels over the span, edge by edge, so an edge's instant
        // survives sampling.
        double high = 0.0;
        double from = t;
        const double end = t + span;
        // Walks through impulses to the span's end, adding each high interval and each bounce that
        // overlaps it.
        while (from < end) {
            AdvanceTo(from);
            const double highUntil = std::min(FallTime, end);
            if (from < highUntil) {
                high += highUntil - from;
            }
            const double extraFrom = std::max(from, ExtraRise);
            const double extraUntil = std::min(ExtraFall, end);
            if (extraFrom < extraUntil) {
                high += extraUntil - extraFrom;
            }
            from = std::min(NextRiseTime, end);
        }
        // Maps the high share 0..1 to -1..+1: a fall 30% into the span gives 0.3 high and a level
        // of -0.4.
        const double level = 2.0 * high / span - 1.0;
        return Amplitude(mid) * level + S.Offset;
    }

    double Couple(double x) {
        if (S.AcCornerHz == 0.0) {
            return x;
        }
        if (!CouplingStarted) {
            // Connected long ago: the capacitor has settled on the signal's mean level.
            CouplingStarted = true;
            // A two-level wave with high share h has mean Amplitude x (2h - 1): 0 for a square,
            // -0.8 Amplitude for a 10% pulse.
            const double mean = S.Shape == PulseShape::Sine || S.Shape == PulseShape::Vr
                                    ? 0.0
                                    : Amplitude(0.0) * (2.0 * HighFraction() - 1.0);
            LastInput = x;
            LastOutput = x - S.Offset - mean;
            return LastOutput;
        }
        // One-pole high-pass: y = a (y' + x - x').
        LastOutput = CouplingFactor * (LastOutput + x - LastInput);
        LastInput = x;
        return LastOutput;
    }

    double Hum(double t) const {
        // Hum's amplitude is a fraction of the peak-to-peak pulse height, 2 x Amplitude.
        return S.HumFraction == 0.0 ? 0.0
                                    : S.HumFraction * 2.0 * S.Amplitude *
                                          std::sin(2.0 * std::numbers::pi * S.HumHz * t);
    }

    // What reaches the converter: a VR sensor's large swings clip at the input's rails.
    double Input(double value) const {
        return S.Shape == PulseShape::Vr ? std::clamp(value, -32767.0, 32767.0) : value;
    }

    // The card's value for sample n, before noise.
    double Sample(std::int64_t n) {
        if (!S.BandLimited) {
            // Without band limiting, each sample is a point value at its true instant.
            const double t = static_cast<double>(n) * SampleSeconds;
            return Input(Couple(Waveform(t, 0.0)) + Hum(t));
        }
        const double span = SampleSeconds / kOversampling;
        // Sample n's instant is sub-sample 4n, and the window must reach kTaps / 2 - 1 sub-samples
        // past it: sample 0 needs sub-samples -96 to 95.
        const std::int64_t last = n * kOversampling + kTaps / 2 - 1;
        while (SubSample <= last) {
            const double t = static_cast<double>(SubSample) * span;
            // Each sub-sample is the exact mean over its span before the FIR filter; hum is taken
            // at the span's midpoint.
            Window[WindowNext] = Input(Couple(Waveform(t, span)) + Hum(t + span / 2.0));
            WindowNext = (WindowNext + 1) % Window.size();
            ++SubSample;
        }
        // The oldest value in the ring meets the first tap.
        double sum = 0.0;
        // The taps are symmetric about their centre, so the ring's direction does not change the
        // sum.
        std::size_t index = WindowNext;
        for (int i = 0; i < kTaps; ++i) {
            sum += Taps[static_cast<std::size_t>(i)] * Window[index];
            index = index + 1 == Window.size() ? 0 : index + 1;
        }
        return sum;
    }
};

PulseTrainGenerator::~PulseTrainGenerator() = default;
PulseTrainGenerator::PulseTrainGenerator(PulseTrainGenerator&&) noexcept = default;
PulseTrainGenerator& PulseTrainGenerator::operator=(PulseTrainGenerator&&) noexcept = default;

PulseTrainGenerator::PulseTrainGenerator(const PulseTrainSettings& settings) : Settings(settings) {
    Check(Settings);
    // Separate streams, so that adding noise leaves the edge positions where they were.
    std::seed_seq jitterSeed{Settings.Seed, 1u};
    std::seed_seq noiseSeed{Settings.Seed, 2u};
    JitterEngine.seed(jitterSeed);
    NoiseEngine.seed(noiseSeed);
    if (Settings.SpikesPerSecond > 0.0) {
        std::seed_seq spikeSeed{Settings.Seed, 3u};
        SpikeEngine.seed(spikeSeed);
        // The first spike time, in samples, is an exponential gap with mean SampleRate /
        // SpikesPerSecond: 22050 / 10 gives 2205 samples.
        NextSpike =
            -std::log(1.0 - Uniform(SpikeEngine)) * Settings.SampleRate / Settings.SpikesPerSecond;
    }

    // Samples per period: 22050 / 1000 gives 22.05.
    NominalPeriod = Settings.SampleRate / Settings.FrequencyHz;
    PeriodLength = NextPeriodLength();
    StartPhase = Settings.PhaseCycles - std::floor(Settings.PhaseCycles);
    // Starts the first period StartPhase of a period before sample 0, so sample 0 lands at that
    // phase.
    PeriodStart = -StartPhase * PeriodLength;
    // Noise and spikes still come from this generator's own engines and are added after the
    // model's value.
    if (HasSensorOrCardEffects(Settings)) {
        // The model draws its period lengths from a jitter stream of its own, the same one.
        std::seed_seq modelSeed{Settings.Seed, 1u};
        Model = std::make_unique<SensorModel>(Settings, modelSeed);
    }
}

double PulseTrainGenerator::Uniform(std::mt19937& engine) {
    return UniformOf(engine);
}

double PulseTrainGenerator::Gaussian() {
    // Box-Muller yields two independent values per pair of draws; the sine one is kept for the
    // next call.
    if (HasSpareGaussian) {
        HasSpareGaussian = false;
        return SpareGaussian;
    }
    // Box-Muller; 1 - Uniform lies in (0, 1], so the logarithm is finite.
    const double radius = std::sqrt(-2.0 * std::log(1.0 - Uniform(NoiseEngine)));
    const double angle = 2.0 * std::numbers::pi * Uniform(NoiseEngine);
    SpareGaussian = radius * std::sin(angle);
    HasSpareGaussian = true;
    return radius * std::cos(angle);
}

double PulseTrainGenerator::NextPeriodLength() {
    if (Settings.Jitter == 0.0) {
        return NominalPeriod;
    }
    const double deviation = 2.0 * Uniform(JitterEngine) - 1.0; // -1 .. 1
    return NominalPeriod * (1.0 + Settings.Jitter * deviation);
}

double PulseTrainGenerator::Spike() {
    // Spikes come as a Poisson process: exponential gaps, each up or down at random.
    double spike = 0.0;
    const auto here = static_cast<double>(Position);
    // Position is the sample about to be made. Each spike time within [here, here + 1) adds its
    // height, and gaps keep being drawn until the next spike falls later; earlier times are passed
    // over without adding.
    while (NextSpike < here + 1.0) {
        if (NextSpike >= here) {
            spike += Uniform(SpikeEngine) < 0.5 ? Settings.SpikeHeight : -Settings.SpikeHeight;
        }
        NextSpike +=
            -std::log(1.0 - Uniform(SpikeEngine)) * Settings.SampleRate / Settings.SpikesPerSecond;
    }
    return spike;
}

double PulseTrainGenerator::PositionAt(double seconds) const {
    if (Model) {
        // VR reports the wheel position including ripple, other shapes the impulse phase; the
        // plain path below counts phase from StartPhase at a fixed rate.
        return Settings.Shape == PulseShape::Vr ? Model->WheelPosition(seconds)
                                                : Model->PhaseAt(seconds);
    }
    return StartPhase + Settings.FrequencyHz * seconds;
}

void PulseTrainGenerator::Generate(std::span<std::int16_t> out) {
    if (Model) {
        for (std::int16_t& sample : out) {
            // The model keeps its own running state, so samples must be asked in order, which
            // Position ensures.
            double value = Model->Sample(Position);
            if (Settings.NoiseSigma > 0.0) {
                value += Settings.NoiseSigma * Gaussian();
            }
            if (Settings.SpikesPerSecond > 0.0) {
                value += Spike();
            }
            ++Position;
            sample = ToSample(value, Clipped);
        }
        return;
    }
    for (std::int16_t& sample : out) {
        const double n = static_cast<double>(Position++);
        double phase = 0.0;
        if (Settings.Jitter == 0.0) {
            // Computed afresh for every sample rather than accumulated, so that a boundary
            // falling on a whole sample (1000 Hz: every 441 samples) lands on it exactly.
            const double cycles = StartPhase + n * Settings.FrequencyHz / Settings.SampleRate;
            phase = cycles - std::floor(cycles);
        } else {
            // Jittered periods accumulate one at a time, and each new period draws one value.
            while (n >= PeriodStart + PeriodLength) {
                PeriodStart += PeriodLength;
                PeriodLength = NextPeriodLength();
            }
            phase = (n - PeriodStart) / PeriodLength;
        }
        double value = 0.0;
        switch (Settings.Shape) {
        case PulseShape::Sine:
            value = Settings.Amplitude * std::sin(2.0 * std::numbers::pi * phase);
            break;
        case PulseShape::Square:
            value = phase < 0.5 ? Settings.Amplitude : -Settings.Amplitude;
            break;
        case PulseShape::Pulse:
            value = phase < Settings.DutyCycle ? Settings.Amplitude : -Settings.Amplitude;
            break;
        case PulseShape::Vr: // always the model
            break;
        }
        if (Settings.NoiseSigma > 0.0) {
            value += Settings.NoiseSigma * Gaussian();
        }
        sample = ToSample(value, Clipped);
    }
}

SampleBlock GeneratedBlock(const PulseTrainSettings& settings) {
    SampleBlock block{};
    // A fresh generator per block, so each block starts at sample 0 with phase PhaseCycles.
    PulseTrainGenerator(settings).Generate(block);
    return block;
}

SampleBlock SineBlock(double frequencyHz, double amplitude, double phaseCycles) {
    PulseTrainSettings settings;
    settings.FrequencyHz = frequencyHz;
    settings.Shape = PulseShape::Sine;
    settings.Amplitude = amplitude;
    settings.PhaseCycles = phaseCycles;
    return GeneratedBlock(settings);
}

SampleBlock BlockWithRisingEdgesAt(std::span<const int> positions, std::int16_t low,
                                   std::int16_t high) {
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const int position = positions[k];
        if (position < 1 || position >= kBlockSamples) {
            throw std::invalid_argument("edge block: position " + std::to_string(position) +
                                        " is outside 1..8191");
        }
        // Edges at least 2 samples apart give each edge a high sample and a low one before the
        // next.
        if (k > 0 && position - positions[k - 1] < 2) {
            throw std::invalid_argument("edge block: position " + std::to_string(position) +
                                        " is less than 2 samples after the one before");
        }
    }
    SampleBlock block;
    block.fill(low);
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const int begin = positions[k];
        // Each edge stays high for half the gap to the next: edges at 100 and 140 give high
        // samples 100 to 119. The last edge stays high to the block's end.
        const int end =
            k + 1 < positions.size() ? begin + (positions[k + 1] - begin) / 2 : kBlockSamples;
        std::fill(block.begin() + begin, block.begin() + end, high);
    }
    return block;
}

std::vector<int> EvenlySpacedEdges(int first, int spacing, int last) {
    if (spacing < 1) {
        throw std::invalid_argument("edge list: spacing must be 1 or more (got " +
                                    std::to_string(spacing) + ")");
    }
    std::vector<int> positions;
    // A 64-bit loop variable, so position += spacing cannot overflow int near its maximum.
    for (std::int64_t position = first; position <= last; position += spacing) {
        positions.push_back(static_cast<int>(position));
    }
    return positions;
}

SampleBlock SquareBlock(int periodSamples, std::int16_t amplitude, int firstEdge) {
    if (periodSamples < 2) {
        throw std::invalid_argument("square block: period must be 2 samples or more (got " +
                                    std::to_string(periodSamples) + ")");
    }
    if (amplitude < 0) {
        throw std::invalid_argument("square block: amplitude must be 0 or more (got " +
                                    std::to_string(amplitude) + ")");
    }
    SampleBlock block;
    for (int i = 0; i < kBlockSamples; ++i) {
        const std::int64_t offset = static_cast<std::int64_t>(i) - firstEdge;
        // Wraps negative offsets into 0..period-1, so samples before firstEdge continue the
        // pattern. The first period / 2 samples of each period are high: a period of 5 gives 2
        // high and 3 low.
        const std::int64_t phase = ((offset % periodSamples) + periodSamples) % periodSamples;
        block[i] = phase < periodSamples / 2 ? amplitude : static_cast<std::int16_t>(-amplitude);
    }
    return block;
}
