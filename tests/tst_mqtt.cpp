// What the collector publishes over MQTT, without a broker: topic names, the
// JSON of each message (the discovery templates checked against the state
// they read), the [mqtt] settings with the password file's permissions, and
// the replay position file and how it is checked against the tables, and the
// transfer records with the journal's summary.
#include "alarms/alarmjournal.h"
#include "core/controller.h"
#include "mqtt/mqttpayload.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/mqttsettings.h"
#include "mqtt/transferpayload.h"
#include "tables/table.h"
#include "transfers/transferjournal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace qta;
using namespace qta::mqtt;

namespace {

// Parses a payload into an object. Invalid JSON or a non-object is warned about and yields an
// empty object, so the caller's later comparisons fail on the missing keys.
QJsonObject parse(const QByteArray& json) {
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(json, &e);
    if (e.error != QJsonParseError::NoError || !d.isObject())
        qWarning() << "not a JSON object:" << json;
    return d.object();
}

// What Home Assistant reads with a value_template of the simple form
// "{{ value_json.a.b[1].c[2] }}": the path walked through the document.
QJsonValue evaluate(const QString& templ, const QJsonObject& doc) {
    // Accepts only this exact form, with one space inside each brace pair. Any other template
    // yields Undefined, which no check expects.
    static const QRegularExpression whole(QStringLiteral(R"(^\{\{ value_json\.(\S+) \}\}$)"));
    const auto m = whole.match(templ);
    if (!m.hasMatch())
        return QJsonValue::Undefined;
    QJsonValue v = doc;
    // A step is a lowercase name, underscores allowed, followed by any number of [n] indexes. The
    // match is not anchored, so the length check below makes the whole step match. For example,
    // "lines[2]" gives the name lines and the indexes "[2]".
    static const QRegularExpression part(QStringLiteral(R"(([a-z_]+)((?:\[\d+\])*))"));
    for (const QString& step : m.captured(1).split(u'.')) {
        const auto p = part.match(step);
        if (!p.hasMatch() || p.capturedLength() != step.size())
            return QJsonValue::Undefined;
        // A missing key or an index out of range yields Undefined, and later steps through it find
        // nothing. A wrong template therefore ends Undefined, never at some other value. For "{{
        // value_json.lines[2].voltages[1] }}" the walk goes to doc["lines"], then element 2, then
        // its "voltages", then element 1.
        v = v.toObject().value(p.captured(1));
        static const QRegularExpression index(QStringLiteral(R"(\[(\d+)\])"));
        for (auto it = index.globalMatch(p.captured(2)); it.hasNext();)
            v = v.toArray().at(it.next().captured(1).toInt());
    }
    return v;
}

// Writes the text, closes the file and only then sets its permissions. A failure in any step is
// recorded by QVERIFY, which returns from this helper only.
void writeFile(const QString& path, const QByteArray& text, QFile::Permissions perms) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    QVERIFY(f.setPermissions(perms));
}

} // namespace

// Checks the MQTT side as plain functions and files: topics, payloads, ids, settings and replay
// positions. Only replayPositionCheckedAgainstTheTables builds a publisher, aimed at a port nobody
// listens on.
class TestMqtt : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each slash, wildcard + or #, and space becomes one underscore, while Polish letters stay. An
    // empty name becomes a single underscore, so no level is empty and none splits the topic.
    void topics_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("level");
        QTest::newRow("plain") << "N1-szpital"
                               << "N1-szpital";
        QTest::newRow("Polish letters kept") << "Zasilanie-główne"
                                             << "Zasilanie-główne";
        QTest::newRow("slash") << "hala/2"
                               << "hala_2";
        QTest::newRow("wildcards") << "a+b#"
                                   << "a_b_";
        QTest::newRow("space") << "hala 2"
                               << "hala_2";
        QTest::newRow("empty") << ""
                               << "_";
    }
    void topics() {
        QFETCH(QString, name);
        QFETCH(QString, level);
        // topic() joins the prefix, the cleaned level and the subtopic with slashes, e.g.
        // qta504/hala_2/state.
        QCOMPARE(topicLevel(name), level);
        QCOMPARE(topic(QStringLiteral("qta504"), name, "state"),
                 QStringLiteral("qta504/") + level + QStringLiteral("/state"));
    }

    void isoTimeHasOffset() {
        const QDateTime t(QDate(2026, 12, 11), QTime(4, 5, 6, 123), Qt::UTC);
        // Milliseconds always have three digits. The offset is written as +HH:MM, +00:00 for UTC,
        // never as Z.
        QCOMPARE(isoTime(t), QStringLiteral("2026-12-11T04:05:06.123+00:00"));
        // The same moment at a one-hour offset reads 05:05 with +01:00.
        QCOMPARE(isoTime(t.toOffsetFromUtc(3600)), QStringLiteral("2026-12-11T05:05:06.123+01:00"));
        // Whatever zone the machine runs in, local time also ends with a numeric offset.
        QVERIFY(QRegularExpression(QStringLiteral(R"([+-]\d\d:\d\d$)"))
                    .match(isoTime(QDateTime::currentDateTime()))
                    .hasMatch());
    }

    void state() {
        const TSource source{QStringLiteral("szr_qta504_A"), QStringLiteral("QTA1v2")};
        TStateSnapshot s;
        s.program = 1;
        s.activeLine = 2;
        // Nine voltages, three per line in order. So lines[2].voltages[1] is element 2 × 3 + 1 =
        // 7, which is 241.
        s.voltages = {231, 232, 233, 0, 0, 0, 240, 241, 242};
        // Per-line state codes: 3 reads "Linia Dobra" and 0 reads "Linia zła".
        s.lineStates = {3, 0, 1};
        // 0x81 has two bits set, 0 and 7, so two fault texts come back.
        s.faults = 0x81;
        s.link = true;
        s.time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        const QJsonObject o = parse(stateJson(source, s));
        QCOMPARE(o["controller_id"].toString(), source.controllerId);
        QCOMPARE(o["identifier"].toString(), source.identifier);
        QCOMPARE(o["link"].toString(), QStringLiteral("connected"));
        QCOMPARE(o["time"].toString(), QStringLiteral("2026-01-02T03:04:05.000+00:00"));
        QCOMPARE(o["program"].toObject()["code"].toInt(), 1);
        QCOMPARE(o["program"].toObject()["text"].toString(), QStringLiteral("N1 + N2 + N3"));
        QCOMPARE(o["active_line"].toObject()["text"].toString(),
                 QStringLiteral("Aktywna linia N2"));
        const QJsonArray lines = o["lines"].toArray();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[2].toObject()["voltages"].toArray()[1].toInt(), 241);
        QCOMPARE(lines[0].toObject()["state_text"].toString(), QStringLiteral("Linia Dobra"));
        QCOMPARE(lines[1].toObject()["state_text"].toString(), QStringLiteral("Linia zła"));
        QCOMPARE(o["faults"].toObject()["bits"].toInt(), 0x81);
        QCOMPARE(o["faults"].toObject()["texts"].toArray().toVariantList(),
                 (QVariantList{QStringLiteral("Brak napięcia na linii wyjściowej"),
                               QStringLiteral("Zadziałanie wyłącznika bezpieczeństwa")}));
        // With the link lost and no faults, the text list is still present, just empty.
        s.link = false;
        s.faults = 0;
        const QJsonObject lost = parse(stateJson(source, s));
        QCOMPARE(lost["link"].toString(), QStringLiteral("lost"));
        QVERIFY(lost["faults"].toObject()["texts"].toArray().isEmpty());
    }

    void eventAndAlarmRows() {
        TEventSnapshot e;
        e.row = 7;
        e.indeks = 499;
        // The trailing space of the date is gone in the JSON.
        e.date = QStringLiteral("2026-03-07 ");
        e.time = QStringLiteral("09:05");
        e.text = QStringLiteral("Załączenie linii N2");
        // One state per line. The empty third one still fills a place in the lines array.
        e.lineStates = {QStringLiteral("Linia Dobra"), QStringLiteral("Linia zła"), QString()};
        e.active = QStringLiteral("Aktywna linia N2");
        const TSource source{QStringLiteral("szr_qta504_A"), QStringLiteral("QTA1v2")};
        const QJsonObject ev = parse(eventJson(source, e));
        QCOMPARE(ev["controller_id"].toString(), source.controllerId);
        QCOMPARE(ev["identifier"].toString(), source.identifier);
        QCOMPARE(ev["indeks"].toInt(), 499);
        QCOMPARE(ev["row"].toInt(), 7);
        QCOMPARE(ev["date"].toString(), QStringLiteral("2026-03-07"));
        QCOMPARE(ev["text"].toString(), e.text);
        QCOMPARE(ev["lines"].toArray()[1].toObject()["state"].toString(),
                 QStringLiteral("Linia zła"));
        // No program was set on this event, so the field holds an empty string, not null.
        QCOMPARE(ev["program"].toString(), QString());

        TAlarmJournalRow r{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC),
                           QStringLiteral("Zadziałanie wyłącznika bezpieczeństwa"),
                           QStringLiteral("wysoki"),
                           QStringLiteral("Potwierdzony"),
                           QStringLiteral("dyżurny"),
                           QStringLiteral("sprawdzone")};
        // alarmJson takes the row number as given, here 3.
        const QJsonObject al = parse(alarmJson(source, 3, r));
        QCOMPARE(al["controller_id"].toString(), source.controllerId);
        QCOMPARE(al["row"].toInt(), 3);
        QCOMPARE(al["state"].toString(), QStringLiteral("Potwierdzony"));
        QCOMPARE(al["user"].toString(), QStringLiteral("dyżurny"));
        QCOMPARE(al["time"].toString(), QStringLiteral("2026-01-02T03:04:05.000+00:00"));
        // A null time gives JSON null, not an empty string. An empty source and row 0 are
        // accepted.
        r.czas = {};
        QVERIFY(parse(alarmJson({}, 0, r))["time"].isNull());
    }

    // A record as it comes back from przelaczenia.dbf: the figures the
    // replies do not prove are null, never -1 or 0; the flags are words.
    // The summary of that journal: the last record's times, the last test
    // (classified later, in place), and its sensors' templates reading it.
    void transferRecordAndSummary() {
        QTemporaryDir dir;
        // Both records are placed against the real now, since the summary counts days up to it.
        const QDateTime now = QDateTime::currentDateTime();
        TTransferRecord test;
        test.start = now.addDays(-45).addSecs(-60);
        test.fromLine = 1;
        test.toLine = 5;
        test.transferMs = 6500;
        test.breakMs = 4000;
        test.generatorMs = 3000;
        test.reserveMs = 60000;
        test.returnBreakMs = 500;
        test.resolutionMs = 500;
        TTransferRecord lost;
        // Yesterday at 13:14:15.678. breakMs of -1 and the durations never set must come back as
        // null.
        lost.start = QDateTime(now.date().addDays(-1), QTime(13, 14, 15, 678));
        lost.fromLine = 1;
        lost.toLine = 2;
        lost.transferMs = 7250;
        lost.breakMs = -1;
        lost.resolutionMs = 1200;
        lost.flags = TransferLinkLost | TransferNoReturn;
        TTransferJournal j(dir.filePath(QStringLiteral("przelaczenia.dbf")));
        j.open();
        const TSource source{QStringLiteral("szr_qta504_A"), QStringLiteral("QTA1v2")};
        // An empty journal gives a count of 0, every time and figure null, and no test overdue.
        QCOMPARE(parse(transfersJson(source, summarizeTransfers(j.readAll()), now)),
                 (QJsonObject{{"controller_id", source.controllerId},
                              {"identifier", source.identifier},
                              {"transfers", 0},
                              {"last_start", QJsonValue::Null},
                              {"last_transfer_ms", QJsonValue::Null},
                              {"last_transfer_s", QJsonValue::Null},
                              {"last_break_ms", QJsonValue::Null},
                              {"last_resolution_ms", QJsonValue::Null},
                              {"last_test", QJsonValue::Null},
                              {"days_since_test", QJsonValue::Null},
                              {"test_overdue", false}}));
        j.append(test);
        j.append(lost);
        // Marks row 0, the older record, as a test after it was written: kind, who, when and a
        // note.
        j.classify(0, TransferKind::Test, QStringLiteral("jan (www)"), now,
                   QStringLiteral("próba miesięczna"));
        const auto rows = j.readAll();

        // Row 1 is the lost transfer; transferJson takes its row number as given.
        const QJsonObject r = parse(transferJson(source, 1, rows.at(1)));
        QCOMPARE(r["row"].toInt(), 1);
        QCOMPARE(r["start"].toString(), isoTime(lost.start));
        // The milliseconds survive the round trip through the table.
        QVERIFY2(r["start"].toString().contains(QStringLiteral("T13:14:15.678")),
                 qPrintable(r["start"].toString()));
        QCOMPARE(r["from"].toObject(), (QJsonObject{{"code", 1}, {"text", "N1"}}));
        QCOMPARE(r["to"].toObject(), (QJsonObject{{"code", 2}, {"text", "N2"}}));
        QCOMPARE(r["transfer_ms"].toInt(), 7250);
        // breakMs was -1 and the other three were never set, so all four are null.
        for (const char* none : {"break_ms", "generator_ms", "reserve_ms", "return_break_ms"})
            QVERIFY2(r[QLatin1String(none)].isNull(), none);
        QCOMPARE(r["resolution_ms"].toInt(), 1200);
        QCOMPARE(r["flags"].toArray().size(), 2);
        // The flags array holds the same words that transferFlagsText joins with a comma and a
        // space.
        QCOMPARE(r["flags"].toArray().at(0).toString() + QStringLiteral(", ") +
                     r["flags"].toArray().at(1).toString(),
                 transferFlagsText(lost.flags));
        QCOMPARE(r["kind"].toString(), QStringLiteral("nieokreślony"));
        const QJsonObject t = parse(transferJson(source, 0, rows.at(0)));
        QCOMPARE(t["kind"].toString(), QStringLiteral("próba"));
        // Line code 5 of the test record reads "N1 i S". Its flags, none set, give an empty array.
        QCOMPARE(t["to"].toObject()["text"].toString(), QStringLiteral("N1 i S"));
        QCOMPARE(t["flags"].toArray(), QJsonArray{});
        QCOMPARE(t["return_break_ms"].toInt(), 500);
        // What identifies the row does not change when it is classified.
        QCOMPARE(transferRowKey(rows.at(0)), transferRowKey(test));

        // The summary of both records. The last one, the lost transfer, gives 7250 ms, also shown
        // as 7.25 s, and a null break. The test is 45 whole days old, past the 40 allowed in
        // testOverdue, so it is overdue.
        const QJsonObject s = parse(transfersJson(source, summarizeTransfers(rows), now));
        QCOMPARE(s["transfers"].toInt(), 2);
        QCOMPARE(s["last_transfer_ms"].toInt(), 7250);
        QCOMPARE(s["last_transfer_s"].toDouble(), 7.25);
        QVERIFY(s["last_break_ms"].isNull());
        QCOMPARE(s["last_test"].toString(), isoTime(test.start));
        QCOMPARE(s["days_since_test"].toInt(), 45);
        QCOMPARE(s["test_overdue"].toBool(), true);

        // Two sensors, each reading the transfers topic under the prefix and the controller's
        // topic name.
        const QList<TMessage> sensors = transferDiscovery(
            QStringLiteral("qta504"), QStringLiteral("A"), QStringLiteral("A"), source.identifier);
        QCOMPARE(sensors.size(), 2);
        QMap<QString, QJsonObject> byName;
        for (const TMessage& m : sensors) {
            const QJsonObject c = parse(m.payload);
            QVERIFY2(
                m.topic.startsWith(QStringLiteral("homeassistant/sensor/") +
                                   controllerId(QStringLiteral("qta504"), QStringLiteral("A"))),
                qPrintable(m.topic));
            QCOMPARE(c["state_topic"].toString(), QStringLiteral("qta504/A/transfers"));
            byName[c["name"].toString()] = c;
        }
        const QJsonObject time = byName.value(QStringLiteral("Czas ostatniego przełączenia"));
        QCOMPARE(time["unit_of_measurement"].toString(), QStringLiteral("s"));
        // Each sensor's template, walked through the summary just parsed, must find the figure it
        // shows.
        QCOMPARE(evaluate(time["value_template"].toString(), s).toDouble(), 7.25);
        const QJsonObject days = byName.value(QStringLiteral("Dni od ostatniej próby"));
        QCOMPARE(days["unit_of_measurement"].toString(), QStringLiteral("d"));
        QCOMPARE(evaluate(days["value_template"].toString(), s).toInt(), 45);
    }

    // A test is due within 20 to 40 days. Without any test the journal's
    // first record tells how long the controller has gone untested.
    void testOverdue_data() {
        QTest::addColumn<int>("testDaysAgo");  // -1: no test
        QTest::addColumn<int>("firstDaysAgo"); // -1: empty journal
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("overdue");
        // A test up to 40 whole days old is within time, and 41 is overdue. Without a test, days
        // is -1 and the age of the journal's first record decides with the same bound. An empty
        // journal is never overdue.
        QTest::newRow("tested today") << 0 << 100 << 0 << false;
        QTest::newRow("40 days: still within") << 40 << 100 << 40 << false;
        QTest::newRow("41 days: overdue") << 41 << 100 << 41 << true;
        QTest::newRow("no test, journal 41 days old") << -1 << 41 << -1 << true;
        QTest::newRow("no test, journal 40 days old") << -1 << 40 << -1 << false;
        QTest::newRow("nothing recorded") << -1 << -1 << -1 << false;
    }
    void testOverdue() {
        QFETCH(int, testDaysAgo);
        QFETCH(int, firstDaysAgo);
        QFETCH(int, days);
        QFETCH(bool, overdue);
        // A fixed now, so the day counts do not depend on when the test runs.
        const QDateTime now(QDate(2026, 12, 13), QTime(10, 0));
        TTransferSummary s;
        // An hour past whole days: the count is of full days.
        if (testDaysAgo >= 0)
            s.lastTest = now.addDays(-testDaysAgo).addSecs(-3600);
        if (firstDaysAgo >= 0)
            s.first = now.addDays(-firstDaysAgo).addSecs(-3600);
        // daysSince gives -1 for a null lastTest, as the rows without a test expect.
        QCOMPARE(daysSince(s.lastTest, now), days);
        QCOMPARE(mqtt::testOverdue(s, now), overdue);
    }

    // "on" is what a binary sensor shows: an active condition, or a transfer
    // notification not yet acknowledged; a cleared alarm waiting for
    // acknowledgement is listed but off.
    void alarmList() {
        TAlarm breaker;
        breaker.key = QStringLiteral("awaria7");
        breaker.kind = AlarmKind::SafetyBreaker;
        breaker.priority = AlarmPriority::High;
        breaker.state = AlarmState::ActiveUnacked;
        breaker.raised = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        // line and transfer are copies of breaker, so they share its priority and raise time until
        // changed below.
        TAlarm line = breaker;
        line.key = QStringLiteral("linia2");
        line.kind = AlarmKind::LineBad;
        line.state = AlarmState::ClearedUnacked;
        line.cleared = breaker.raised.addSecs(10);
        TAlarm transfer = breaker;
        transfer.key = QStringLiteral("przelaczenie");
        transfer.kind = AlarmKind::Transfer;
        transfer.state = AlarmState::ClearedUnacked;
        // breaker.raised is passed as the current time, the moment the shelving below is judged
        // against.
        const QJsonObject o =
            parse(alarmsJson({QStringLiteral("szr_qta504_A"), QStringLiteral("X")},
                             {breaker, line, transfer}, breaker.raised));
        QCOMPARE(o["controller_id"].toString(), QStringLiteral("szr_qta504_A"));
        const QJsonArray a = o["alarms"].toArray();
        QCOMPARE(a.size(), 3);
        QCOMPARE(a[0].toObject()["kind"].toString(), QStringLiteral("WylacznikBezpieczenstwa"));
        QCOMPARE(a[0].toObject()["priority"].toString(), QStringLiteral("wysoki"));
        QCOMPARE(a[0].toObject()["on"].toBool(), true);
        // The cleared line alarm is listed and still unacknowledged, but off.
        QCOMPARE(a[1].toObject()["on"].toBool(), false);
        QCOMPARE(a[1].toObject()["unacknowledged"].toBool(), true);
        QCOMPARE(a[1].toObject()["cleared"].toString(),
                 QStringLiteral("2026-01-02T03:04:15.000+00:00"));
        // A transfer notification stays on while it waits for acknowledgement, even though
        // cleared.
        QCOMPARE(a[2].toObject()["on"].toBool(), true);
        QVERIFY(a[0].toObject()["shelved_until"].isNull());
        // The summary counts what waits, shelved alarms not, as the windows do.
        QCOMPARE(o["summary"].toObject(),
                 (QJsonObject{{"unacknowledged", 3}, {"highest_priority", "wysoki"}}));
        // Shelved until an hour past the time passed in, so the breaker leaves the count. The
        // other two are now Medium, so the highest becomes "średni".
        breaker.shelvedUntil = breaker.raised.addSecs(3600);
        line.priority = transfer.priority = AlarmPriority::Medium;
        QCOMPARE(parse(alarmsJson({}, {breaker, line, transfer}, breaker.raised))["summary"],
                 (QJsonObject{{"unacknowledged", 2}, {"highest_priority", "średni"}}));
        // With no alarms, the count is 0 and the highest priority is null.
        QCOMPARE(parse(alarmsJson({}, {}, breaker.raised))["summary"],
                 (QJsonObject{{"unacknowledged", 0}, {"highest_priority", QJsonValue()}}));
    }

    // A controller's identity: readable, and never shared by two prefixes
    // and keys. Polish letters are transliterated and then a digest of the
    // exact text follows, so names differing in one letter stay apart; the
    // ids are pinned, since Home Assistant keeps its entities under them.
    void controllerIds() {
        // Keys of letters, digits, '-' and '_' under qta504 or site2 keep their plain form. A
        // space, slash or Polish letter is turned into ASCII or an underscore, and a digest
        // follows. A key already shaped like such a result gets a digest of its own. "a_b"+"c" and
        // "a"+"b_c" would both read szr_a_b_c, and only the second keeps the plain form.
        const struct {
            const char* prefix;
            const char* key;
            const char* id;
        } cases[] = {
            {"qta504", "N1-szpital", "szr_qta504_N1-szpital"},
            {"qta504", "N1_szpital", "szr_qta504_N1_szpital"},
            {"qta504", "N1 szpital", "szr_qta504_N1_szpital_f5f5be50"},
            {"qta504", "Kotlownia", "szr_qta504_Kotlownia"},
            {"qta504", "Kotłownia", "szr_qta504_Kotlownia_044866e7"},
            {"qta504", "Kotłownia ", "szr_qta504_Kotlownia__ed92be79"},
            // A key written like a transliterated one with its digest.
            {"qta504", "Kotlownia_044866e7", "szr_qta504_Kotlownia_044866e7_2469d513"},
            {"qta504", "Laka", "szr_qta504_Laka"},
            {"qta504", "Łaka", "szr_qta504_Laka_2eac03dd"},
            {"qta504", "Łąka", "szr_qta504_Laka_54fcdb1d"},
            {"qta504", "Zażółć gęślą jaźń", "szr_qta504_Zazolc_gesla_jazn_c72361b0"},
            {"qta504", "Café", "szr_qta504_Cafe_5d6ee033"},
            {"qta504", "hala/2", "szr_qta504_hala_2_03c8e117"},
            // Two collectors under other prefixes, the same names.
            {"site2", "N1-szpital", "szr_site2_N1-szpital"},
            {"zaklad/qta504", "N1", "szr_zaklad_qta504_N1_029ba433"},
            {"a_b", "c", "szr_a_b_c_66554cd3"},
            {"a", "b_c", "szr_a_b_c"},
        };
        QSet<QString> seen;
        // Every id may use only letters, digits, '_' and '-'.
        static const QRegularExpression nodeId(QStringLiteral("^[A-Za-z0-9_-]+$"));
        for (const auto& c : cases) {
            const QString id = controllerId(QString::fromUtf8(c.prefix), QString::fromUtf8(c.key));
            QCOMPARE(id, QString::fromUtf8(c.id));
            QVERIFY(nodeId.match(id).hasMatch());
            // seen holds each id met so far. A repeat fails and names the key that made it.
            QVERIFY2(!seen.contains(id), c.key);
            seen.insert(id);
        }
    }

    // Every discovery record: retained topics of the Home Assistant layout,
    // one device named after the controller's identity (the firmware only
    // its sw_version), and templates that find their value in the state
    // this program publishes.
    void discovery() {
        // The node carries a digest, since "N1 szpital" contains a space.
        const QString node = controllerId(QStringLiteral("qta504"), QStringLiteral("N1 szpital"));
        const QList<TMessage> msgs =
            discoveryMessages(QStringLiteral("qta504"), QStringLiteral("N1 szpital"),
                              QStringLiteral("N1 szpital"), QStringLiteral("QTA1v2"));
        // Nine voltage sensors, the program and the active line, plus one binary sensor per alarm
        // kind.
        QCOMPARE(msgs.size(), 9 + 2 + int(alarmKinds().size()));
        TStateSnapshot s;
        // Voltages 1 to 9, so sensor nN_lK must read (N - 1) × 3 + K; for example, n2_l3 reads 6.
        s.voltages = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        s.program = 2;
        s.activeLine = 1;
        s.time = QDateTime::currentDateTime();
        const QJsonObject state = parse(stateJson({}, s));
        QMap<QString, QJsonObject> byObject;
        // Topics must take the form homeassistant/<sensor or
        // binary_sensor>/<node>/<object>/config. The object part, the second capture, keys
        // byObject.
        const QRegularExpression shape(QStringLiteral(R"(^homeassistant/(sensor|binary_sensor)/)") +
                                       node + QStringLiteral(R"(/([a-z0-9_]+)/config$)"));
        for (const TMessage& m : msgs) {
            const auto match = shape.match(m.topic);
            QVERIFY2(match.hasMatch(), qPrintable(m.topic));
            const QJsonObject c = parse(m.payload);
            // No two messages of this device may share an object id.
            QVERIFY2(!byObject.contains(match.captured(2)), qPrintable(m.topic));
            byObject[match.captured(2)] = c;
            const QJsonObject device = c["device"].toObject();
            QCOMPARE(device["identifiers"].toArray(), QJsonArray{node});
            QCOMPARE(device["sw_version"].toString(), QStringLiteral("QTA1v2"));
            QCOMPARE(device["name"].toString(), QStringLiteral("SZR N1 szpital"));
            // The availability and state topics use the topic level N1_szpital, not the node id.
            QCOMPARE(c["availability_topic"].toString(),
                     QStringLiteral("qta504/N1_szpital/availability"));
            // unique_id is the node id, an underscore and the object id.
            QCOMPARE(c["unique_id"].toString(), node + u'_' + match.captured(2));
        }
        for (int n = 1; n <= 3; ++n)
            for (int k = 1; k <= 3; ++k) {
                const QJsonObject c = byObject.value(QStringLiteral("n%1_l%2").arg(n).arg(k));
                QCOMPARE(c["device_class"].toString(), QStringLiteral("voltage"));
                QCOMPARE(c["unit_of_measurement"].toString(), QStringLiteral("V"));
                QCOMPARE(c["state_topic"].toString(), QStringLiteral("qta504/N1_szpital/state"));
                QCOMPARE(evaluate(c["value_template"].toString(), state).toInt(), (n - 1) * 3 + k);
            }
        QCOMPARE(evaluate(byObject["program"]["value_template"].toString(), state).toString(),
                 QStringLiteral("N1 + N2 + G"));
        QCOMPARE(evaluate(byObject["aktywna_linia"]["value_template"].toString(), state).toString(),
                 QStringLiteral("Aktywna linia N1"));
        for (const TAlarmKindInfo& k : alarmKinds()) {
            // Each alarm kind's object id is its settings key in lower case. Its template looks
            // for that key, in quotes, in the alarm list.
            const QJsonObject c = byObject.value(QString::fromLatin1(k.settingsKey).toLower());
            QCOMPARE(c["state_topic"].toString(), QStringLiteral("qta504/N1_szpital/alarms"));
            QVERIFY(c["value_template"].toString().contains(
                QStringLiteral("'%1'").arg(QLatin1String(k.settingsKey))));
        }
    }

    // Controllers with one firmware, or one name under two prefixes, are
    // apart in every discovery topic, unique_id and device; a configured Id=
    // names the device while the topics keep the name. Of the records
    // earlier versions published, which are removed, none is one of these.
    void discoveryOfMany() {
        const QString fw = QStringLiteral("QTA1v2");
        // Four controllers: keys A and B under one prefix, A again under site2, and key C with the
        // configured id kotlownia-1.
        const QList<QList<TMessage>> devices{
            discoveryMessages(QStringLiteral("qta504"), QStringLiteral("A"), QStringLiteral("A"),
                              fw),
            discoveryMessages(QStringLiteral("qta504"), QStringLiteral("B"), QStringLiteral("B"),
                              fw),
            discoveryMessages(QStringLiteral("site2"), QStringLiteral("A"), QStringLiteral("A"),
                              fw),
            discoveryMessages(QStringLiteral("qta504"), QStringLiteral("C"),
                              QStringLiteral("kotlownia-1"), fw),
        };
        // These sets span all four devices, so any discovery topic, unique_id or device id seen
        // twice fails.
        QSet<QString> topics, uniqueIds, deviceIds;
        for (const QList<TMessage>& d : devices) {
            const QJsonValue device = parse(d.first().payload)["device"].toObject()["identifiers"];
            QVERIFY(!deviceIds.contains(device.toArray().first().toString()));
            deviceIds.insert(device.toArray().first().toString());
            for (const TMessage& m : d) {
                QVERIFY2(!topics.contains(m.topic), qPrintable(m.topic));
                topics.insert(m.topic);
                const QString id = parse(m.payload)["unique_id"].toString();
                QVERIFY2(!uniqueIds.contains(id), qPrintable(id));
                uniqueIds.insert(id);
            }
        }
        // C's device identifier comes from its id, while its state topic keeps qta504/C.
        const QJsonObject withId = parse(devices[3].first().payload);
        QCOMPARE(withId["device"].toObject()["identifiers"].toArray(),
                 QJsonArray{"szr_qta504_kotlownia-1"});
        QCOMPARE(withId["state_topic"].toString(), QStringLiteral("qta504/C/state"));

        // One name's former topics are as many as a device's records today. They use the old
        // layout, with no szr_ and with ł made an underscore. None of those for A, B or C is a
        // topic in use now, so removing them leaves current records alone.
        const QStringList former = formerDiscoveryTopics(QStringLiteral("Kotłownia"));
        QCOMPARE(former.size(), devices[0].size());
        QVERIFY(
            former.contains(QStringLiteral("homeassistant/sensor/qta504_kot_ownia/n1_l1/config")));
        QVERIFY(former.contains(
            QStringLiteral("homeassistant/binary_sensor/qta504_kot_ownia/wylacznikbezpieczenstwa/"
                           "config")));
        for (const QString& name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
            for (const QString& t : formerDiscoveryTopics(name))
                QVERIFY2(!topics.contains(t), qPrintable(t));
    }

    void settings_data() {
        // Each row gives the settings lines, the password file's mode, whether MQTT ends enabled,
        // and a part of the first error.
        QTest::addColumn<QStringList>("keys"); // KEY=VALUE
        QTest::addColumn<int>("passwordMode"); // octal; 0: no file
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("error"); // a part of the first error; empty: none
        // With no Host, MQTT stays off and no error is reported.
        QTest::newRow("no Host") << QStringList{"Port=1"} << 0 << false << "";
        QTest::newRow("defaults") << QStringList{"Host=broker"} << 0 << true << "";
        QTest::newRow("port out of range")
            << QStringList{"Host=b", "Port=70000"} << 0 << false << "Port=70000";
        QTest::newRow("password 0600")
            << QStringList{"Host=b", "User=u", "PasswordFile=pw"} << 0600 << true << "";
        QTest::newRow("password 0400")
            << QStringList{"Host=b", "User=u", "PasswordFile=pw"} << 0400 << true << "";
        // A password file any group or other user may read disables MQTT with an error. For 0644
        // the message shows the mode itself.
        QTest::newRow("password readable by group")
            << QStringList{"Host=b", "User=u", "PasswordFile=pw"} << 0640 << false << "mogą czytać";
        QTest::newRow("password readable by all")
            << QStringList{"Host=b", "User=u", "PasswordFile=pw"} << 0644 << false << "0644";
        QTest::newRow("password file missing")
            << QStringList{"Host=b", "User=u", "PasswordFile=none"} << 0 << false << "brak pliku";
        // A CertFile given without its key is refused, and MQTT stays off.
        QTest::newRow("certificate without key")
            << QStringList{"Host=b", "CaFile=pw", "CertFile=pw"} << 0600 << false << "razem";
        QTest::newRow("wildcard prefix")
            << QStringList{"Host=b", "Prefix=a/#"} << 0 << false << "Prefix";
        QTest::newRow("acknowledgement on")
            << QStringList{"Host=b", "Potwierdzanie=tak"} << 0 << true << "";
        QTest::newRow("acknowledgement off")
            << QStringList{"Host=b", "Potwierdzanie=nie"} << 0 << true << "";
        // Potwierdzanie accepts only tak or nie; 1 is an error.
        QTest::newRow("acknowledgement unclear")
            << QStringList{"Host=b", "Potwierdzanie=1"} << 0 << false << "tak lub nie";
    }
    void settings() {
        QFETCH(QStringList, keys);
        QFETCH(int, passwordMode);
        QFETCH(bool, enabled);
        QFETCH(QString, error);
        QTemporaryDir dir;
        if (passwordMode) {
            // The file holds "sekret " and a newline. All permissions are cleared, then chmod sets
            // the row's exact mode; 0640, for example, adds the group read bit.
            writeFile(dir.filePath("pw"), "sekret \n", QFile::ReadOwner | QFile::WriteOwner);
            QVERIFY(QFile::setPermissions(dir.filePath("pw"), QFile::Permissions()));
            QCOMPARE(
                ::chmod(QFile::encodeName(dir.filePath("pw")).constData(), mode_t(passwordMode)),
                0);
        }
        QMap<QString, QString> map;
        for (const QString& k : keys)
            map.insert(k.section(u'=', 0, 0), k.section(u'=', 1));
        QStringList errors;
        // Keys are looked up through the lambda, and a missing one reads empty. dir.path() is
        // where the relative PasswordFile=pw is found.
        const TMqttSettings s = mqttSettings(
            [&](const char* key) { return map.value(QLatin1String(key)); }, dir.path(), errors);
        QCOMPARE(s.enabled(), enabled);
        if (error.isEmpty()) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        } else {
            QVERIFY(!errors.isEmpty());
            QVERIFY2(errors.first().contains(error), qPrintable(errors.first()));
            // The secret is never in a message.
            QVERIFY(!errors.join(u' ').contains(QStringLiteral("sekret")));
        }
        // Only the defaults row is enabled with a single key, so the default port, keep-alive,
        // prefix and client-id form are checked there.
        if (enabled && keys.size() == 1) {
            QCOMPARE(s.port, 1883);
            QCOMPARE(s.keepAlive, 30);
            QCOMPARE(s.prefix, QStringLiteral("qta504"));
            QVERIFY(s.clientId.startsWith(QStringLiteral("qta504d-")));
            QVERIFY(!s.tls());
        }
        // Acknowledgement is on only for the exact value tak.
        QCOMPARE(s.acknowledge, map.value(QStringLiteral("Potwierdzanie")) == u"tak");
        if (enabled && map.contains(QStringLiteral("PasswordFile")))
            QCOMPARE(s.password, QStringLiteral("sekret ")); // the first line, as written
    }

    // The desktop program's settings file: the section among others, files
    // beside it, its own client id and the name in the topics.
    void settingsFromTheDesktopFile() {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("ustawienia.ini"));
        QString name, id;
        QStringList errors;
        // With no settings file, MQTT is off and errors stays empty.
        QVERIFY(!loadMqttSettings(ini, QStringLiteral("qta504-pc"), name, id, errors).enabled());
        QVERIFY(errors.isEmpty()); // no file: off, nothing to say
        writeFile(dir.filePath(QStringLiteral("mqtt.pw")), "sekret\n",
                  QFile::ReadOwner | QFile::WriteOwner);
        // Other sections surround [mqtt] and the lines end in CRLF. PasswordFile names a file
        // beside the ini.
        writeFile(ini,
                  "[ComPort]\r\nPort=/dev/ttyS0\r\n[mqtt]\r\nHost=broker.lan\r\n"
                  "PasswordFile=mqtt.pw\r\nNazwa=Hala 2\r\nId=hala-2\r\n[Alarmy]\r\nDzwiek=1\r\n",
                  QFile::ReadOwner | QFile::WriteOwner);
        const TMqttSettings s =
            loadMqttSettings(ini, QStringLiteral("qta504-pc"), name, id, errors);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        QVERIFY(s.enabled());
        QCOMPARE(s.host, QStringLiteral("broker.lan"));
        QCOMPARE(s.password, QStringLiteral("sekret"));
        // The client id is the one passed in, not one taken from the file.
        QCOMPARE(s.clientId, QStringLiteral("qta504-pc"));
        QCOMPARE(name, QStringLiteral("Hala 2"));
        QCOMPARE(id, QStringLiteral("hala-2"));
        // Port=0 disables MQTT with an error that names it.
        writeFile(ini, "[mqtt]\nHost=broker.lan\nPort=0\n", QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(!loadMqttSettings(ini, QStringLiteral("qta504-pc"), name, id, errors).enabled());
        QVERIFY(errors.join(u' ').contains(QStringLiteral("Port=0")));
        // id keeps nothing of hala-2 from the previous load.
        QVERIFY(id.isEmpty());
        QVERIFY(!name.isEmpty()); // the computer's name when Nazwa= is absent
        // A file that is there but cannot be read: off, and said.
        const QString folder = dir.filePath(QStringLiteral("folder.ini"));
        QVERIFY(QDir().mkdir(folder));
        errors.clear();
        // A folder where the ini should be yields exactly one error, saying it is a folder.
        QVERIFY(!loadMqttSettings(folder, QStringLiteral("qta504-pc"), name, id, errors).enabled());
        QCOMPARE(errors, QStringList{QStringLiteral("[mqtt]: nie można odczytać pliku %1: to "
                                                    "folder, a nie plik")
                                         .arg(folder)});
    }

    void replayPosition() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mqtt.ini"));
        // With no file, the position reads as a default-constructed one.
        QCOMPARE(readReplayPosition(path), TReplayPosition{});
        // Fields in order: firmware, event rows, last INDEKS, alarm rows and key, transfer rows
        // and key.
        const TReplayPosition p{
            QStringLiteral("QTA1v2"),  512, 11, 7, QStringLiteral("0a1b2c3d"), 3,
            QStringLiteral("4e5f6a7b")};
        QVERIFY(writeReplayPosition(path, p));
        QCOMPARE(readReplayPosition(path), p);
        // A second write replaces the first; reading back gives its 513.
        QVERIFY(writeReplayPosition(
            path, TReplayPosition{QStringLiteral("QTA1v2"), 513, 12, 7, {}, 0, {}}));
        QCOMPARE(readReplayPosition(path).eventRows, 513);
    }

    // A position is kept only for the tables it was taken from: a table
    // shorter than it, or whose last acknowledged row is another one (a
    // folder restored from a backup, a journal replaced by hand), is
    // published again from its first row.
    void replayPositionCheckedAgainstTheTables_data() {
        // What is written to mqtt.ini, and the counts the publisher must keep. The tables hold
        // events with INDEKS 10, 11 and 12, two alarm rows and two transfer rows. A key column
        // names the table row whose key is stored.
        QTest::addColumn<int>("eventRows");
        QTest::addColumn<int>("lastIndeks");
        QTest::addColumn<int>("alarmRows");
        QTest::addColumn<int>("keyOfRow"); // -1: no key in the file
        QTest::addColumn<int>("transferRows");
        QTest::addColumn<int>("transferKeyOfRow"); // -1: no key in the file
        QTest::addColumn<int>("keptEvents");
        QTest::addColumn<int>("keptAlarms");
        QTest::addColumn<int>("keptTransfers");
        // Each count matches its table and its last row, so all are kept.
        QTest::newRow("the same tables") << 3 << 12 << 2 << 1 << 2 << 1 << 3 << 2 << 2;
        // Shorter counts whose last rows still match (event row 1 holds 11, keys of row 0) are
        // kept as written.
        QTest::newRow("part acknowledged") << 2 << 11 << 1 << 0 << 1 << 0 << 2 << 1 << 1;
        // Each table is judged alone: a wrong event position resets only events to 0.
        QTest::newRow("event log shorter") << 4 << 13 << 2 << 1 << 2 << 1 << 0 << 2 << 2;
        QTest::newRow("another event at the row") << 3 << 7 << 2 << 1 << 2 << 1 << 0 << 2 << 2;
        QTest::newRow("journal shorter") << 3 << 12 << 3 << 1 << 2 << 1 << 3 << 0 << 2;
        QTest::newRow("another journal row there") << 3 << 12 << 2 << 0 << 2 << 1 << 3 << 0 << 2;
        // With no key stored, only the row counts are checked against the tables' sizes.
        QTest::newRow("no row key: the count holds")
            << 3 << 12 << 2 << -1 << 2 << -1 << 3 << 2 << 2;
        QTest::newRow("transfers shorter") << 3 << 12 << 2 << 1 << 3 << 1 << 3 << 2 << 0;
        // One transfer row with row 1's key: row 0's key differs, so transfers start again from 0.
        QTest::newRow("another transfer row there") << 3 << 12 << 2 << 1 << 1 << 1 << 3 << 2 << 0;
    }
    void replayPositionCheckedAgainstTheTables() {
        QFETCH(int, eventRows);
        QFETCH(int, lastIndeks);
        QFETCH(int, alarmRows);
        QFETCH(int, keyOfRow);
        QFETCH(int, transferRows);
        QFETCH(int, transferKeyOfRow);
        QFETCH(int, keptEvents);
        QFETCH(int, keptAlarms);
        QFETCH(int, keptTransfers);
        QTemporaryDir dir;
        const QString rejestr = dir.filePath(QStringLiteral("rejestr"));
        QVERIFY(QDir().mkpath(rejestr));
        TTable::createPair(rejestr + QStringLiteral("/rejestr.dbf"),
                           rejestr + QStringLiteral("/linia.dbf"),
                           rejestr + QStringLiteral("/alarmy.dbf"));
        {
            TTable t(rejestr + QStringLiteral("/rejestr.dbf"));
            t.Open();
            // Rows 0 to 2 get INDEKS 10, 11 and 12. The INDEKS of row eventRows - 1 is compared
            // with lastIndeks.
            for (int indeks : {10, 11, 12}) {
                t.Append();
                t.FieldByName(QStringLiteral("INDEKS")).setAsInteger(indeks);
                t.FieldByName(QStringLiteral("ZDARZENIE")).setAsString(QStringLiteral("Zdarzenie"));
                t.Post();
            }
        }
        const QDateTime at(QDate(2026, 12, 1), QTime(8, 0));
        // Two alarm rows 30 s apart, differing in state.
        const std::vector<TAlarmJournalRow> journal{{at,
                                                     QStringLiteral("Zanik napięcia N1"),
                                                     QStringLiteral("wysoki"),
                                                     QStringLiteral("Wystąpił"),
                                                     {},
                                                     {}},
                                                    {at.addSecs(30),
                                                     QStringLiteral("Zanik napięcia N1"),
                                                     QStringLiteral("wysoki"),
                                                     QStringLiteral("Ustąpił"),
                                                     {},
                                                     {}}};
        QString key;
        {
            TAlarmJournal j(rejestr + QStringLiteral("/alarmy.dbf"));
            j.open();
            for (const TAlarmJournalRow& r : journal)
                j.append(r);
            if (keyOfRow >= 0)
                key = alarmRowKey(j.readAll().at(size_t(keyOfRow))); // as the table holds it
        }
        QString transferKey;
        {
            TTransferJournal j(rejestr + QStringLiteral("/przelaczenia.dbf"));
            j.open();
            for (int line : {1, 3}) {
                TTransferRecord r;
                r.start = at.addSecs(line * 60);
                r.fromLine = line;
                r.toLine = 2;
                r.transferMs = 5000 + line;
                j.append(r);
            }
            if (transferKeyOfRow >= 0)
                transferKey = transferRowKey(j.readAll().at(size_t(transferKeyOfRow)));
        }
        // Written as mqtt.ini in the rejestr folder, beside the tables it describes.
        QVERIFY(writeReplayPosition(rejestr + QStringLiteral("/mqtt.ini"),
                                    {QStringLiteral("QTA1"), eventRows, lastIndeks, alarmRows, key,
                                     transferRows, transferKey}));

        TNullView view;
        // A core over the temporary folder, its tables opened, for the publisher to check the
        // position against.
        TQTA504Core core(&view);
        core.setDataFolder(dir.path());
        core.openTables();
        TMqttSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = 1; // nobody listens: the position is read, nothing sent
        QStringList log;
        TControllerPublisher publisher(core, QStringLiteral("A"), {}, settings,
                                       [&](int, const QString& text) { log << text; });
        // start() reads the position and checks it against the tables. position() reports what was
        // kept.
        publisher.start();
        QCOMPARE(publisher.position().eventRows, keptEvents);
        QCOMPARE(publisher.position().alarmRows, keptAlarms);
        QCOMPARE(publisher.position().transferRows, keptTransfers);
        // When every count is kept, the log says nothing of starting over. Any reset must log "od
        // początku".
        if (keptEvents == eventRows && keptAlarms == alarmRows && keptTransfers == transferRows)
            QVERIFY2(!log.join(u'\n').contains(QStringLiteral("od początku")),
                     qPrintable(log.join(u'\n')));
        else
            QVERIFY2(log.join(u'\n').contains(QStringLiteral("od początku")),
                     qPrintable(log.join(u'\n')));
        // The publisher stops before the core closes the tables it reads.
        publisher.stop();
        core.closeAll();
    }
};

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
