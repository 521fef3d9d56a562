/*
 * Models what the controller does while one supply line is lost and comes back. outage() checks
 * the request, cuts the line's voltages and logs the expected transfer; advance(), driven by the
 * caller's clock, then settles the model at each time nextDue() reports. Each settle repeats
 * stepOnce(), and a pass changes at most one thing, so every milestone and event gets its own
 * time. The model writes straight into the shared LiveState, reads its timings from the
 * configuration bytes, and reports through the event and log callbacks.
 */
#include "tools/sim/transfermodel.h"

#include <algorithm>

namespace qta::sim {

namespace {

// Big-endian 16-bit word at offset k; k + 1 must lie inside the buffer.
int word(const QByteArray& b, int k) { return std::uint8_t(b[k]) * 256 + std::uint8_t(b[k + 1]); }

} // namespace

// The six timing words follow nine words of the configuration layout. Offsets 18, 20 and 22 hold
// seconds and 24, 26 and 28 tenths of a second, all turned into milliseconds: a 5 at offset 18
// gives kwalOn 5000.
TransferTimes transferTimes(const QByteArray& c) {
    TransferTimes t;
    t.kwalOn = word(c, 18) * 1000LL;
    t.kwalOff = word(c, 20) * 1000LL;
    t.minOn = word(c, 22) * 1000LL;
    t.on = word(c, 24) * 100LL;
    t.off = word(c, 26) * 100LL;
    t.gap = word(c, 28) * 100LL;
    return t;
}

// Zero-based lines, where 0 is N1. Any program not listed, 1 and 2 included, uses all three lines.
std::vector<int> programLinesOf(int program) {
    switch (program) {
    case 3: return {0, 1};
    case 4:
    case 5: return {0, 2};
    case 10: return {0};
    case 11: return {1};
    case 12: return {2};
    default: return {0, 1, 2};
    }
}

TransferModel::TransferModel(LiveState& live, const QByteArray& config, EventFn event, LogFn log)
    : live_(live), config_(config), event_(std::move(event)), log_(std::move(log)) {}

bool TransferModel::inProgram(int l) const {
    const auto lines = programLinesOf(live_.program);
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}

QString TransferModel::lineName(int l) const {
    return l == generator_ ? QStringLiteral("G") : QStringLiteral("N%1").arg(l + 1);
}

void TransferModel::milestone(qint64 t, const QString& what) {
    log_(QStringLiteral("outage N%1 +%2: %3").arg(lost_ + 1).arg(t - t0_).arg(what));
}

// Line l owns voltages[l*3 .. l*3+2]; any nonzero volts clears its fault byte.
void TransferModel::setVoltages(int l, int volts) {
    for (int ph = 0; ph < 3; ++ph)
        live_.voltages[std::size_t(l * 3 + ph)] = volts;
    live_.faults[std::size_t(l)] = volts == 0 ? 7 : 0; // all three phases under Umin
}

// The line the load goes to when it leaves `from`: home when that is good, else the next
// good line of the program after `from`.
int TransferModel::reserveFor(int from) const {
    // Only state 3 counts as good. The l >= 0 test covers home_ - 1 being -1 when no load was
    // carried.
    const auto good = [this](int l) { return l >= 0 && live_.states[std::size_t(l)] == 3; };
    if (home_ - 1 != from && good(home_ - 1))
        return home_ - 1;
    const auto lines = programLinesOf(live_.program);
    const auto at = std::find(lines.begin(), lines.end(), from);
    // The search starts just after `from` in program order and wraps round: with lines {0, 1, 2}
    // and from 1 it tries 2, then 0. A `from` outside the program, such as -1, starts at the first
    // line.
    const std::size_t start = at == lines.end() ? 0 : std::size_t(at - lines.begin()) + 1;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const int l = lines[(start + k) % lines.size()];
        if (l != from && good(l))
            return l;
    }
    return -1;
}

// Returns an empty string once the outage runs, otherwise the reason it was refused.
QString TransferModel::outage(int line, qint64 durationMs, qint64 now) {
    if (running_)
        return QStringLiteral("outage: an outage of N%1 is still under way").arg(lost_ + 1);
    if (!inProgram(line))
        return QStringLiteral("outage: N%1 is not a line of program %2")
            .arg(line + 1)
            .arg(live_.program);
    if (live_.active < 0 || live_.active > 3)
        return QStringLiteral("outage: active-line code %1 (two sources at once) is not modelled")
            .arg(live_.active);
    running_ = true;
    times_ = transferTimes(config_);
    lost_ = line;
    t0_ = now;
    backAt_ = now + durationMs;
    back_ = false;
    returnExpected_ = false;
    // stepOnce() compares live_.active with home_ to decide when the load must go back.
    home_ = live_.active; // 0: no load to move, only the line's states change
    // Programs 2 and 4 treat index 2 (N3) as the generator.
    generator_ = live_.program == 2 || live_.program == 4 ? 2 : -1;
    present_.fill(true);
    since_.fill(now);
    genRunning_ = false;
    genReadyAt_ = -1;
    switchEnd_ = -1;
    target_ = -1;
    connectedAt_ = now;
    // A generator that does not carry the load stands still until it is needed.
    if (generator_ >= 0 && generator_ != line && home_ - 1 != generator_) {
        present_[std::size_t(generator_)] = false;
        setVoltages(generator_, 0);
        live_.states[std::size_t(generator_)] = 0;
    }
    present_[std::size_t(line)] = false;
    setVoltages(line, 0);

    // What a test may expect, worked out before the first step.
    QString expected;
    const int reserve = reserveFor(line);
    if (live_.active != line + 1) {
        expected = QStringLiteral("no transfer (N%1 does not carry the load)").arg(line + 1);
    } else if (durationMs <= times_.kwalOff) {
        expected = QStringLiteral("no transfer (back within Kwal_OFF %1 ms)").arg(times_.kwalOff);
    } else if (reserve < 0 && generator_ < 0) {
        expected = QStringLiteral("no transfer (no good reserve line)");
    } else {
        // The load leaves only after Kwal_OFF and then waits the break; with no good reserve, the
        // generator start and its Kwal_ON come on top. With Kwal_OFF 2000 ms and a good reserve,
        // the transfer is 2000 ms plus the break.
        qint64 ms = times_.kwalOff + times_.breakMs();
        if (reserve < 0)
            ms += kGeneratorStartMs + times_.kwalOn;
        expected = QStringLiteral("transfer %1 ms, break %2 ms").arg(ms).arg(times_.breakMs());
    }
    log_(QStringLiteral("outage N%1: expected %2, back after %3 ms")
             .arg(line + 1)
             .arg(expected)
             .arg(durationMs));
    settle(now);
    return {};
}

// Returns the earliest moment at which stepOnce() could change something, or -1. settle() ends the
// model on -1.
qint64 TransferModel::nextDue() const {
    if (!running_)
        return -1;
    qint64 next = -1;
    const auto consider = [&next](qint64 t) {
        if (next < 0 || t < next)
            next = t;
    };
    if (!back_)
        consider(backAt_);
    if (genRunning_ && !present_[std::size_t(generator_)])
        consider(genReadyAt_);
    for (int l = 0; l < 3; ++l) {
        const int st = live_.states[std::size_t(l)];
        // Only these two transitions wait for time: state 2 on an absent line after Kwal_OFF, and
        // state 1 on a present line after Kwal_ON. The others happen at once.
        if (st == 2 && !present_[std::size_t(l)])
            consider(since_[std::size_t(l)] + times_.kwalOff);
        if (st == 1 && present_[std::size_t(l)])
            consider(since_[std::size_t(l)] + times_.kwalOn);
    }
    if (switchEnd_ >= 0)
        consider(switchEnd_);
    else if (live_.active >= 1 && live_.active <= 3 && live_.active != home_ && home_ >= 1 &&
             live_.states[std::size_t(home_ - 1)] == 3)
        consider(connectedAt_ + times_.minOn);
    return next;
}

void TransferModel::advance(qint64 now) {
    // Settles at each due time rather than at now, so milestones carry the exact moment. The guard
    // caps one call at 100 passes.
    for (int guard = 0; running_ && guard < 100; ++guard) {
        const qint64 due = nextDue();
        if (due < 0 || due > now)
            break;
        settle(due);
    }
}

// Applies every rule that holds at t until nothing changes any more.
void TransferModel::settle(qint64 t) {
    // A pass that changes something returns true and the loop runs again at the same t, so a chain
    // such as a state change followed by a switch start settles together.
    for (int guard = 0; guard < 20 && stepOnce(t); ++guard) {
    }
    const bool home = live_.active == home_ && switchEnd_ < 0;
    // A generator standing still keeps its line at state 0, so the second form lets the outage end
    // once the lost line is good again.
    const bool allGood =
        std::all_of(live_.states.begin(), live_.states.end(), [&](int s) { return s == 3; }) ||
        (generator_ >= 0 && !genRunning_ && live_.states[std::size_t(lost_)] == 3);
    if (back_ && home && allGood && !genRunning_) {
        milestone(t, QStringLiteral("done"));
        running_ = false;
    } else if (nextDue() < 0) {
        milestone(t, QStringLiteral("stopped: no step left"));
        running_ = false;
    }
}

void TransferModel::startSwitch(qint64 t, int target) {
    milestone(
        t,
        QStringLiteral("active 0, to %1 after %2 ms").arg(lineName(target)).arg(times_.breakMs()));
    // The break keeps active at 0; stepOnce() connects target_ once t reaches switchEnd_.
    if (live_.active >= 1 && live_.active <= 3)
        event_(2 + live_.active); // switched off (the record still names the line)
    live_.active = 0;
    switchEnd_ = t + times_.breakMs();
    target_ = target;
}

// Once the lost line is back (and qualifying) and the load is on a reserve, the moment
// the load will be home again is known: the line good after Kwal_ON, the reserve kept for
// at least Przelaczanie, then the break.
void TransferModel::expectReturn(qint64 t) {
    // Logs the prediction once per outage. It is logged only while the load sits on a reserve away
    // from the lost home line, no switch runs, and the line is qualifying or good.
    const int l = lost_;
    const int st = live_.states[std::size_t(l)];
    if (!back_ || switchEnd_ >= 0 || live_.active < 1 || live_.active > 3 ||
        live_.active == home_ || home_ != l + 1 || (st != 1 && st != 3) || returnExpected_)
        return;
    returnExpected_ = true;
    // Example: the line enters state 1 at 60000 with Kwal_ON 5000, and the reserve was connected
    // at 2500 with minOn 10000. It is good at 65000, max(65000, 12500) is 65000, and the break is
    // added to that.
    const qint64 good = st == 1 ? since_[std::size_t(l)] + times_.kwalOn : t;
    const qint64 home = std::max(good, connectedAt_ + times_.minOn) + times_.breakMs();
    log_(QStringLiteral("outage N%1: expected return %2 ms, break %3 ms")
             .arg(l + 1)
             .arg(home - t0_)
             .arg(times_.breakMs()));
}

// One pass over the rules; true when something changed.
bool TransferModel::stepOnce(qint64 t) {
    // The rules are tried in a fixed order and the first that applies returns. Returns and
    // generator voltage therefore come before state changes, and state changes before any load
    // decision.
    if (!back_ && t >= backAt_) {
        back_ = true;
        present_[std::size_t(lost_)] = true;
        setVoltages(lost_, kNominalVolts);
        milestone(t, QStringLiteral("N%1 back").arg(lost_ + 1));
        expectReturn(t);
        return true;
    }
    if (genRunning_ && !present_[std::size_t(generator_)] && t >= genReadyAt_) {
        present_[std::size_t(generator_)] = true;
        setVoltages(generator_, kNominalVolts);
        milestone(t, QStringLiteral("G gives voltage"));
        return true;
    }
    for (int l = 0; l < 3; ++l) {
        int& st = live_.states[std::size_t(l)];
        qint64& since = since_[std::size_t(l)];
        const int was = st;
        if (present_[std::size_t(l)]) {
            // With voltage, state 2 goes straight to 3, state 1 goes to 3 after Kwal_ON, and state
            // 0 goes to 1. Without voltage, 3 drops to 2, 1 drops to 0, and 2 falls to 0 after
            // Kwal_OFF.
            if (st == 2 || (st == 1 && t >= since + times_.kwalOn))
                st = 3;
            else if (st == 0)
                st = 1;
        } else {
            if (st == 3)
                st = 2;
            else if (st == 1 || (st == 2 && t >= since + times_.kwalOff))
                st = 0;
        }
        // Only the first line that changes is handled in a pass; since restarts its qualification
        // time here.
        if (st == was)
            continue;
        since = t;
        milestone(t, QStringLiteral("%1 state %2").arg(lineName(l)).arg(st));
        if (l == lost_ && st == 1)
            expectReturn(t);
        if (was == 1 && st == 3 && inProgram(l))
            event_(9 + l);
        if (was == 2 && st == 0 && inProgram(l))
            event_(12 + l);
        return true;
    }
    if (switchEnd_ >= 0) {
        if (t < switchEnd_)
            return false;
        switchEnd_ = -1;
        live_.active = target_ + 1;
        connectedAt_ = t;
        milestone(t, QStringLiteral("active %1").arg(live_.active));
        event_(6 + target_);
        expectReturn(t);
        return true;
    }
    if (home_ == 0)
        return false;
    const int a = live_.active >= 1 && live_.active <= 3 ? live_.active - 1 : -1;
    // A line in state 2 still carries the load, so the load moves only once that line is at 0 or
    // 1.
    if (a < 0 || live_.states[std::size_t(a)] <= 1) { // the load has no good line
        const int reserve = reserveFor(a);
        if (reserve >= 0) {
            startSwitch(t, reserve);
            return true;
        }
        // The generator starts only when no reserve is good; the value 4 stays set in awaria while
        // it runs.
        if (generator_ >= 0 && !genRunning_ && inProgram(generator_)) {
            genRunning_ = true;
            genReadyAt_ = t + kGeneratorStartMs;
            live_.awaria |= 4;
            milestone(t, QStringLiteral("G start, voltage after %1 ms").arg(kGeneratorStartMs));
            event_(60);
            return true;
        }
        return false;
    }
    // The load goes home only after the reserve has been connected for minOn and the home line is
    // good again.
    if (a != home_ - 1 && live_.states[std::size_t(home_ - 1)] == 3 &&
        t >= connectedAt_ + times_.minOn) {
        startSwitch(t, home_ - 1);
        return true;
    }
    if (genRunning_ && a == home_ - 1 && a != generator_) {
        genRunning_ = false;
        present_[std::size_t(generator_)] = false;
        setVoltages(generator_, 0);
        live_.states[std::size_t(generator_)] = 0;
        live_.awaria &= ~4;
        milestone(t, QStringLiteral("G stopped, state 0"));
        event_(61);
        return true;
    }
    return false;
}

} // namespace qta::sim
