// The speed tracker's impulse judge: every edge the detector finds is accounted for, as an
// impulse in its place, as an impulse that was lost, or as an extra one, before the revolution
// clock (measure/RevolutionClock.h) sees it.
//
// The same place in earlier revolutions. Each edge is judged against the period that ended at
// the same magnet (or tooth) a revolution before, so unevenly spaced magnets, and a wheel's
// gap, which repeat every revolution, are no fault. From the last impulse placed, the places of
// the next ones follow; an edge within 30 % of a period of one of them is "on the grid".
//   Regular: on the grid at the next place: placed there, its period trusted.
//   Lost: on the grid one or more places further on. Once the next edge is on the grid after
//     it too, the places skipped are filled in between, in proportion to the periods expected,
//     and counted as lost; the periods around them are not trusted, so the clock leaves their
//     revolutions out of its speed and the reading is not steady.
//   Extra: off the grid, before the next place (a spike, a contact's bounce, a dirty strip).
//     Once the next edge is on the grid after the one that follows it, it is dropped and
//     counted as extra; the revolution keeps its count and its timing, so the reading may stay
//     steady (the impulse next to it ends no wheel reading: the extra one may have moved its
//     time). Of two edges close together at one place, the one that fits its neighbours
//     better is kept; a disturbed edge (a spike among its samples) waits for the next one to
//     tell. Extra edges in the middle of every period are a faster rhythm, not
//     extra impulses: they are judged only once a period without one follows, at most eight
//     edges on.
//   Irregular: anything else (the speed changed faster than a period allows, or edges that fit
//     no place). The edges are placed one after another as they came, their periods not
//     trusted, and the grid is learnt afresh.
// Before the grid is known (each place's period seen twice alike, once a revolution) edges are
// placed as they come; a period unlike the one a revolution before is not trusted.
//
// A toothed wheel. The grid is the teeth's, one position apart, once two periods agree; then
// a period of Missing + 1 positions on it, confirmed by the next edge, is the gap, and from
// there on the gap's place is part of the grid and each tooth knows its place and position.
// The gap is taken as confirmed when it comes round again after the wheel's count of teeth
// with nothing lost or dropped; until then the teeth's periods are not trusted. When a tooth
// is lost and one added within a revolution, or the count of teeth between two gaps is not the
// wheel's, the gap is not where the count says (a tooth lost or added unnoticed, or a lost
// tooth taken for the gap of a wheel with one tooth missing): the difference is reported as
// lost or extra teeth, those revolutions are not trusted, and the gap is looked for again.
//
// Times are in samples from the first sample, with fraction, and must not decrease. The
// constructor allocates room for 2N values (none with a wheel); nothing after. One thread at a
// time.
#pragma once

#include "measure/RevolutionClock.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class ImpulseJudge {
public:
    // impulsesPerRevolution 1..4096 without a wheel; with one (wheel.Positions > 0), 3..4096
    // positions of which 1..Positions - 2 missing, impulsesPerRevolution is not used.
    ImpulseJudge(std::int32_t impulsesPerRevolution, ToothedWheel wheel);

    // The next edge, at `time`: passes on to `clock` the impulses it can place by now.
    // `disturbed`: its time may have been moved (a spike close by); it ends no wheel reading.
    void Judge(double time, RevolutionClock& clock, bool disturbed = false);

    // Impulses found lost, and extra ones dropped, so far; wheel: also teeth a revolution's
    // count came short or over by.
    std::int64_t Lost() const { return LostCount; }
    std::int64_t Extra() const { return ExtraCount; }

    // The first edge still waiting to be judged, if any: as far as impulses are known.
    std::optional<double> Undecided() const;

private:
    static constexpr std::int32_t kMaxHeld = 8;
    static constexpr double kTolerance = 0.3; // share of a period an edge may be off its place
    static constexpr double kPositionSmoothing = 0.25; // weight of a wheel's latest period

    // An impulse placed.
    struct Placed {
        double Time = 0.0;
        std::int64_t Number = 0;   // impulse number
        std::int64_t Position = 0; // tooth positions (wheel) or impulses
    };
    enum class Grid : std::uint8_t { Unknown, Seen, Known }; // a place's period

    bool GridKnown() const;
    double Expected(std::int64_t number) const;   // the period ending at impulse `number`
    double ExpectedAt(std::size_t residue) const; // the same, by number modulo N
    std::int64_t PositionsAt(std::size_t residue) const;
    // Where `time` falls on the grid after `from`: the place (1, 2, ... after it) nearest, and
    // how far off, in periods of that place; 0 when before the first place by more than the
    // tolerance, -1 when beyond every place the grid reaches.
    std::pair<std::int64_t, double> Place(const Placed& from, double time) const;
    // The first held edge from `begin` on the grid after `from` (places >= 1, within the
    // tolerance), or kMaxHeld; whether every one before it was early.
    std::pair<std::int32_t, bool> OnGrid(const Placed& from, std::int32_t begin) const;
    void Resolve(RevolutionClock& clock);
    void PlaceAsItComes(double time, RevolutionClock& clock);
    // The next impulse at `time`, `places` after the anchor (the ones between lost); the
    // period ending at it `trusted`; `disturbed`: an extra edge came close to it.
    void PlaceNext(double time, bool trusted, std::int64_t places, RevolutionClock& clock,
                   bool disturbed = false);
    void Learn(double period);              // the period that ended at the anchor
    void Irregular(RevolutionClock& clock); // every held edge an impulse after all
    void Drop(std::int32_t count);          // the first `count` held edges
    void Forget();                          // learn the grid afresh
    void FoundGap(); // the anchor's next impulse is the first tooth after the gap
    void LoseGap();

    std::int32_t N = 1; // impulses (teeth) a revolution
    ToothedWheel Wheel;

    bool Started = false;
    Placed Anchor;                 // the last impulse placed
    std::size_t AnchorResidue = 0; // its number modulo N
    Placed BeforeAnchor;
    bool HasBeforeAnchor = false;

    // The grid: each place's period (no wheel), or a tooth position's period (wheel).
    std::vector<double> Period;
    std::vector<Grid> PeriodState;
    std::int32_t Known = 0; // places whose period is Known
    double PositionTime = 0.0;

    // Edges not yet judged, in the order they came, and whether each is disturbed.
    std::array<double, kMaxHeld> Held{};
    std::array<bool, kMaxHeld> HeldDisturbed{};
    std::int32_t HeldCount = 0;

    // The wheel: whether and where the gap is, and whether it has come round again where
    // expected.
    bool Synced = false;
    bool SyncConfirmed = false;
    std::size_t GapResidue = 0;       // number modulo N of the first tooth after the gap
    std::size_t LastToothResidue = 0; // and of the last before it
    std::int64_t TeethSinceGap = -1;  // impulses placed since the last gap (-1: none seen)
    std::int64_t LastLost = -1;       // number of the last impulse placed after a lost one
    std::int64_t LastExtra = -1;      // number of the first impulse placed after an extra one
    std::int64_t LastGapExtra = -1;   // number of the last first tooth an extra edge came before
    double LastPeriod = 0.0;          // while the teeth's grid is not known

    std::int64_t LostCount = 0;
    std::int64_t ExtraCount = 0;
};
