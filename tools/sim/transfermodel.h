// The controller's reaction to a supply line that is lost and comes back: the
// lines qualified bad and good, the load switched to the reserve and home again,
// a generator started and stopped, each at the times of the configuration the
// simulator reports. Drives the status (the live state) and writes events through
// the caller; knows nothing of frames or clocks but the milliseconds it is given.
#pragma once

#include "tools/sim/simulator.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <vector>

namespace qta::sim {

// The times of the configuration reply, in milliseconds.
struct TransferTimes {
    qint64 kwalOn = 0;  // a line counts as good after this long (Kwal_ON)
    qint64 kwalOff = 0; // a line counts as bad after this long (Kwal_OFF)
    qint64 minOn = 0;   // minimum time the load stays on a line (Przelaczanie)
    qint64 on = 0;      // switching on, T_On (Uzbrajanie)
    qint64 off = 0;     // switching off, T_Off (Rozbrajanie)
    qint64 gap = 0;     // between one apparatus off and the other on, T_d (Przerwa)
    qint64 breakMs() const { return off + gap + on; }
};
TransferTimes transferTimes(const QByteArray& config);

// Lines 0..2 of an operating program, in the order the controller tries them.
std::vector<int> programLinesOf(int program);

// A generator has no setting for its start: it gives voltage this long after
// the start command (then it is qualified as good like any line).
constexpr qint64 kGeneratorStartMs = 1000;
constexpr int kNominalVolts = 230;

class TransferModel {
public:
    using EventFn = std::function<void(int event)>;
    using LogFn = std::function<void(const QString&)>;

    TransferModel(LiveState& live, const QByteArray& config, EventFn event, LogFn log);

    // Line 0..2 loses its voltage at `now` and gets it back `durationMs` later. Empty
    // when the sequence has started, otherwise why not.
    QString outage(int line, qint64 durationMs, qint64 now);
    bool running() const { return running_; }
    // Whether the voltages of line l are held by the sequence (lost, or a standing generator).
    bool holds(int l) const { return running_ && !present_[std::size_t(l)]; }
    // The time of the next step, or -1.
    qint64 nextDue() const;
    // Takes every step due up to `now`, each at its own time.
    void advance(qint64 now);

private:
    void settle(qint64 t);
    bool stepOnce(qint64 t);
    void setVoltages(int l, int volts);
    void startSwitch(qint64 t, int target);
    void expectReturn(qint64 t);
    int reserveFor(int from) const;
    bool inProgram(int l) const;
    QString lineName(int l) const;
    void milestone(qint64 t, const QString& what);

    LiveState& live_;
    const QByteArray& config_;
    EventFn event_;
    LogFn log_;

    bool running_ = false;
    TransferTimes times_;
    int lost_ = -1;
    int home_ = 0; // active-line code the load returns to
    int generator_ = -1;
    qint64 t0_ = 0, backAt_ = 0;
    bool back_ = false;
    bool returnExpected_ = false;
    std::array<bool, 3> present_{true, true, true};
    std::array<qint64, 3> since_{};
    bool genRunning_ = false;
    qint64 genReadyAt_ = -1;
    qint64 switchEnd_ = -1;
    int target_ = -1;
    qint64 connectedAt_ = 0;
};

} // namespace qta::sim
