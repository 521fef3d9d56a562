// The simulator's demonstration (--demo) and its reaction to the voltages the
// program's demonstration panel sends.
#include "tools/sim/simulator.h"
#include "tools/sim/transfermodel.h"

#include <algorithm>

namespace qta::sim {

namespace {

int demoWord(const QByteArray& b, int k) {
    return std::uint8_t(b[k]) * 256 + std::uint8_t(b[k + 1]);
}

} // namespace

// Demonstration: voltages wander a little around 230 V; every few seconds one line of the
// program dips (or one phase rises), and the controller reacts as it would: fault bits,
// the line qualified as bad and then good again, switching to a spare line and back,
// each step written to the event log and announced with a newest-record frame.

std::vector<int> Simulator::programLines() const { return programLinesOf(live.program); }

void Simulator::demoStep(qint64 now) {
    if (!demo_ && !external_)
        return;
    if (!external_)
        demoVoltages(now);
    // While a line is out the transfer sequence moves the states and the load.
    if (!model_->running())
        demoReact();
}

void Simulator::demoVoltages(qint64 now) {
    if (model_->running()) {
        // The lost line (and a standing generator) stay at 0 V; the others wander.
    } else if (dipLine_ < 0 && --nextDip_ <= 0 && pick(0, 2) == 0) {
        // Now and then a whole line is lost for a while: a transfer and the return.
        const auto lines = programLines();
        const int line = live.active >= 1 && live.active <= 3 ? live.active - 1 : lines.front();
        model_->outage(line, 1000LL * pick(15, 30), now);
        nextDip_ = pick(20, 40);
    } else if (dipLine_ < 0 && nextDip_ <= 0) {
        const auto lines = programLines();
        dipLine_ =
            pick(0, 1) == 0 ? lines.front() : lines[std::size_t(pick(0, int(lines.size()) - 1))];
        dipLeft_ = pick(4, 8);
        dipLevel_.fill(0);
        switch (pick(0, 3)) {
        case 0: // one phase lost
            dipLevel_[std::size_t(pick(0, 2))] = 1;
            break;
        case 1: // one phase too high
            dipLevel_[std::size_t(pick(0, 2))] = pick(262, 272);
            break;
        default: // the whole line sags
            dipLevel_.fill(pick(150, 185));
            break;
        }
    } else if (dipLine_ >= 0 && --dipLeft_ <= 0) {
        for (int ph = 0; ph < 3; ++ph)
            live.voltages[std::size_t(dipLine_ * 3 + ph)] = pick(228, 232);
        dipLine_ = -1;
        nextDip_ = pick(4, 10);
    }
    for (int k = 0; k < 9; ++k) {
        if (model_->holds(k / 3))
            continue;
        int& u = live.voltages[std::size_t(k)];
        const int level = dipLine_ == k / 3 ? dipLevel_[std::size_t(k % 3)] : 0;
        if (level == 1)
            u = pick(0, 3);
        else if (level > 0)
            u = level + pick(-2, 2);
        else
            u = std::clamp(u + pick(-1, 1), 226, 234);
    }
}

void Simulator::demoEvent(int event) {
    // The controller writes its log only with event recording switched on.
    if ((std::uint8_t(custom[0]) & 8) == 0)
        return;
    const auto byteOf = [this](int l) {
        return lineByte(live.states[std::size_t(l)], live.faults[std::size_t(l)]);
    };
    addEvent(event, byteOf(0), byteOf(1), byteOf(2), kod4Byte(live.active, live.program));
}

// Phase faults of line l (0..2) against the configured thresholds: bit ph under, bit 3+ph over.
int Simulator::thresholdFaults(int l) const {
    const int umin = demoWord(config, l * 6);
    const int umax = demoWord(config, l * 6 + 2);
    int faults = 0;
    for (int ph = 0; ph < 3; ++ph) {
        const int u = live.voltages[std::size_t(l * 3 + ph)];
        if (u < umin)
            faults |= 1 << ph;
        if (u > umax)
            faults |= 8 << ph;
    }
    return faults;
}

void Simulator::demoReact() {
    const auto lines = programLines();
    const int priority = (std::uint8_t(config[30]) & 7) - 1; // 0..2, or -1 for none
    const auto inProgram = [&](int l) {
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    for (int l = 0; l < 3; ++l) {
        const int faults = thresholdFaults(l);
        live.faults[std::size_t(l)] = faults;
        int& st = live.states[std::size_t(l)];
        if (faults != 0) {
            if (st == 3) {
                st = 2; // being qualified as bad
            } else if (st == 1) {
                st = 0; // was never qualified as good
            } else if (st == 2) {
                st = 0;
                if (inProgram(l))
                    demoEvent(12 + l);
            }
        } else {
            if (st == 0) {
                st = 1; // being qualified as good
            } else if (st == 2) {
                st = 3; // the fault went before the line was given up
            } else if (st == 1) {
                st = 3;
                if (inProgram(l))
                    demoEvent(9 + l);
            }
        }
    }
    // Switch to the priority line when it is good, else keep a good active line, else take
    // any good line of the program. A line being qualified as bad still counts as good: it
    // carries the load until it is given up.
    const auto good = [&](int l) { return live.states[std::size_t(l)] >= 2; };
    int want = live.active >= 1 && live.active <= 3 && good(live.active - 1) ? live.active - 1 : -1;
    if (priority >= 0 && inProgram(priority) && good(priority))
        want = priority;
    if (want < 0)
        for (int l : lines)
            if (good(l)) {
                want = l;
                break;
            }
    if (want + 1 != live.active) {
        if (live.active >= 1 && live.active <= 3)
            demoEvent(2 + live.active); // switched off
        live.active = want + 1;
        if (want >= 0)
            demoEvent(6 + want);
        else
            demoEvent(2); // no good line left
    }
    live.awaria = live.active == 0 ? 3 : 0;
}

} // namespace qta::sim
