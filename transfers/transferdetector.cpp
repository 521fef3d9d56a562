/*
 * Reconstructs transfers from the sequence of status replies. status compares each reply with the
 * previous one. A good feeding line that turns not good, or a change of the active line, opens a
 * record that advance carries through the phases Lost, Away, OnReserve and Returning until close
 * hands it to onClosed. Reply gaps and a lost link set flags, and the largest good gap sets the
 * resolution. onStateChanged fires on each change, so an open transfer can be saved through
 * state(). After a restart, restore closes it as unfinished and remembers the expected way back,
 * so the return is not taken for a new transfer.
 */
#include "transfers/transferdetector.h"

#include "link/model.h"

#include <QJsonValue>
#include <cmath>

namespace qta {

namespace {

// The lines (bit 0 = N1) an active-line code feeds the load from.
constexpr int sourceMask(int activeLine) {
    // Example: ActiveN1N3 feeds from N1 and N3, giving 1|4 = 5. The S variants count only their N
    // line. Any other code gives 0, so it feeds no line.
    switch (activeLine) {
    case ActiveN1: return 1;
    case ActiveN2: return 2;
    case ActiveN3: return 4;
    case ActiveN1N3: return 5;
    case ActiveN1S: return 1;
    case ActiveN3S: return 4;
    default: return 0;
    }
}

constexpr int kLineGood = 3;
constexpr int kStateVersion = 1;
const QLatin1String kStateKind("qta504-transfer");

// The lines of `mask` in state 3.
int goodMask(const std::array<int, 3>& states, int mask) {
    int good = 0;
    for (int i = 0; i < 3; ++i)
        if ((mask >> i & 1) && states[std::size_t(i)] == kLineGood)
            good |= 1 << i;
    return good;
}

} // namespace

void TTransferDetector::status(const TTransferSample& s) {
    const qint64 now = s.monoMs;
    // This reply is the previous one for the next, even when a callback
    // throws (a journal that cannot write).
    struct Remember {
        TTransferDetector& d;
        const TTransferSample& s;
        // The destructor also runs when onClosed or onStateChanged throws. The next reply is then
        // still compared with this one, and a pending link loss is consumed.
        ~Remember() {
            d.havePrevious_ = true;
            d.linkPending_ = false;
            d.prevMono_ = s.monoMs;
            d.prevProgram_ = s.program;
            d.prevActive_ = s.activeLine;
            d.prevStates_ = s.lineStates;
        }
    } remember{*this, s};
    if (havePrevious_) {
        // A gap above kMaxReplyGapMs, or a negative one, counts as missing replies. A reported
        // link loss also marks the interval as bad. badUntil_ == now then makes advance record a
        // possible break as unknown (-1) rather than 0.
        const qint64 gap = now - prevMono_;
        const bool missing = gap > kMaxReplyGapMs || gap < 0;
        const bool bad = linkPending_ || missing;
        if (bad)
            badUntil_ = now;
        // A new transfer is looked for only when none is open, the program is unchanged and the
        // load was on a source. lost holds the feeding lines that were good and no longer are.
        // Example: the previous active code is N1N3 (5) and N1 drops from 3 to 1, so lost is 1.
        if (phase_ == Phase::Idle && s.program == prevProgram_ && prevActive_ != 0) {
            const int feeding = sourceMask(prevActive_);
            const int lost = goodMask(prevStates_, feeding) & ~goodMask(s.lineStates, feeding);
            // A move that matches an announced return is not a new transfer: the load leaves
            // awaitTo_ for awaitFrom_, or, when awaitFrom_ is -1, for any code feeding N1. The
            // announcement comes from restore or from a first reply found on a reserve.
            const bool awaitedReturn =
                lost == 0 && prevActive_ == awaitTo_ &&
                (s.activeLine == awaitFrom_ || (awaitFrom_ < 0 && sourceMask(s.activeLine) & 1));
            if ((lost != 0 || s.activeLine != prevActive_) && !awaitedReturn)
                start(s, lost);
        }
        // Any change of the active line clears the expectation, so it covers only the first move.
        if (s.activeLine != prevActive_)
            awaitFrom_ = awaitTo_ = 0;
        if (phase_ != Phase::Idle) {
            const int before = rec_.flags;
            // The resolution is the largest gap between two good replies during the transfer, that
            // is, how coarsely its times are known.
            const qint64 resolution = rec_.resolutionMs;
            if (linkPending_)
                rec_.flags |= TransferLinkLost;
            if (missing && !linkPending_) // a lost link explains its own gap
                rec_.flags |= TransferRepliesMissing;
            if (!bad && gap > rec_.resolutionMs)
                rec_.resolutionMs = gap;
            // onStateChanged is called only when the flags or the resolution actually moved, not
            // on every reply.
            if (rec_.flags != before || rec_.resolutionMs != resolution)
                changed();
            advance(s);
        }
    } else {
        // Nothing is known of the time before the first reply.
        badUntil_ = now;
        // Found on a reserve (N1 is the main line of every program with
        // one): the way back to N1 is the return of a transfer not seen.
        if (awaitTo_ == 0 && s.program >= ProgN1N2N3 && s.program <= ProgN1N2S &&
            s.activeLine != 0 && !(sourceMask(s.activeLine) & 1)) {
            // The line that was left is not known, so -1 stands for any active code feeding N1.
            awaitFrom_ = -1;
            awaitTo_ = s.activeLine;
        }
    }
}

// Flags an open record at once. status clears linkPending_ after the next reply has used it.
void TTransferDetector::linkLost() {
    linkPending_ = true;
    if (phase_ != Phase::Idle && !(rec_.flags & TransferLinkLost)) {
        rec_.flags |= TransferLinkLost;
        changed();
    }
}

void TTransferDetector::start(const TTransferSample& s, int lostMask) {
    rec_ = TTransferRecord{};
    rec_.start = s.wall;
    rec_.program = s.program;
    rec_.fromLine = prevActive_;
    lostMask_ = lostMask;
    startMono_ = s.monoMs;
    breakStart_ = -1;
    // With a lost source the load may still be on it (Lost). A change of the active line alone
    // starts as Away.
    phase_ = lostMask != 0 ? Phase::Lost : Phase::Away;
    // The generator is line index 2. Its readiness is timed only in the generator programs, and
    // only when the load was not already fed from it. A generator already good at the start is
    // flagged as early instead.
    generatorProgram_ =
        (s.program == ProgN1N2G || s.program == ProgN1G) && !(sourceMask(prevActive_) & 4);
    generatorSeen_ = false;
    if (generatorProgram_ && s.lineStates[2] == kLineGood) {
        rec_.flags |= TransferGeneratorEarly;
        generatorSeen_ = true;
    }
    changed();
}

void TTransferDetector::advance(const TTransferSample& s) {
    const qint64 now = s.monoMs;
    const int active = s.activeLine;
    // A program change ends the transfer at once, without a return.
    if (s.program != rec_.program) {
        close(TransferProgramChanged | TransferNoReturn);
        return;
    }
    // Set once, from the transfer's start to the first reply with the generator line good.
    if (generatorProgram_ && !generatorSeen_ && s.lineStates[2] == kLineGood) {
        generatorSeen_ = true;
        rec_.generatorMs = span(startMono_, now);
        changed();
    }
    // No 0 between two sources: no break, if the replies prove it.
    const qint64 noBreak = badUntil_ == now ? -1 : 0;
    // noBreak is 0 when the reply before this one was good and showed no step without a source. It
    // is -1 after a bad interval, because a short break may have gone unseen.
    switch (phase_) {
    case Phase::Idle: return;
    case Phase::Lost:
        // If every lost line is good again while the load never left it, the record is dropped:
        // the phase becomes Idle and onClosed is not called.
        if (active == rec_.fromLine) {
            if (goodMask(s.lineStates, lostMask_) == lostMask_) {
                // The source is back and the load never left it.
                phase_ = Phase::Idle;
                changed();
            }
            return;
        }
        // A move off the lost source is handled as in Away within the same reply.
        phase_ = Phase::Away;
        [[fallthrough]];
    case Phase::Away:
        // Active code 0 means no source. The break starts at the first reply showing it.
        if (active == 0) {
            if (breakStart_ < 0) {
                breakStart_ = now;
                changed();
            }
        } else if (active == rec_.fromLine) {
            // Back on the starting line without reaching a reserve: the transfer closes with only
            // its break timed.
            rec_.breakMs = breakStart_ < 0 ? noBreak : span(breakStart_, now);
            close(0);
        } else {
            rec_.toLine = active;
            rec_.transferMs = span(startMono_, now);
            rec_.breakMs = breakStart_ < 0 ? noBreak : span(breakStart_, now);
            reserveStart_ = now;
            phase_ = Phase::OnReserve;
            changed();
        }
        return;
    case Phase::OnReserve:
        // reserveMs runs until the load leaves toLine. Through 0 it goes to Returning. A direct
        // jump to any other source closes the transfer with returnBreakMs = noBreak.
        if (active == rec_.toLine)
            return;
        rec_.reserveMs = span(reserveStart_, now);
        if (active == 0) {
            returnStart_ = now;
            phase_ = Phase::Returning;
            changed();
        } else {
            rec_.returnBreakMs = noBreak;
            close(0);
        }
        return;
    // The return break runs from the first reply without a source to the first reply with any
    // source.
    case Phase::Returning:
        if (active != 0) {
            rec_.returnBreakMs = span(returnStart_, now);
            close(0);
        }
        return;
    }
}

// The phase is already Idle when onClosed and onStateChanged run, so state() called from either
// returns an empty object.
void TTransferDetector::close(int flags) {
    rec_.flags |= flags;
    phase_ = Phase::Idle;
    if (onClosed)
        onClosed(rec_);
    changed();
}

void TTransferDetector::changed() const {
    if (onStateChanged)
        onStateChanged();
}

// A copy flagged NoReturn, for showing or saving an open transfer; the detector's own record is
// unchanged.
std::optional<TTransferRecord> TTransferDetector::openRecord() const {
    if (phase_ == Phase::Idle)
        return std::nullopt;
    TTransferRecord r = rec_;
    r.flags |= TransferNoReturn;
    return r;
}

// Empty when idle, and restore treats an empty object as nothing to do. JSON holds the numbers as
// doubles, which restore accepts up to 2^52 as exact.
QJsonObject TTransferDetector::state() const {
    if (phase_ == Phase::Idle)
        return {};
    return QJsonObject{
        {QStringLiteral("kind"), kStateKind},
        {QStringLiteral("version"), kStateVersion},
        {QStringLiteral("startMsecs"), double(rec_.start.toMSecsSinceEpoch())},
        {QStringLiteral("program"), rec_.program},
        {QStringLiteral("fromLine"), rec_.fromLine},
        {QStringLiteral("toLine"), rec_.toLine},
        {QStringLiteral("transferMs"), double(rec_.transferMs)},
        {QStringLiteral("breakMs"), double(rec_.breakMs)},
        {QStringLiteral("generatorMs"), double(rec_.generatorMs)},
        {QStringLiteral("reserveMs"), double(rec_.reserveMs)},
        {QStringLiteral("returnBreakMs"), double(rec_.returnBreakMs)},
        {QStringLiteral("resolutionMs"), double(rec_.resolutionMs)},
        {QStringLiteral("flags"), rec_.flags},
    };
}

// Returns an empty string on success or for an empty state, and a Polish message otherwise. A
// valid record is never resumed: it goes straight to onClosed flagged ClosedByRestart and
// NoReturn, and phase_ is left as it was.
QString TTransferDetector::restore(const QJsonObject& state) {
    if (state.isEmpty())
        return {};
    if (state.value(QStringLiteral("kind")).toString() != kStateKind ||
        state.value(QStringLiteral("version")) != QJsonValue(kStateVersion))
        return QStringLiteral("zapisany stan przełączenia ma nieznany format");
    QString bad;
    // A whole number in [lo, hi], or the first bad field's name in `bad`.
    auto number = [&](const char* key, qint64 lo, qint64 hi) -> qint64 {
        const QJsonValue v = state.value(QLatin1String(key));
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || !(d >= double(lo) && d <= double(hi)) || d != std::floor(d)) {
            if (bad.isEmpty())
                bad = QLatin1String(key);
            return lo;
        }
        return qint64(d);
    };
    // 10 × 366 × 24 × 3600 × 1000 = 316,224,000,000 ms.
    constexpr qint64 kLongest = qint64(10) * 366 * 24 * 3600 * 1000; // ten years
    TTransferRecord r;
    const qint64 startMsecs = number("startMsecs", 0, qint64(1) << 52);
    r.program = int(number("program", 0, 15));
    // The lower bound is 1 because status starts a transfer only from a nonzero active line.
    r.fromLine = int(number("fromLine", 1, 15));
    r.toLine = int(number("toLine", 0, 15));
    r.transferMs = number("transferMs", -1, kLongest);
    r.breakMs = number("breakMs", -1, kLongest);
    r.generatorMs = number("generatorMs", -1, kLongest);
    r.reserveMs = number("reserveMs", -1, kLongest);
    r.returnBreakMs = number("returnBreakMs", -1, kLongest);
    r.resolutionMs = number("resolutionMs", 0, kLongest);
    r.flags = int(number("flags", 0, 63));
    if (!bad.isEmpty())
        return QStringLiteral("zapisany stan przełączenia ma złą wartość pola „%1”").arg(bad);
    r.start = QDateTime::fromMSecsSinceEpoch(startMsecs);
    r.flags |= TransferClosedByRestart | TransferNoReturn;
    // A toLine of 0 means the load never reached a reserve, so there is no return to wait for.
    if (r.toLine != 0) {
        awaitFrom_ = r.fromLine;
        awaitTo_ = r.toLine;
    }
    if (onClosed)
        onClosed(r);
    return {};
}

} // namespace qta
