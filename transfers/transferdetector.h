// The transfers of the load of one controller, found in its status replies.
// Fed with every status reply (about two a second) and told when the link is
// lost; it keeps at most one open record and hands each record to onClosed
// when it ends. No windows, no files: the caller journals the closed records
// and keeps state() somewhere that survives the program.
//
// Rules:
// - Sources: active-line code 1 N1, 2 N2, 3 N3, 4 N1 and N3, 5 N1 (and the
//   coupler), 6 N3 (and the coupler); 0 means no source feeds the load.
// - A record starts at the first reply that shows a source feeding the load
//   leaving "Linia Dobra" (its state leaves 3: the controller's own judgement
//   with its thresholds and delays), or, without such a loss, the active line
//   changing away from a source (a transfer by hand or a test). Nothing starts
//   on the very first reply, in the reply that changes the program, or when
//   the load comes onto a source from none. The load found on a reserve at
//   the first reply (programs 1..5, whose main line is N1) is on a transfer
//   begun before: its first change, back to N1 without a loss, is no record
//   (else that record would stay open and take the next outage for its
//   return).
// - A loss that never moves the load (the source is back in state 3 while the
//   load stayed on it: a flickering line, a short dip inside the delay) leaves
//   no record: the load was never transferred.
// - Milestones: the load leaves its source (active line 0 or another code);
//   the first non-zero code different from the one before is the reserve
//   (toLine): transferMs from the start, breakMs the time the active line was
//   0 on the way (0 when no reply showed 0). The load leaving the reserve ends
//   reserveMs; the next source after it ends returnBreakMs (0 without a 0 in
//   between) and closes the record, normally on the original source, whatever
//   source it is. A load that leaves its source and comes back to it without
//   reaching another closes the record with toLine 0 and only breakMs.
// - Generator programs (N1N2G, N1G: line 3 is the generator): generatorMs is
//   the start to the first reply with line 3 in state 3; line 3 already in
//   state 3 at the start sets TransferGeneratorEarly and leaves generatorMs -1.
// - Times come from the monotonic clock of the replies; a figure is the
//   difference between the two replies that showed its ends, and
//   resolutionMs is the longest gap between consecutive replies of the
//   record (including the one before its first reply). A gap longer than
//   kMaxReplyGapMs sets TransferRepliesMissing, linkLost() sets
//   TransferLinkLost; such a gap is left out of resolutionMs, and every
//   figure with an end or a part inside it is -1 (a record that starts right
//   after one has an uncertain start: its figures from the start are -1).
// - A change of the operating program closes the open record as it is, with
//   TransferProgramChanged (and TransferNoReturn when the load was not back).
// - The open record shows TransferNoReturn until it closes with a return.
// - Restart: state() is the open record as measured so far (an empty object
//   when none is open); restore() in the next run closes it at once with
//   TransferClosedByRestart and TransferNoReturn: what was measured is kept,
//   what the restart cut through stays -1. A record is never continued across
//   a restart: the replies of the gap are gone.
#pragma once

#include "transfers/transferrecord.h"

#include <QDateTime>
#include <QJsonObject>
#include <array>
#include <functional>
#include <limits>
#include <optional>

namespace qta {

// One status reply as the detector needs it.
struct TTransferSample {
    qint64 monoMs = 0;               // monotonic receive time (e.g. QElapsedTimer since start)
    QDateTime wall;                  // local wall clock of the same moment (the record's start)
    int program = 0;                 // Aktywny_Program 0..15
    int activeLine = 0;              // Aktywna_Linia 0..15
    std::array<int, 3> lineStates{}; // Linia_1..3.Status, 3 = "Linia Dobra"
};

class TTransferDetector {
public:
    // A longer gap between two replies is a gap in what the replies prove.
    static constexpr qint64 kMaxReplyGapMs = 2000;

    // A status reply, in the order received.
    void status(const TTransferSample& s);
    // The watchdog found the link silent (or it was closed): the next reply
    // follows a gap nothing is known of.
    void linkLost();

    // The record being measured, with TransferNoReturn set; none when idle.
    std::optional<TTransferRecord> openRecord() const;

    // A record closed: the caller journals it. The detector is idle before
    // the call; an exception from it passes through status() and leaves the
    // detector consistent, but the record is the caller's to keep.
    std::function<void(const TTransferRecord&)> onClosed;
    // The open record moved on, or closed: the caller stores state().
    std::function<void()> onStateChanged;

    // The open record for the next run; an empty object when none is open.
    QJsonObject state() const;
    // Closes a record a previous run left open (state() of that run) and
    // hands it to onClosed. An empty object: nothing to do. Returns an empty
    // string when done or nothing was to be done, otherwise why the object
    // was ignored (Polish). Call it before the first status(): the load
    // coming back from the record's reserve to its source by itself, as the
    // next change of the active line, is then that record's return, not a
    // transfer of its own (which would stay open until the next one).
    QString restore(const QJsonObject& state);

private:
    enum class Phase : quint8 { Idle, Lost, Away, OnReserve, Returning };

    void start(const TTransferSample& s, int lostMask);
    void advance(const TTransferSample& s);
    // now - from, or -1 when a gap nothing is known of lies in [from, now].
    qint64 span(qint64 from, qint64 now) const { return badUntil_ >= from ? -1 : now - from; }
    void close(int flags);
    void changed() const;

    // The previous reply.
    bool havePrevious_ = false;
    qint64 prevMono_ = 0;
    int prevProgram_ = 0;
    int prevActive_ = 0;
    std::array<int, 3> prevStates_{};
    // The next reply follows a lost link.
    bool linkPending_ = false;
    // The reply that ended the latest gap nothing is known of.
    qint64 badUntil_ = std::numeric_limits<qint64>::min();

    // The return of a record closed by restore() or of one that began before
    // the first reply (awaitFrom_ -1: to any code with N1; awaitTo_ 0: none).
    int awaitFrom_ = 0;
    int awaitTo_ = 0;

    // The open record.
    Phase phase_ = Phase::Idle;
    TTransferRecord rec_;
    int lostMask_ = 0; // lines (bit 0 = N1) whose loss started it
    qint64 startMono_ = 0;
    qint64 breakStart_ = -1;
    qint64 reserveStart_ = 0;
    qint64 returnStart_ = 0;
    bool generatorProgram_ = false; // line 3 is a generator not feeding the load at the start
    bool generatorSeen_ = false;
};

} // namespace qta
