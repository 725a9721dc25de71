#include "measure/ImpulseJudge.h"

#include <algorithm>
#include <cmath>

ImpulseJudge::ImpulseJudge(std::int32_t impulsesPerRevolution, ToothedWheel wheel)
    : N(wheel.Positions > 0 ? wheel.Positions - wheel.Missing : impulsesPerRevolution),
      Wheel(wheel) {
    if (Wheel.Positions == 0) {
        Period.assign(static_cast<std::size_t>(N), 0.0);
        PeriodState.assign(static_cast<std::size_t>(N), Grid::Unknown);
    }
}

std::optional<double> ImpulseJudge::Undecided() const {
    if (HeldCount > 0) {
        return Held[0];
    }
    return std::nullopt;
}

bool ImpulseJudge::GridKnown() const {
    return Wheel.Positions > 0 ? PositionTime > 0.0 : Known == N;
}

std::int64_t ImpulseJudge::PositionsAt(std::size_t residue) const {
    return Wheel.Positions > 0 && Synced && residue == GapResidue ? Wheel.Missing + 1 : 1;
}

double ImpulseJudge::Expected(std::int64_t number) const {
    return ExpectedAt(static_cast<std::size_t>(number % N));
}

double ImpulseJudge::ExpectedAt(std::size_t residue) const {
    if (Wheel.Positions > 0) {
        return Synced && residue == GapResidue ? PositionTime * (Wheel.Missing + 1) : PositionTime;
    }
    return Period[residue];
}

std::pair<std::int64_t, double> ImpulseJudge::Place(const Placed& from, double time) const {
    const double since = time - from.Time;
    const double first = Expected(from.Number + 1);
    if (since < first * (1.0 - kTolerance)) {
        return {0, (since - first) / first};
    }
    // Lost impulses: a few revolutions' worth at most.
    const std::int64_t reach = std::max<std::int64_t>(N, 4) + 2;
    double end = 0.0;
    std::int64_t best = -1;
    double bestOff = 0.0;
    for (std::int64_t m = 1; m <= reach; ++m) {
        const double period = Expected(from.Number + m);
        end += period;
        const double off = (since - end) / period;
        if (best < 0 || std::abs(off) < std::abs(bestOff)) {
            best = m;
            bestOff = off;
        }
        if (off < 0.0) {
            break;
        }
    }
    if (bestOff > kTolerance && best == reach) {
        return {-1, bestOff}; // beyond every place the grid reaches
    }
    return {best, bestOff};
}

void ImpulseJudge::Learn(double period) {
    // The period that ended at the anchor.
    const std::size_t place = AnchorResidue;
    if (Wheel.Positions > 0) {
        // Smoothed over a few teeth: those next to the gap come a little early or late.
        const double each = period / static_cast<double>(PositionsAt(place));
        PositionTime += (each - PositionTime) * kPositionSmoothing;
        return;
    }
    const bool agrees = std::abs(period - Period[place]) <= kTolerance * Period[place];
    if (PeriodState[place] == Grid::Unknown) {
        PeriodState[place] = Grid::Seen;
    } else if (PeriodState[place] == Grid::Seen && agrees) {
        PeriodState[place] = Grid::Known;
        ++Known;
    }
    Period[place] = period;
}

void ImpulseJudge::PlaceNext(double time, bool trusted, std::int64_t places, RevolutionClock& clock,
                             bool disturbed) {
    // Impulses skipped (lost) are filled in in proportion to the periods expected.
    double total = 0.0;
    if (places > 1) {
        std::size_t residue = AnchorResidue;
        for (std::int64_t m = 1; m <= places; ++m) {
            residue = residue + 1 == static_cast<std::size_t>(N) ? 0 : residue + 1;
            total += ExpectedAt(residue);
        }
    }
    const double span = time - Anchor.Time;
    const double from = Anchor.Time;
    double sum = 0.0;
    for (std::int64_t m = 1; m <= places; ++m) {
        const std::size_t residue =
            AnchorResidue + 1 == static_cast<std::size_t>(N) ? 0 : AnchorResidue + 1;
        const double at = m == places ? time : from + span * (sum += ExpectedAt(residue)) / total;
        const std::int64_t position = Anchor.Position + PositionsAt(residue);
        bool clean = true;
        if (Wheel.Positions > 0) {
            clean = Synced && SyncConfirmed && residue != GapResidue &&
                    residue != LastToothResidue && !(disturbed && m == places);
            if (Synced && residue == GapResidue) {
                // The gap came round where the count said, with nothing lost on the way and no
                // edge dropped inside it: the wheel's place is confirmed.
                const std::int64_t number = Anchor.Number + 1;
                SyncConfirmed = SyncConfirmed || (TeethSinceGap == N - 1 && places == 1 &&
                                                  LastLost < number - N && LastGapExtra != number);
                TeethSinceGap = 0;
            } else if (TeethSinceGap >= 0 && ++TeethSinceGap >= N && Synced) {
                LoseGap(); // a revolution's teeth and no gap where the count put it
            }
        }
        const std::int32_t tooth =
            Wheel.Positions > 0 && Synced
                ? static_cast<std::int32_t>((residue + static_cast<std::size_t>(N) - GapResidue) %
                                            static_cast<std::size_t>(N))
                : -1;
        clock.AddImpulse(Impulse{at, trusted && places == 1, position, clean, tooth});
        BeforeAnchor = Anchor;
        HasBeforeAnchor = true;
        Anchor = Placed{at, Anchor.Number + 1, position};
        AnchorResidue = residue;
    }
    LostCount += places - 1;
    if (places > 1) {
        LastLost = Anchor.Number;
    }
}

void ImpulseJudge::Forget() {
    if (Wheel.Positions > 0) {
        LoseGap();
        PositionTime = 0.0;
        return;
    }
    for (Grid& state : PeriodState) {
        if (state == Grid::Known) {
            state = Grid::Seen;
        }
    }
    Known = 0;
}

void ImpulseJudge::LoseGap() {
    // Teeth go on being counted from the last gap only if it was really the gap.
    if (!SyncConfirmed) {
        TeethSinceGap = -1;
    }
    Synced = false;
    SyncConfirmed = false;
}

void ImpulseJudge::FoundGap() {
    // The anchor's next impulse ends the gap: the first tooth after it. If a gap was seen
    // before, the teeth since then tell whether that revolution was miscounted.
    if (TeethSinceGap >= 0) {
        const std::int64_t counted = TeethSinceGap + 1;
        if (counted > N / 2 && counted < N + N / 2 && counted != N) {
            if (counted < N) {
                LostCount += N - counted;
            } else {
                ExtraCount += counted - N;
            }
        }
    }
    Synced = true;
    SyncConfirmed = false;
    GapResidue = AnchorResidue + 1 == static_cast<std::size_t>(N) ? 0 : AnchorResidue + 1;
    LastToothResidue = AnchorResidue;
    TeethSinceGap = -1;
}

void ImpulseJudge::Drop(std::int32_t count) {
    std::copy(Held.begin() + count, Held.begin() + HeldCount, Held.begin());
    std::copy(HeldDisturbed.begin() + count, HeldDisturbed.begin() + HeldCount,
              HeldDisturbed.begin());
    HeldCount -= count;
}

void ImpulseJudge::Irregular(RevolutionClock& clock) {
    // Nothing fits: every edge held is an impulse after all, in the order they came.
    const std::int32_t count = HeldCount;
    HeldCount = 0;
    Forget();
    for (std::int32_t k = 0; k < count; ++k) {
        PlaceNext(Held[static_cast<std::size_t>(k)], false, 1, clock);
    }
}

void ImpulseJudge::PlaceAsItComes(double time, RevolutionClock& clock) {
    // Its period trusted unless it differs from the same place's a revolution before.
    bool trusted = Wheel.Positions == 0;
    const double period = time - Anchor.Time;
    if (Wheel.Positions == 0) {
        const std::size_t place =
            AnchorResidue + 1 == static_cast<std::size_t>(N) ? 0 : AnchorResidue + 1;
        trusted = PeriodState[place] == Grid::Unknown ||
                  std::abs(period - Period[place]) <= kTolerance * Period[place];
    }
    PlaceNext(time, trusted, 1, clock);
    if (Wheel.Positions == 0) {
        Learn(period);
    } else if (std::abs(period / LastPeriod - 1.0) <= kTolerance) {
        // Two teeth a position apart: the teeth's grid is known, if not yet the gap's place.
        PositionTime = period;
    }
    LastPeriod = period;
}

std::pair<std::int32_t, bool> ImpulseJudge::OnGrid(const Placed& from, std::int32_t begin) const {
    bool early = true;
    for (std::int32_t k = begin; k < HeldCount; ++k) {
        const auto [places, off] = Place(from, Held[static_cast<std::size_t>(k)]);
        if (places >= 1 && std::abs(off) <= kTolerance) {
            return {k, early};
        }
        early = early && places == 0;
    }
    return {kMaxHeld, early};
}

void ImpulseJudge::Judge(double time, RevolutionClock& clock, bool disturbed) {
    if (!Started) {
        Started = true;
        Anchor = Placed{time, 0, 0};
        clock.AddImpulse(Impulse{time, true, 0, Wheel.Positions == 0});
        return;
    }
    if (HeldCount == 0 && GridKnown() && !disturbed) {
        // Most edges: on the grid at the next place, with nothing held. Placed at once, as
        // Resolve would: within the tolerance of the shorter of the next two places' periods it
        // is nearer this place than any other.
        const auto n = static_cast<std::size_t>(N);
        const std::size_t next = AnchorResidue + 1 == n ? 0 : AnchorResidue + 1;
        const double expected = ExpectedAt(next);
        const double period = time - Anchor.Time;
        const double shorter = std::min(expected, ExpectedAt(next + 1 == n ? 0 : next + 1));
        if (std::abs(period - expected) <= kTolerance * shorter) {
            PlaceNext(time, Wheel.Positions == 0 || SyncConfirmed, 1, clock, disturbed);
            Learn(period);
            return;
        }
    }
    HeldDisturbed[static_cast<std::size_t>(HeldCount)] = disturbed;
    Held[static_cast<std::size_t>(HeldCount++)] = time;
    Resolve(clock);
}

void ImpulseJudge::Resolve(RevolutionClock& clock) {
    while (HeldCount > 0) {
        if (!GridKnown()) {
            const double time = Held[0];
            Drop(1);
            PlaceAsItComes(time, clock);
            continue;
        }
        // The first edge on the grid after the anchor; those before it are off it.
        const auto [first, allEarly] = OnGrid(Anchor, 0);
        if (first == kMaxHeld) {
            // None yet: wait while they are all early (extra, or the next impulse still to
            // come); two edges of which one is late fit no place.
            if (HeldCount == kMaxHeld || (!allEarly && HeldCount >= 2) ||
                Place(Anchor, Held[static_cast<std::size_t>(HeldCount - 1)]).first < 0) {
                Irregular(clock);
            }
            return;
        }
        const double time = Held[static_cast<std::size_t>(first)];
        const std::int64_t places = Place(Anchor, time).first;
        if (first == 0 && places == 1) {
            // Regular: on the grid at the next place (a wheel's only counts once its gap has
            // come round where the count says). A disturbed edge (a spike may have made it)
            // waits for the next: if that one fits the same place better, it was extra.
            if (HeldDisturbed[0] && HeldCount == 1) {
                return;
            }
            if (HeldDisturbed[0]) {
                const auto [otherPlaces, otherOff] = Place(Anchor, Held[1]);
                if (otherPlaces == 1 && std::abs(otherOff) < std::abs(Place(Anchor, time).second)) {
                    ++ExtraCount;
                    LastExtra = Anchor.Number + 1;
                    Drop(1);
                    continue;
                }
            }
            const bool disturbed = HeldDisturbed[0];
            Drop(1);
            PlaceNext(time, Wheel.Positions == 0 || SyncConfirmed, 1, clock, disturbed);
            Learn(Anchor.Time - BeforeAnchor.Time);
            continue;
        }
        if (!allEarly) {
            // An edge between two places before it: the speed is not what the grid says.
            Irregular(clock);
            return;
        }
        // Extra edges before it, or places skipped: only once the next edge is on the grid
        // after it, with nothing but early ones between; and once a period follows with none
        // in its middle (every period holding one is a faster rhythm, not extra impulses).
        const Placed candidate{time, Anchor.Number + places, 0};
        Placed from = candidate;
        std::int32_t at = first;
        std::int32_t next = kMaxHeld;
        while (true) {
            const auto [following, between] = OnGrid(from, at + 1);
            if (following == kMaxHeld || !between ||
                Place(from, Held[static_cast<std::size_t>(following)]).first != 1) {
                if (following != kMaxHeld || HeldCount == kMaxHeld || !between) {
                    Irregular(clock);
                }
                return;
            }
            if (next == kMaxHeld) {
                next = following;
            }
            bool middle = false;
            for (std::int32_t k = at + 1; k < following; ++k) {
                middle = middle || Held[static_cast<std::size_t>(k)] - from.Time >
                                       kTolerance * Expected(from.Number + 1);
            }
            if (!middle) {
                break;
            }
            from = Placed{Held[static_cast<std::size_t>(following)], from.Number + 1, 0};
            at = following;
        }
        // Confirmed. Of edges close after the anchor, or after the candidate, the one that fits
        // its neighbours best stands for its place; the rest were extra.
        const auto best = [&](const Placed& before, double at, double after, double share,
                              std::int32_t from, std::int32_t to) {
            const double expected = before.Time + (after - before.Time) * share;
            double chosen = at;
            for (std::int32_t k = from; k < to; ++k) {
                const double other = Held[static_cast<std::size_t>(k)];
                if (other - at <= kTolerance * Expected(before.Number + 1) &&
                    std::abs(other - expected) < std::abs(chosen - expected)) {
                    chosen = other;
                }
            }
            return chosen;
        };
        if (HasBeforeAnchor && first > 0) {
            double before = Expected(Anchor.Number);
            double after = 0.0;
            for (std::int64_t m = 1; m <= places; ++m) {
                after += Expected(Anchor.Number + m);
            }
            const double chosen =
                best(BeforeAnchor, Anchor.Time, time, before / (before + after), 0, first);
            if (chosen != Anchor.Time) {
                clock.ReplaceLastImpulse(chosen);
                Anchor.Time = chosen;
            }
        }
        const double following = Held[static_cast<std::size_t>(next)];
        double span = 0.0;
        for (std::int64_t m = 1; m <= places; ++m) {
            span += Expected(Anchor.Number + m);
        }
        const double last = Expected(Anchor.Number + places + 1);
        const double placedAt =
            best(Anchor, time, following, span / (span + last), first + 1, next);
        const std::int32_t extra = next - 1;
        const bool disturbed = extra > 0 || HeldDisturbed[static_cast<std::size_t>(first)];
        ExtraCount += extra;
        if (extra > 0) {
            LastExtra = Anchor.Number + 1;
            if (Synced &&
                (AnchorResidue + static_cast<std::size_t>(places)) % static_cast<std::size_t>(N) ==
                    GapResidue) {
                LastGapExtra = Anchor.Number + places; // dropped inside the gap
            }
        }
        Drop(next);
        if (Wheel.Positions > 0 && !Synced && places == Wheel.Missing + 1) {
            // Missing + 1 positions on a wheel whose gap is not yet placed: the gap.
            FoundGap();
            PlaceNext(placedAt, false, 1, clock);
            continue;
        }
        const bool regular = places == 1;
        // An edge close by may have moved its time: it ends no wheel reading.
        PlaceNext(placedAt, regular && (Wheel.Positions == 0 || SyncConfirmed), places, clock,
                  disturbed);
        if (regular) {
            Learn(Anchor.Time - BeforeAnchor.Time);
        }
        if (Wheel.Positions > 0 && LastLost >= 0 && LastExtra >= 0 &&
            std::abs(LastLost - LastExtra) < N) {
            // A tooth lost and one added within a revolution: the gap is not where the count
            // puts it.
            LoseGap();
        }
    }
}
