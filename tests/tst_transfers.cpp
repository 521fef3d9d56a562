// The transfer detector: status sequences with their receive times into the
// records it closes, and the figure text of the views.
#include "alarms/alarmengine.h"
#include "core/transferwatch.h"
#include "transfers/transferdetector.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>
#include <utility>

using namespace qta;

namespace {

// Fixed wall-clock origin for the tests. Each sample's wall time is kBase plus its monoMs, so
// describe() can print a record's start as a plain millisecond offset.
const QDateTime kBase(QDate(2026, 3, 2), QTime(8, 0));

// A record as one comparable line; start as milliseconds after kBase.
QString describe(const TTransferRecord& r) {
    // Every measured field goes on one line in a fixed order, so a failed QCOMPARE of two strings
    // shows which field differs. The expected rows use -1 for a figure the detector could not
    // prove.
    return QStringLiteral("@%1 P%2 %3->%4 tr=%5 br=%6 gen=%7 res=%8 rbr=%9 ±%10 f=%11")
        .arg(kBase.msecsTo(r.start))
        .arg(r.program)
        .arg(r.fromLine)
        .arg(r.toLine)
        .arg(r.transferMs)
        .arg(r.breakMs)
        .arg(r.generatorMs)
        .arg(r.reserveMs)
        .arg(r.returnBreakMs)
        .arg(r.resolutionMs)
        .arg(r.flags);
}

// Runs a script and collects the closed records. Tokens, ';' between:
//   "T A SSS"  a reply at T ms, active line A, states of lines 1..3; the
//              previous reply is repeated every 500 ms up to T, as the
//              controller answers;
//   "!T A SSS" the same after silence (no repeats);
//   "P n"      the program of the following replies (3 at first);
//   "L"        the link is lost;
//   "R"        restart: a new detector restores the old one's state().
struct Run {
    // One described record per onClosed call, kept in the order the detector closed them, across
    // every detector of the run.
    QStringList closed;
    // Read only after the last token. It stays empty when openRecord() returns nothing.
    QString open;
    // Counts onStateChanged calls from every detector of the run, including those created by "R".
    int stateChanges = 0;
};

// Parses the script token by token and feeds one detector until an "R" token replaces it. It
// returns what was closed and what is still open.
Run run(const QString& script) {
    Run out;
    // Held by pointer so that an "R" token can destroy this detector and put a fresh one in its
    // place.
    auto detector = std::make_unique<TTransferDetector>();
    // Attaches both callbacks to a detector. It is applied again to each detector that an "R"
    // token creates, because a new detector starts with no callbacks.
    auto hook = [&](TTransferDetector& d) {
        d.onClosed = [&](const TTransferRecord& r) { out.closed << describe(r); };
        d.onStateChanged = [&] { ++out.stateChanges; };
    };
    hook(*detector);
    // The last reply sent. The repeats that fill the gap before the next reply are copies of it.
    TTransferSample last;
    // False before the first reply and again after a restart, so the next reply after either gets
    // no repeats.
    bool haveLast = false;
    int program = 3;
    // SkipEmptyParts lets a trailing ';' or a doubled one add no token.
    for (const QString& raw : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString token = raw.trimmed();
        if (token.startsWith(QLatin1Char('P'))) {
            // Both "P2" and "P 2" are accepted, because the rest of the token is trimmed before
            // toInt().
            program = token.mid(1).trimmed().toInt();
            continue;
        }
        if (token == QLatin1String("L")) {
            detector->linkLost();
            continue;
        }
        if (token == QLatin1String("R")) {
            // Through text, as the state is stored.
            const QByteArray stored = QJsonDocument(detector->state()).toJson();
            detector = std::make_unique<TTransferDetector>();
            // The callbacks must be attached before restore(). restore() can close the saved
            // record through onClosed, as stateFollowsTheOpenRecord shows, and that record would
            // otherwise go uncounted.
            hook(*detector);
            // A non-empty reason only produces a warning. The script goes on with whatever the new
            // detector holds.
            const QString why = detector->restore(QJsonDocument::fromJson(stored).object());
            if (!why.isEmpty())
                qWarning() << why;
            // After a restart the next reply is sent alone, as after silence, with no repeats of a
            // reply the new detector never saw.
            haveLast = false;
            continue;
        }
        const bool silent = token.startsWith(QLatin1Char('!'));
        if (silent)
            token.remove(0, 1);
        const QStringList f = token.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The reply must have exactly three fields: a time, an active line and three one-digit
        // line states. This is checked only where Q_ASSERT is active.
        Q_ASSERT(f.size() == 3 && f[2].size() == 3);
        TTransferSample s;
        s.monoMs = f[0].toLongLong();
        s.wall = kBase.addMSecs(s.monoMs);
        s.program = program;
        s.activeLine = f[1].toInt();
        for (int i = 0; i < 3; ++i)
            s.lineStates[std::size_t(i)] = f[2][i].digitValue();
        if (haveLast && !silent) {
            TTransferSample repeat = last;
            // Repeats are sent every 500 ms, strictly before the new reply's time. For a last
            // reply at 1000 and a next one at 3000, repeats go out at 1500, 2000 and 2500, then
            // the reply at 3000. A gap of 500 ms or less adds none.
            for (qint64 t = last.monoMs + 500; t < s.monoMs; t += 500) {
                repeat.monoMs = t;
                // The wall time moves with the monotonic time, so the two clocks of a repeat
                // agree.
                repeat.wall = kBase.addMSecs(t);
                detector->status(repeat);
            }
        }
        detector->status(s);
        last = s;
        haveLast = true;
    }
    // A record still open after the last reply is described here, so the test compares it instead
    // of missing it.
    if (const auto r = detector->openRecord())
        out.open = describe(*r);
    return out;
}

} // namespace

// Each slot drives TTransferDetector, transferFigureText or TTransferWatch directly, without the
// program's windows.
class TestTransfers : public QObject {
    Q_OBJECT
private slots:
    void sequences_data();
    void sequences();
    void stateFollowsTheOpenRecord();
    void throwingJournal();
    void corruptState_data();
    void corruptState();
    void figureText_data();
    void figureText();
    void watchStateAcrossRuns();
};

// Each row holds a script, the closed records in order and the record left open. The ±500 comes
// from the 500 ms repeat step. Rows sent after silence with 2000 ms gaps show ±2000 instead.
void TestTransfers::sequences_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("closed");
    QTest::addColumn<QString>("open");
    QTest::newRow("N1 lost, break, N2, back with a break")
        << "0 1 333; 1000 1 233; 3000 1 033; 3500 0 033; 4000 2 033; 15000 2 133;"
           "20000 2 333; 20500 0 333; 21000 1 333; 25000 1 333"
        << QStringList{"@1000 P3 1->2 tr=3000 br=500 gen=-1 res=16500 rbr=500 ±500 f=0"}
        << QString();
    QTest::newRow("direct changes, no break")
        << "0 1 333; 1000 1 233; 3000 2 033; 10000 2 333; 12000 1 333; 13000 1 333"
        << QStringList{"@1000 P3 1->2 tr=2000 br=0 gen=-1 res=9000 rbr=0 ±500 f=0"} << QString();
    QTest::newRow("N1G: the generator qualified, then the load on it")
        << "P2; 0 1 300; 1000 1 200; 2000 1 000; 3000 1 001; 6000 1 003; 6500 0 003;"
           "7000 3 003; 30000 3 303; 40000 0 303; 40500 1 303; 41000 1 303"
        << QStringList{"@1000 P2 1->3 tr=6000 br=500 gen=5000 res=33000 rbr=500 ±500 f=0"}
        << QString();
    QTest::newRow("generator already good at the loss")
        << "P4; 0 1 303; 1000 1 203; 3000 3 003; 10000 3 303; 11000 1 303; 11500 1 303"
        << QStringList{"@1000 P4 1->3 tr=2000 br=0 gen=-1 res=8000 rbr=0 ±500 f=4"} << QString();
    // Only the active line changes while every line stays in state 3. The start is the move at
    // 1000, tr=0, and res=10500-1000=9500.
    QTest::newRow("by hand, nothing lost")
        << "0 1 333; 1000 2 333; 10000 2 333; 10500 1 333; 11000 1 333"
        << QStringList{"@1000 P3 1->2 tr=0 br=0 gen=-1 res=9500 rbr=0 ±500 f=0"} << QString();
    QTest::newRow("two records one after the other")
        << "0 1 333; 1000 2 333; 2000 1 333; 3000 1 233; 3500 2 033; 9000 1 333; 9500 1 333"
        << QStringList{"@1000 P3 1->2 tr=0 br=0 gen=-1 res=1000 rbr=0 ±500 f=0",
                       "@3000 P3 1->2 tr=500 br=0 gen=-1 res=5500 rbr=0 ±500 f=0"}
        << QString();
    QTest::newRow("off its source and back to it without a reserve")
        << "0 1 333; 1000 1 233; 1500 0 233; 3000 1 333; 3500 1 333"
        << QStringList{"@1000 P3 1->0 tr=-1 br=1500 gen=-1 res=-1 rbr=-1 ±500 f=0"} << QString();
    // The active line is 1 in every reply, so no line-state change here opens a record.
    QTest::newRow("flicker: the load never left, no record")
        << "0 1 333; 1000 1 233; 1500 1 333; 2000 1 233; 2500 1 033; 3000 1 133; 5000 1 333"
        << QStringList() << QString();
    QTest::newRow("the reserve flickers while the load is on it")
        << "0 1 333; 1000 1 033; 1500 2 033; 2000 2 023; 2500 2 033; 4000 1 333; 4500 1 333"
        << QStringList{"@1000 P3 1->2 tr=500 br=0 gen=-1 res=2500 rbr=0 ±500 f=0"} << QString();
    QTest::newRow("onto a source from none: no record")
        << "0 0 033; 1000 1 333; 2000 1 333" << QStringList() << QString();
    QTest::newRow("link lost on the way: what spans it unknown")
        << "0 1 333; 1000 1 233; 2000 0 033; L; !20000 2 033; 30000 2 333; 31000 1 333; "
           "31500 1 333"
        << QStringList{"@1000 P3 1->2 tr=-1 br=-1 gen=-1 res=-1 rbr=0 ±500 f=1"} << QString();
    // The transfer time was measured before the loss and is kept. The time on the reserve spans
    // the loss and is -1.
    QTest::newRow("link lost on the reserve: the transfer kept")
        << "0 1 333; 1000 1 033; 1500 2 033; 5000 2 033; L; !9000 2 333; 15000 2 333;"
           "15500 1 333; 16000 1 333"
        << QStringList{"@1000 P3 1->2 tr=500 br=0 gen=-1 res=-1 rbr=0 ±500 f=1"} << QString();
    // The first reply after the loss already shows the move, so the record starts at 8000 and
    // every figure is -1.
    QTest::newRow("link lost, then the first reply shows the change")
        << "0 1 333; 1000 1 333; L; !8000 2 033; 9000 2 333; 9500 1 333; 10000 1 333"
        << QStringList{"@8000 P3 1->2 tr=-1 br=-1 gen=-1 res=-1 rbr=0 ±500 f=1"} << QString();
    // The silent reply at 7000 leaves 2000 to 7000 without repeats, so res is -1. The return is
    // still proven: rbr=10500-10000=500.
    QTest::newRow("replies missing on the reserve")
        << "0 1 333; 1000 1 233; 2000 2 033; !7000 2 033; 10000 0 333; 10500 1 333; 11000 1 333"
        << QStringList{"@1000 P3 1->2 tr=1000 br=0 gen=-1 res=-1 rbr=500 ±500 f=2"} << QString();
    // The 3000 ms without replies covers the move, so neither the transfer time nor the absence of
    // a break can be proven.
    QTest::newRow("replies missing across the direct change: no break unproven")
        << "0 1 333; 1000 1 233; !4000 2 033; 6000 1 333; 6500 1 333"
        << QStringList{"@1000 P3 1->2 tr=-1 br=-1 gen=-1 res=-1 rbr=0 ±500 f=2"} << QString();
    // Every gap is 2000 ms and the figures still count. The resolution is the gap, ±2000, and
    // tr=4000-2000=2000.
    QTest::newRow("gaps of exactly the limit prove the figures")
        << "0 1 333; !2000 1 233; !4000 2 033; !6000 1 333; !8000 1 333"
        << QStringList{"@2000 P3 1->2 tr=2000 br=0 gen=-1 res=2000 rbr=0 ±2000 f=0"} << QString();
    // A program change while the load is on the reserve closes the first record. A new record for
    // 2->1 under program 1 is left open.
    QTest::newRow("program changed on the reserve")
        << "0 1 333; 1000 1 233; 1500 2 033; 5000 2 033; P1; 5500 2 033; 6000 1 333; 7000 1 333"
        << QStringList{"@1000 P3 1->2 tr=500 br=0 gen=-1 res=-1 rbr=-1 ±500 f=24"}
        << QString("@6000 P1 2->1 tr=0 br=0 gen=-1 res=-1 rbr=-1 ±500 f=8");
    // The load moves at the same time as the program changes, and no record is made.
    QTest::newRow("a new program moves the load: no record")
        << "0 1 333; 1000 1 333; P1; 1500 2 333; 3000 2 333" << QStringList() << QString();
    QTest::newRow("still on the reserve: open, nothing closed")
        << "0 1 333; 1000 1 233; 1500 2 033; 3000 2 033" << QStringList()
        << QString("@1000 P3 1->2 tr=500 br=0 gen=-1 res=-1 rbr=-1 ±500 f=8");
    QTest::newRow("restart on the reserve, the return after it is no new record")
        << "0 1 333; 1000 1 233; 1500 2 033; 3000 2 033; R; 3500 2 033; 10000 1 333;"
           "11000 1 333"
        << QStringList{"@1000 P3 1->2 tr=500 br=0 gen=-1 res=-1 rbr=-1 ±500 f=40"} << QString();
    // The saved record has toLine 0 because the load never moved. restore() closes it as it
    // stands.
    QTest::newRow("restart before the load moved")
        << "P2; 0 1 300; 1000 1 200; 2000 1 201; R; 3000 1 003"
        << QStringList{"@1000 P2 1->0 tr=-1 br=-1 gen=-1 res=-1 rbr=-1 ±500 f=40"} << QString();
    // The first return, at 6000, follows no outage seen by this detector and makes no record. The
    // outage at 7000 gives tr=7500-7000=500 and res=9000-7500=1500.
    QTest::newRow("started on the reserve: its return is no record, the next outage is")
        << "0 2 033; 5000 2 333; 6000 1 333; 7000 1 233; 7500 2 033; 9000 1 333; 9500 1 333"
        << QStringList{"@7000 P3 1->2 tr=500 br=0 gen=-1 res=1500 rbr=0 ±500 f=0"} << QString();
    // An idle detector has nothing to store, so the restart closes nothing.
    QTest::newRow("restart while idle: nothing")
        << "0 1 333; 1000 1 333; R; 2000 1 333" << QStringList() << QString();
}

// Runs one row's script and compares both the closed list and the open record with the row.
void TestTransfers::sequences() {
    QFETCH(QString, script);
    QFETCH(QStringList, closed);
    QFETCH(QString, open);
    const Run r = run(script);
    QCOMPARE(r.closed, closed);
    QCOMPARE(r.open, open);
}

// state() is stored on every onStateChanged: it must then hold the record
// as openRecord() shows it, and be empty once the record closed.
void TestTransfers::stateFollowsTheOpenRecord() {
    TTransferDetector d;
    QList<QJsonObject> states;
    // The state is taken inside each onStateChanged call, as a stored file would be written at
    // that moment.
    d.onStateChanged = [&] { states << d.state(); };
    auto reply = [&](qint64 t, int active, std::array<int, 3> lines) {
        d.status({t, kBase.addMSecs(t), 3, active, lines});
    };
    reply(0, 1, {3, 3, 3});
    // Twenty more steady replies at 500 ms steps up to 10000 ms.
    for (int i = 1; i <= 20; ++i)
        reply(i * 500, 1, {3, 3, 3});
    QVERIFY(states.isEmpty()); // steady replies store nothing
    reply(10500, 1, {2, 3, 3});
    reply(11000, 2, {0, 3, 3});
    QVERIFY(!states.isEmpty());
    // A second detector restores the last stored state and stands for the next run of the program.
    TTransferDetector other;
    TTransferRecord restored;
    other.onClosed = [&](const TTransferRecord& r) { restored = r; };
    QCOMPARE(other.restore(states.last()), QString());
    // What the first detector shows right now, plus the restart flag that restore() adds when it
    // closes the record.
    TTransferRecord expected = *d.openRecord();
    expected.flags |= TransferClosedByRestart;
    QCOMPARE(describe(restored), describe(expected));
    // The start survives the round trip through JSON to the millisecond.
    QCOMPARE(restored.start, kBase.addMSecs(10500));
    // The load returns and the record closes in d. The last stored state must then be an empty
    // object.
    reply(11500, 1, {3, 3, 3});
    QVERIFY(!d.openRecord());
    QCOMPARE(states.last(), QJsonObject());
}

// A journal that fails while taking a record: the next transfer is
// measured from the replies as they came, not from a stale previous one.
void TestTransfers::throwingJournal() {
    TTransferDetector d;
    QStringList closed;
    bool fail = true;
    // std::exchange clears fail on the first call, so only the first record throws and later ones
    // are kept.
    d.onClosed = [&](const TTransferRecord& r) {
        if (std::exchange(fail, false))
            throw std::runtime_error("journal");
        closed << describe(r);
    };
    auto reply = [&](qint64 t, int active, std::array<int, 3> lines) {
        d.status({t, kBase.addMSecs(t), 3, active, lines});
    };
    reply(0, 1, {3, 3, 3});
    reply(500, 2, {3, 3, 3});
    // The move at 500 with every line in state 3 is closed by the return at 1000. The exception
    // from onClosed comes out of status().
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, reply(1000, 1, {3, 3, 3}));
    // Even though onClosed threw, no record is left open.
    QVERIFY(!d.openRecord());
    reply(1500, 1, {3, 3, 3}); // no change against the reply that threw
    QVERIFY(!d.openRecord());
    // The next record starts at 2000 and moves at 2500, giving tr=500. It returns at 3000, giving
    // res=500.
    reply(2000, 1, {0, 3, 3});
    reply(2500, 2, {0, 3, 3});
    reply(3000, 1, {3, 3, 3});
    QCOMPARE(closed, QStringList{"@2000 P3 1->2 tr=500 br=0 gen=-1 res=500 rbr=0 ±500 f=0"});
}

void TestTransfers::corruptState_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");
    // A valid stored record with transferMs 500. Each row after it changes one field and expects
    // restore() to refuse with the exact text.
    const QByteArray good = R"({"kind":"qta504-transfer","version":1,"startMsecs":1772434800000,)"
                            R"("program":3,"fromLine":1,"toLine":2,"transferMs":500,"breakMs":0,)"
                            R"("generatorMs":-1,"reserveMs":-1,"returnBreakMs":-1,)"
                            R"("resolutionMs":500,"flags":0})";
    QTest::newRow("good") << good << QString();
    QTest::newRow("foreign object")
        << QByteArray(R"({"alarm":"x"})") << "zapisany stan przełączenia ma nieznany format";
    QTest::newRow("newer version") << QByteArray(good).replace(R"("version":1)", R"("version":2)")
                                   << "zapisany stan przełączenia ma nieznany format";
    QTest::newRow("text for a number")
        << QByteArray(good).replace(R"("transferMs":500)", R"("transferMs":"500")")
        << "zapisany stan przełączenia ma złą wartość pola „transferMs”";
    QTest::newRow("fraction") << QByteArray(good).replace(R"("breakMs":0)", R"("breakMs":0.5)")
                              << "zapisany stan przełączenia ma złą wartość pola „breakMs”";
    QTest::newRow("out of range") << QByteArray(good).replace(R"("fromLine":1)", R"("fromLine":99)")
                                  << "zapisany stan przełączenia ma złą wartość pola „fromLine”";
    // A missing field is reported by its name as a bad value, the same as a wrong one.
    QTest::newRow("missing field") << QByteArray(good).replace(R"("flags":0)", R"("x":0)")
                                   << "zapisany stan przełączenia ma złą wartość pola „flags”";
    // 1e300 parses as a double far beyond any integer range, and the field is named as bad.
    QTest::newRow("huge") << QByteArray(good).replace(R"("reserveMs":-1)", R"("reserveMs":1e300)")
                          << "zapisany stan przełączenia ma złą wartość pola „reserveMs”";
}

void TestTransfers::corruptState() {
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    TTransferDetector d;
    int closed = 0;
    // Only a state that is accepted reaches onClosed. It must come back closed with
    // ClosedByRestart and NoReturn.
    d.onClosed = [&](const TTransferRecord& r) {
        ++closed;
        QCOMPARE(r.flags, TransferClosedByRestart | TransferNoReturn);
        QCOMPARE(r.transferMs, 500);
    };
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    // Checks that the JSON parsed, so any refusal below comes from restore() and not from
    // fromJson().
    QVERIFY(!o.isEmpty());
    QCOMPARE(d.restore(o), reason);
    // An accepted state closes exactly one record and a refused one closes none. Either way
    // nothing is left open.
    QCOMPARE(closed, reason.isEmpty() ? 1 : 0);
    QVERIFY(!d.openRecord());
}

// The rows show a decimal comma and one decimal place. 1249 is shown as 1,2. A resolution of 410
// is rounded up to 0,5. A resolution of 0 drops the ± part, and -1 gives an empty text. 59950
// rounds to 60,0 and is shown as 1 min 00,0. 3725000 ms is 1 h 02 min 05,0 s.
void TestTransfers::figureText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("resolution");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << qint64(6500) << qint64(500) << "6,5 s ± 0,5 s";
    QTest::newRow("unknown") << qint64(-1) << qint64(500) << "";
    QTest::newRow("zero") << qint64(0) << qint64(500) << "0,0 s ± 0,5 s";
    QTest::newRow("rounded; resolution rounded up")
        << qint64(1249) << qint64(410) << "1,2 s ± 0,5 s";
    QTest::newRow("no resolution") << qint64(2000) << qint64(0) << "2,0 s";
    QTest::newRow("just under a minute") << qint64(59949) << qint64(500) << "59,9 s ± 0,5 s";
    QTest::newRow("rounds to a minute") << qint64(59950) << qint64(500) << "1 min 00,0 s ± 0,5 s";
    QTest::newRow("hours") << qint64(3725000) << qint64(2000) << "1 h 02 min 05,0 s ± 2,0 s";
}

// Compares transferFigureText() with the row's text character for character.
void TestTransfers::figureText() {
    QFETCH(qint64, ms);
    QFETCH(qint64, resolution);
    QFETCH(QString, text);
    QCOMPARE(transferFigureText(ms, resolution), text);
}

// The state file between runs: an open record closed into the journal by
// the next run and the file gone; an unusable file named and dropped; a run
// whose journal cannot be opened leaves the file for one that can.
void TestTransfers::watchStateAcrossRuns() {
    QTemporaryDir dir;
    const QString journal = dir.filePath(QStringLiteral("przelaczenia.dbf"));
    const QString state = dir.filePath(QStringLiteral("przelaczenie.json"));
    const auto writeState = [&](const QByteArray& bytes) {
        QFile f(state);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    TTransferDetector d;
    d.status({0, kBase, 1, 1, {3, 3, 3}});
    d.status({500, kBase.addMSecs(500), 1, 1, {2, 3, 3}});
    d.status({1000, kBase.addMSecs(1000), 1, 2, {0, 3, 3}});
    const QByteArray open = QJsonDocument(d.state()).toJson();

    // One alarm engine is shared by the three watches below.
    TAlarmEngine alarms;
    {
        // A folder in the journal's place: nothing closed, the file kept.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("przelaczenia.dbf")));
        writeState(open);
        TTransferWatch w(alarms);
        // open() must return a reason. The status that follows must not close the saved record
        // anywhere.
        QVERIFY(!w.open(journal, state).isEmpty());
        w.status(1, 1, {3, 3, 3});
        QVERIFY(QFile::exists(state));
        // The folder is removed so the next block's open() can create the journal file.
        QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("przelaczenia.dbf")));
    }
    {
        TTransferWatch w(alarms);
        // This run closes the saved record into the journal and deletes the state file. The
        // journal holds that one record.
        QCOMPARE(w.open(journal, state), QString());
        QVERIFY(!QFile::exists(state));
        const auto rows = w.journal()->readAll();
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.front().transferMs, 500);
        QCOMPARE(rows.front().flags, TransferClosedByRestart | TransferNoReturn);
        w.close();
    }
    {
        // Truncated JSON that cannot be parsed at all.
        writeState("{\"kind\": 7");
        TTransferWatch w(alarms);
        // The reason names the skipped state and the file is removed. The journal keeps the one
        // row from the previous block.
        QVERIFY(w.open(journal, state).contains(QStringLiteral("Pominięto stan przełączenia")));
        QVERIFY(!QFile::exists(state));
        QCOMPARE(w.journal()->rowCount(), 1);
    }
}

QTEST_GUILESS_MAIN(TestTransfers)
#include "tst_transfers.moc"
