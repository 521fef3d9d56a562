/*
 * Turns transfer journal records into compact JSON payloads for MQTT: one message per closed
 * record, a retained summary of the whole journal, a short digest that identifies a row for the
 * replay position, and two sensor discovery configs that read the summary topic.
 * summarizeTransfers produces the TTransferSummary that transfersJson and testOverdue consume, and
 * daysSince serves both of them. Negative millisecond figures and invalid times are written as
 * JSON null rather than as numbers.
 */
#include "mqtt/transferpayload.h"

#include "transfers/transferjournal.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qta::mqtt {

namespace {

// Compact output keeps each payload on one line with no whitespace between tokens.
QByteArray compactTransfer(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A negative figure means the replies did not prove it: -1 becomes null, 1500 becomes 1500. The
// value goes in as a double because QJsonValue holds every number as double.
QJsonValue msOrNull(qint64 ms) {
    return ms < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(double(ms));
}

QJsonValue isoOrNull(const QDateTime& t) {
    return t.isValid() ? QJsonValue(isoTime(t)) : QJsonValue(QJsonValue::Null);
}

// The line is sent both as its numeric code and as readable text.
QJsonObject lineObject(int code) { return {{"code", code}, {"text", transferLineText(code)}}; }

} // namespace

// count covers every record, and last is the final one in file order. first is the front record's
// start, not the earliest time. lastTest is the greatest start among Test records with a valid
// start, so a test placed earlier in the file can still win. An empty journal returns count 0,
// hasLast false and both dates invalid.
TTransferSummary summarizeTransfers(const std::vector<TTransferRecord>& records) {
    TTransferSummary s;
    s.count = int(records.size());
    if (records.empty())
        return s;
    s.hasLast = true;
    s.last = records.back();
    s.first = records.front().start;
    for (const TTransferRecord& r : records)
        if (r.kind == TransferKind::Test && r.start.isValid() &&
            (!s.lastTest.isValid() || r.start > s.lastTest))
            s.lastTest = r.start;
    return s;
}

// Negative spans are clamped to 0, and integer division floors partial days: 172799 s gives 1, and
// 172800 s gives 2.
int daysSince(const QDateTime& since, const QDateTime& now) {
    if (!since.isValid())
        return -1;
    return int(std::max<qint64>(0, since.secsTo(now)) / 86400);
}

// The comparison is strict, so a test 40 days old is not overdue and one 41 days old is. With no
// test, the age of the first record decides instead, and an empty journal has an invalid first, so
// the result is false.
bool testOverdue(const TTransferSummary& s, const QDateTime& now) {
    if (s.lastTest.isValid())
        return daysSince(s.lastTest, now) > kTestOverdueDays;
    return s.first.isValid() && daysSince(s.first, now) > kTestOverdueDays;
}

// The flag words are split on ", " only when the text is non-empty; splitting an empty string
// would give one empty word. resolution_ms is always a number, while the other figures may be
// null.
QByteArray transferJson(const TSource& source, int row, const TTransferRecord& r) {
    QJsonArray flags;
    const QString words = transferFlagsText(r.flags);
    if (!words.isEmpty())
        for (const QString& w : words.split(QStringLiteral(", ")))
            flags.append(w);
    return compactTransfer(QJsonObject{
        {"controller_id", source.controllerId},
        {"identifier", source.identifier},
        {"row", row},
        {"start", isoOrNull(r.start)},
        {"program", r.program},
        {"from", lineObject(r.fromLine)},
        {"to", lineObject(r.toLine)},
        {"transfer_ms", msOrNull(r.transferMs)},
        {"break_ms", msOrNull(r.breakMs)},
        {"generator_ms", msOrNull(r.generatorMs)},
        {"reserve_ms", msOrNull(r.reserveMs)},
        {"return_break_ms", msOrNull(r.returnBreakMs)},
        {"resolution_ms", double(r.resolutionMs)},
        {"flags", flags},
        {"flag_bits", r.flags},
        {"kind", transferKindText(r.kind)},
    });
}

// days comes from lastTest alone, so days_since_test is null when there has been no test, even
// when test_overdue is true because of the first record's age. last_transfer_s is the millisecond
// figure divided by 1000 (1250 gives 1.25), the value the first sensor's template reads.
QByteArray transfersJson(const TSource& source, const TTransferSummary& s, const QDateTime& now) {
    const qint64 ms = s.hasLast ? s.last.transferMs : -1;
    const int days = daysSince(s.lastTest, now);
    return compactTransfer(QJsonObject{
        {"controller_id", source.controllerId},
        {"identifier", source.identifier},
        {"transfers", s.count},
        {"last_start", s.hasLast ? isoOrNull(s.last.start) : QJsonValue(QJsonValue::Null)},
        {"last_transfer_ms", msOrNull(ms)},
        {"last_transfer_s", ms < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(double(ms) / 1000)},
        {"last_break_ms", msOrNull(s.hasLast ? s.last.breakMs : -1)},
        {"last_resolution_ms",
         s.hasLast ? QJsonValue(double(s.last.resolutionMs)) : QJsonValue(QJsonValue::Null)},
        {"last_test", isoOrNull(s.lastTest)},
        {"days_since_test", days < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(days)},
        {"test_overdue", testOverdue(s, now)},
    });
}

// The classification (kind) is left out, so reclassifying a row in place keeps its key. Each
// number is followed by the 0x1f separator so that adjacent values cannot run together ("1","23"
// versus "12","3"). An invalid start adds an empty string. The key is the first 8 bytes of the
// SHA-1, written as 16 hex characters.
QString transferRowKey(const TTransferRecord& r) {
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (const qint64 v :
         {qint64(r.program), qint64(r.fromLine), qint64(r.toLine), r.transferMs, r.breakMs,
          r.generatorMs, r.reserveMs, r.returnBreakMs, r.resolutionMs, qint64(r.flags)})
        h.addData(QByteArray::number(v) + '\x1f');
    h.addData(r.start.toString(Qt::ISODateWithMs).toUtf8());
    return QString::fromLatin1(h.result().left(8).toHex());
}

// Both sensors share one device block, the summary as state topic and the availability topic. Each
// config is published under discoveryPrefix/sensor/<node>/<object>/config, with unique_id and
// object_id both set to node_object.
QList<TMessage> transferDiscovery(const QString& prefix, const QString& name, const QString& key,
                                  const QString& identifier, const QString& discoveryPrefix) {
    const QString node = controllerId(prefix, key);
    const QString summary = topic(prefix, name, "transfers");
    const QJsonObject device{{"identifiers", QJsonArray{node}},
                             {"name", QStringLiteral("SZR ") + name},
                             {"model", QStringLiteral("QTA-504")},
                             {"manufacturer", QStringLiteral("QTA")},
                             {"sw_version", identifier}};
    const auto record = [&](const char* object, QJsonObject config) {
        config.insert("state_topic", summary);
        config.insert("unique_id", node + u'_' + QLatin1String(object));
        config.insert("object_id", node + u'_' + QLatin1String(object));
        config.insert("device", device);
        config.insert("availability_topic", topic(prefix, name, "availability"));
        return TMessage{discoveryPrefix + QStringLiteral("/sensor/") + node + u'/' +
                            QLatin1String(object) + QStringLiteral("/config"),
                        compactTransfer(config)};
    };
    // The first sensor also takes the whole summary as attributes. The second shows null while no
    // test is known.
    return {
        record("czas_przelaczenia",
               {{"name", QStringLiteral("Czas ostatniego przełączenia")},
                {"device_class", "duration"},
                {"unit_of_measurement", "s"},
                {"value_template", QStringLiteral("{{ value_json.last_transfer_s }}")},
                {"json_attributes_topic", summary}}),
        record("dni_od_proby",
               {{"name", QStringLiteral("Dni od ostatniej próby")},
                {"unit_of_measurement", "d"},
                {"state_class", "measurement"},
                {"value_template", QStringLiteral("{{ value_json.days_since_test }}")}}),
    };
}

} // namespace qta::mqtt
