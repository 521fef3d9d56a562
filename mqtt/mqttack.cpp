/*
 * Turns MQTT acknowledgement messages into calls on the alarm engine. parseAckRequest checks the
 * size, the JSON shape and the "alarm", "kto" and "uwagi" fields. TAckReceiver::receive refuses
 * retained messages and logs malformed ones at a limited rate. It skips an identical payload
 * repeated within kRepeatMs, then acknowledges one alarm or all of them and logs the outcome.
 */
#include "mqtt/mqttack.h"

#include "alarms/alarmengine.h"
#include "link/loglevel.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qta::mqtt {

namespace {
using namespace loglevel;
// Lengths in QString units (UTF-16 code units), measured after trimming: 32 for the alarm key, 64
// for who acknowledges.
constexpr int kMaxKey = 32, kMaxWho = 64;

// True if any character is a Unicode control or format character. This refuses, for example, line
// breaks and invisible marks in keys and names.
bool hasControl(const QString& s) {
    for (const QChar c : s)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    return false;
}
} // namespace

std::optional<TAckRequest> parseAckRequest(const QByteArray& payload, QString& error) {
    // The size is checked before parsing, so an oversized payload is never handed to the JSON
    // parser.
    if (payload.size() > kMaxAckPayload) {
        error = QStringLiteral("wiadomość ma %1 bajtów (najwyżej %2)")
                    .arg(payload.size())
                    .arg(kMaxAckPayload);
        return std::nullopt;
    }
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        error = QStringLiteral("to nie jest obiekt JSON");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    const QJsonValue alarm = o.value(QLatin1String("alarm")), who = o.value(QLatin1String("kto")),
                     remark = o.value(QLatin1String("uwagi"));
    TAckRequest r;
    r.alarm = alarm.toString().trimmed();
    // simplified also collapses inner runs of whitespace, so "  a   b " becomes "a b" before its
    // length is checked.
    r.who = who.toString().simplified();
    if (!alarm.isString() || r.alarm.isEmpty() || r.alarm.size() > kMaxKey || hasControl(r.alarm)) {
        error = QStringLiteral("brak pola „alarm” (klucz alarmu lub „all”)");
        return std::nullopt;
    }
    if (!who.isString() || r.who.isEmpty() || r.who.size() > kMaxWho || hasControl(r.who)) {
        error = QStringLiteral("brak pola „kto” (kto potwierdza, najwyżej %1 znaków)").arg(kMaxWho);
        return std::nullopt;
    }
    // A missing or null "uwagi" is accepted and becomes an empty remark through toString. Any
    // other non-string value is refused.
    if (!remark.isUndefined() && !remark.isNull() && !remark.isString()) {
        error = QStringLiteral("pole „uwagi” nie jest tekstem");
        return std::nullopt;
    }
    r.remark = remark.toString();
    return r;
}

TAckReceiver::TAckReceiver(TAlarmEngine& engine, const QString& topic, Log log)
    : engine_(engine), topic_(topic), log_(std::move(log)) {}

void TAckReceiver::malformed(const QString& why, qint64 nowMs) {
    // After a warning, malformed messages within kMalformedQuietMs are only counted. The next
    // warning after that window reports the count, which then restarts. A negative
    // malformedSaidAt_ means nothing has been logged yet.
    if (malformedSaidAt_ >= 0 && nowMs - malformedSaidAt_ < kMalformedQuietMs) {
        ++malformedQuiet_;
        return;
    }
    QString line =
        QStringLiteral("MQTT: odrzucono wiadomość z %1: %2 (oczekiwano {\"alarm\": KLUCZ lub "
                       "\"all\", \"kto\": TEKST, \"uwagi\": TEKST})")
            .arg(topic_, why);
    if (malformedQuiet_ > 0)
        line += QStringLiteral("; od poprzedniego komunikatu odrzucono bez słowa jeszcze %1")
                    .arg(malformedQuiet_);
    log_(kWarning, line);
    malformedSaidAt_ = nowMs;
    malformedQuiet_ = 0;
}

void TAckReceiver::receive(const QByteArray& payload, bool retained, qint64 nowMs) {
    // Retained messages are refused before parsing. The broker replays a retained message at each
    // new subscription, so an old acknowledgement would otherwise act again after every reconnect.
    if (retained) {
        log_(kWarning, QStringLiteral("MQTT: pominięto zachowaną (retained) wiadomość z %1: "
                                      "potwierdzenie przyjmuję tylko wysłane na bieżąco; usuń ją z "
                                      "brokera (mosquitto_pub -r -n -t '%1')")
                           .arg(topic_));
        return;
    }
    QString error;
    const std::optional<TAckRequest> r = parseAckRequest(payload, error);
    if (!r) {
        malformed(error, nowMs);
        return;
    }
    // A byte-identical payload within kRepeatMs of the last stored one is skipped. A payload is
    // stored once it parses, before the engine is called, so a repeat of a refused acknowledgement
    // is skipped too.
    if (!lastPayload_.isNull() && payload == lastPayload_ && nowMs - lastAt_ < kRepeatMs) {
        log_(kInfo, QStringLiteral("MQTT: powtórzone potwierdzenie od %1 pominięte").arg(r->who));
        return;
    }
    lastPayload_ = payload;
    lastAt_ = nowMs;
    const QString who = TAlarmEngine::channelUser(r->who, QStringLiteral("mqtt"));
    if (r->all()) {
        // For all alarms the remark is checked first, and the engine is not called when it has a
        // problem.
        if (const QString problem = TAlarmJournal::remarkProblem(r->remark); !problem.isEmpty()) {
            log_(kWarning,
                 QStringLiteral("MQTT: potwierdzenie wszystkich alarmów od %1 odrzucone. %2")
                     .arg(who, problem));
            return;
        }
        const int n = engine_.acknowledgeAll(who, r->remark);
        log_(n > 0 ? kInfo : kNotice,
             QStringLiteral("MQTT: %1 potwierdza wszystkie alarmy: potwierdzono %2")
                 .arg(who)
                 .arg(n));
        return;
    }
    // The alarm's text is looked up before acknowledging so the log can show it. An unknown key
    // falls back to the key itself.
    const TAlarm* a = engine_.alarm(r->alarm);
    const QString text = a ? a->text : r->alarm;
    const QString why = engine_.acknowledge(r->alarm, r->remark, who);
    if (why.isEmpty())
        log_(kInfo, QStringLiteral("MQTT: alarm „%1” potwierdzony przez %2").arg(text, who));
    else
        log_(TAlarmJournal::remarkProblem(r->remark).isEmpty() ? kNotice : kWarning,
             QStringLiteral("MQTT: potwierdzenie alarmu %1 od %2 odrzucone. %3")
                 .arg(r->alarm, who, why));
}

} // namespace qta::mqtt
