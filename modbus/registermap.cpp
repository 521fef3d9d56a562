/*
 * Builds the Modbus point table once, then uses it both for a unit's register image and for a CSV
 * listing. makeMap appends points in a fixed order, and each point takes the next free address in
 * its space, so the order of the calls alone is the wire layout. registerMap keeps the result for
 * the rest of the process. fillImage sizes each space with spaceSize, runs every point's value
 * function on a TUnitState, clamps the result and writes it, high word first for two-word points.
 * registerMapCsv walks the same table, so the listing and the served answers come from one source.
 */
#include "modbus/registermap.h"

#include "alarms/alarm.h"
#include "link/eventrecord.h"
#include "mqtt/mqttpayload.h"
#include "mqtt/transferpayload.h"
#include "settings/editorfields.h"
#include "tables/csv.h"

#include <QBuffer>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace qta::modbus {

namespace {

// Line names in the order their data sits in TUnitState: index n here is the n in voltages[n * 3 +
// k] and in lineStates[n].
const char* const kLines[3] = {"N1", "N2", "N3"};

// Returns the text inside a final pair of square brackets, allowing trailing whitespace, or an
// empty string when there is none. "Level [V]" gives "V", and a text with no closing bracket at
// its end gives no unit.
QString unitOf(const QString& spoken) {
    static const QRegularExpression bracket(QStringLiteral(R"(\[([^\]]+)\]\s*$)"));
    const QRegularExpressionMatch m = bracket.match(spoken);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Every point goes through add, and the order of the calls below fixes every address. Inserting or
// moving a call shifts every later address in that space, which changes the map that integrators
// read.
std::vector<TPoint> makeMap() {
    std::vector<TPoint> map;
    const auto add = [&map](Space space, int words, const QString& name, const QString& unit,
                            const QString& description, std::function<qint64(const TUnitState&)> f,
                            double scale = 1) {
        // The new point's address is the highest end (address + words) among points already in the
        // same space. After the nine voltages (0..8) and three line states (9..11), Aktywna_Linia
        // gets 12. A two-word point at 20 makes the next point 22.
        int address = 0;
        for (const TPoint& p : map)
            if (p.space == space)
                address = std::max(address, p.address + p.words);
        map.push_back({space, address, words, name, unit, scale, description, std::move(f)});
    };
    // reg adds input registers with scale 1. bit adds a one-address discrete input, turning the
    // bool into 0 or 1.
    const auto reg = [&add](const QString& name, const QString& unit, const QString& description,
                            std::function<qint64(const TUnitState&)> f, int words = 1) {
        add(Space::InputRegister, words, name, unit, description, std::move(f));
    };
    const auto bit = [&add](const QString& name, const QString& description,
                            std::function<bool(const TUnitState&)> f) {
        add(Space::DiscreteInput, 1, name, {}, description,
            [f = std::move(f)](const TUnitState& s) { return qint64(f(s)); });
    };

    // --- input registers (function 4): the live state
    for (int n = 0; n < 3; ++n)
        for (int k = 0; k < 3; ++k)
            reg(QStringLiteral("U_%1_L%2").arg(QLatin1String(kLines[n])).arg(k + 1),
                QStringLiteral("V"),
                QStringLiteral("Napięcie fazy L%1 linii %2")
                    .arg(k + 1)
                    .arg(QLatin1String(kLines[n])),
                [i = size_t(n * 3 + k)](const TUnitState& s) { return s.voltages[i]; });
    // The line states follow the nine voltages, so they sit at input registers 9 to 11. The
    // voltage of line n, phase k+1, is at n*3+k; for example, N2 L3 is n=1, k=2, address 5.
    for (int n = 0; n < 3; ++n)
        reg(QStringLiteral("Stan_%1").arg(QLatin1String(kLines[n])), {},
            QStringLiteral("Stan linii %1: %2").arg(QLatin1String(kLines[n]), lineStateCodes()),
            [i = size_t(n)](const TUnitState& s) { return s.lineStates[i]; });
    reg(QStringLiteral("Aktywna_Linia"), {},
        QStringLiteral("Aktywna linia: 0 brak, 1 N1, 2 N2, 3 N3, 4 N1+N3, 5 N1+S, 6 N3+S"),
        [](const TUnitState& s) { return s.activeLine; });
    reg(QStringLiteral("Program"), {},
        QStringLiteral("Program pracy: 0 brak, 1 N1+N2+N3, 2 N1+N2+G, 3 N1+N2, 4 N1+G, "
                       "5 N1+N2+S, 10 tylko N1, 11 tylko N2, 12 tylko N3"),
        [](const TUnitState& s) { return s.program; });
    // Only the low byte of faults is served here. The same eight bits appear one by one as
    // Awaria_bit_0..7 among the discrete inputs.
    reg(QStringLiteral("Awaria"), {},
        QStringLiteral("Bajt awarii odpowiedzi statusu (bit n: wejście dyskretne Awaria_bit_n)"),
        [](const TUnitState& s) { return s.faults & 0xff; });
    reg(QStringLiteral("Polaczenie"), {},
        QStringLiteral("Połączenie ze sterownikiem: 1 jest, 0 brak (wartości wstrzymane z "
                       "ostatniej odpowiedzi albo zera, gdy sterownik jeszcze nie odpowiedział)"),
        [](const TUnitState& s) { return s.link ? 1 : 0; });
    // Both -1 (no frame yet) and ages of 65535 s or more read 65535, so the top value means either
    // none or too old.
    reg(QStringLiteral("Wiek_Danych"), QStringLiteral("s"),
        QStringLiteral("Sekundy od ostatniej ramki sterownika (65535: brak ramki lub więcej)"),
        [](const TUnitState& s) { return s.frameAgeS < 0 ? 65535 : std::min(s.frameAgeS, 65535); });
    // Three registers carry the first six characters of the identifier as Latin-1 bytes, the
    // earlier character in the high byte. Characters past the end count as 0. With "AB", w=0 gives
    // 0x41 << 8 | 0x42 = 0x4142, while w=1 and w=2 give 0.
    for (int w = 0; w < 3; ++w)
        reg(QStringLiteral("Identyfikator_%1").arg(w + 1), {},
            QStringLiteral("Identyfikator sterownika, znaki %1 i %2 (ASCII, pierwszy w starszym "
                           "bajcie)")
                .arg(2 * w + 1)
                .arg(2 * w + 2),
            [w](const TUnitState& s) {
                const QByteArray id = s.identifier.toLatin1();
                const auto at = [&id](int i) {
                    return i < id.size() ? qint64(quint8(id.at(i))) : qint64(0);
                };
                return (at(2 * w) << 8) | at(2 * w + 1);
            });
    // A two-word point takes two consecutive addresses, and fillImage puts its high 16 bits at the
    // first one.
    reg(
        QStringLiteral("Zdarzenia"), {},
        QStringLiteral("Liczba zdarzeń skopiowanych do rejestr.dbf (32 bity, starsze słowo "
                       "pierwsze)"),
        [](const TUnitState& s) { return s.eventsCopied; }, 2);
    // -1 becomes the 65535 marker. A record number of 65535 or more is clamped to 65535 by
    // fillImage, so it reads the same as none.
    reg(QStringLiteral("Ostatnie_Zdarzenie_Nr"), {},
        QStringLiteral("Numer rekordu ostatniego zdarzenia (65535: brak)"),
        [](const TUnitState& s) { return s.lastIndeks < 0 ? 65535 : s.lastIndeks; });
    reg(QStringLiteral("Ostatnie_Zdarzenie_Kod"), {},
        QStringLiteral("Kod ostatniego zdarzenia (65535: nieznany, gdy skopiowano je przed "
                       "uruchomieniem kolektora)"),
        [](const TUnitState& s) { return s.lastEventCode < 0 ? 65535 : s.lastEventCode; });
    reg(
        QStringLiteral("Ostatnie_Zdarzenie_Czas"), QStringLiteral("s"),
        QStringLiteral("Czas ostatniego zdarzenia według zegara sterownika, sekundy od "
                       "1970-01-01 UTC (32 bity, starsze słowo pierwsze; 0: brak)"),
        [](const TUnitState& s) { return s.lastEventTime; }, 2);
    reg(QStringLiteral("Alarmy_Niepotwierdzone"), {},
        QStringLiteral("Liczba niepotwierdzonych alarmów (bez odłożonych)"),
        [](const TUnitState& s) { return s.unacknowledged; });
    reg(QStringLiteral("Alarmy_Aktywne_Bity"), {},
        QStringLiteral("Bit n: aktywny alarm rodzaju n (rodzaje jak wejścia dyskretne "
                       "Alarm_..._Aktywny)"),
        [](const TUnitState& s) { return s.activeKinds; });
    reg(QStringLiteral("Alarmy_Niepotwierdzone_Bity"), {},
        QStringLiteral("Bit n: niepotwierdzony alarm rodzaju n"),
        [](const TUnitState& s) { return s.unackedKinds; });
    reg(QStringLiteral("Alarmy_Priorytet"), {},
        QStringLiteral("Najwyższy priorytet niepotwierdzonych alarmów: 0 brak, 1 średni, 2 wysoki"),
        [](const TUnitState& s) { return s.highestUnacked; });
    // A figure of 32 bits in ms; 0xFFFFFFFF stands for none, so a real one stops below it.
    const auto ms32 = [](qint64 ms) { return ms < 0 ? 0xffffffffLL : std::min(ms, 0xfffffffeLL); };
    // A real time is capped at 0xFFFFFFFE and a negative one becomes 0xFFFFFFFF, so 5000000000 ms
    // is served as 4294967294. The 4294967295 marker then only ever means none or unknown.
    reg(
        QStringLiteral("Przelaczenie_Czas"), QStringLiteral("ms"),
        QStringLiteral("Czas ostatniego przełączenia (utrata źródła do zasilenia z rezerwy) "
                       "według przelaczenia.dbf (32 bity, starsze słowo pierwsze; 4294967295: "
                       "brak przełączeń albo czas nieznany)"),
        [ms32](const TUnitState& s) { return ms32(s.lastTransferMs); }, 2);
    reg(
        QStringLiteral("Przelaczenie_Przerwa"), QStringLiteral("ms"),
        QStringLiteral("Przerwa w zasilaniu odbiorów przy ostatnim przełączeniu (32 bity, "
                       "starsze słowo pierwsze; 4294967295: brak przełączeń albo nieznana)"),
        [ms32](const TUnitState& s) { return ms32(s.lastBreakMs); }, 2);
    reg(
        QStringLiteral("Przelaczenia"), {},
        QStringLiteral("Liczba przełączeń w przelaczenia.dbf (32 bity, starsze słowo pierwsze)"),
        [](const TUnitState& s) { return s.transfers; }, 2);
    // This is the last input register, at address 36, which makes the input space 37 registers
    // long.
    reg(QStringLiteral("Dni_Od_Proby"), QStringLiteral("d"),
        QStringLiteral("Pełne doby od początku ostatniego przełączenia rodzaju „próba” "
                       "(65535: brak próby)"),
        [](const TUnitState& s) { return s.daysSinceTest < 0 ? 65535 : s.daysSinceTest; });

    // --- discrete inputs (function 2): the same booleans bit by bit
    for (int n = 0; n < 3; ++n)
        bit(QStringLiteral("%1_Dobra").arg(QLatin1String(kLines[n])),
            QStringLiteral("Linia %1 dobra (stan 3)").arg(QLatin1String(kLines[n])),
            [i = size_t(n)](const TUnitState& s) { return s.lineStates[i] == 3; });
    // True only once a frame has arrived and fault bit 0 is clear. Before the first frame it reads
    // 0, whatever faults holds.
    bit(QStringLiteral("Wyjscie_Zasilone"),
        QStringLiteral("Linia wyjściowa zasilona (sterownik odpowiedział, bit 0 awarii "
                       "niezapalony)"),
        [](const TUnitState& s) { return s.frameAgeS >= 0 && !(s.faults & 1); });
    // Each bit's description is the first text faultTexts gives for that bit alone (mask 1 << b).
    // The eight bits take discrete addresses 4 to 11, after the three line bits and
    // Wyjscie_Zasilone.
    for (int b = 0; b < 8; ++b)
        bit(QStringLiteral("Awaria_bit_%1").arg(b), mqtt::faultTexts(1 << b).constFirst(),
            [b](const TUnitState& s) { return (s.faults >> b) & 1; });
    bit(QStringLiteral("Polaczenie"), QStringLiteral("Połączenie ze sterownikiem"),
        [](const TUnitState& s) { return s.link; });
    // Alarm kinds by their number (AlarmKind). An address once published
    // never moves: the eight kinds of the first map have their "active"
    // block, then their "unacknowledged" block; every kind added since has
    // its pair after them.
    constexpr int kFirstMapKinds = 8;
    // Sorted by kind number, so each block below lists kinds in ascending order whatever order
    // alarmKinds returns.
    std::vector<TAlarmKindInfo> kinds = alarmKinds();
    std::sort(kinds.begin(), kinds.end(),
              [](const auto& a, const auto& b) { return int(a.kind) < int(b.kind); });
    // Bit n of activeKinds, where n is the kind's number; the point is named after the kind's
    // settingsKey. unackedBit below does the same with unackedKinds.
    const auto activeBit = [&](const TAlarmKindInfo& k) {
        bit(QStringLiteral("Alarm_%1_Aktywny").arg(QLatin1String(k.settingsKey)),
            QStringLiteral("Alarm aktywny (bit %1): %2")
                .arg(int(k.kind))
                .arg(QString::fromUtf8(k.label)),
            [n = int(k.kind)](const TUnitState& s) { return (s.activeKinds >> n) & 1; });
    };
    const auto unackedBit = [&](const TAlarmKindInfo& k) {
        bit(QStringLiteral("Alarm_%1_Niepotwierdzony").arg(QLatin1String(k.settingsKey)),
            QStringLiteral("Alarm niepotwierdzony (bit %1): %2")
                .arg(int(k.kind))
                .arg(QString::fromUtf8(k.label)),
            [n = int(k.kind)](const TUnitState& s) { return (s.unackedKinds >> n) & 1; });
    };
    // Kinds 0 to 7 first get their whole block of "active" bits, then their block of
    // "unacknowledged" bits.
    for (const auto& k : kinds)
        if (int(k.kind) < kFirstMapKinds)
            activeBit(k);
    for (const auto& k : kinds)
        if (int(k.kind) < kFirstMapKinds)
            unackedBit(k);
    // The kinds there were when the transfer bit came after them; later kinds follow it.
    constexpr int kKindsBeforeTransfers = 9;
    // Only kind 8 passes this test, and it keeps its active/unacknowledged pair just before
    // Proba_Zalegla.
    for (const auto& k : kinds)
        if (int(k.kind) >= kFirstMapKinds && int(k.kind) < kKindsBeforeTransfers) {
            activeBit(k);
            unackedBit(k);
        }
    bit(QStringLiteral("Proba_Zalegla"),
        QStringLiteral("Próba zaległa: więcej niż %1 dób od ostatniej próby albo, gdy próby "
                       "nie było, od pierwszego wpisu przelaczenia.dbf (0 przy pustym)")
            .arg(mqtt::kTestOverdueDays),
        [](const TUnitState& s) { return s.testOverdue; });
    // Kinds 9 and up each add their pair after Proba_Zalegla, in kind order. A new kind therefore
    // only appends addresses.
    for (const auto& k : kinds)
        if (int(k.kind) >= kKindsBeforeTransfers) {
            activeBit(k);
            unackedBit(k);
        }

    // --- holding registers (function 3): the last complete read of the settings, read-only
    add(Space::HoldingRegister, 1, QStringLiteral("Ustawienia_Odczytane"), {},
        QStringLiteral("1: ustawienia odczytane ze sterownika (rejestr/sterownik.ini), 0: brak "
                       "odczytu (rejestry ustawień są wtedy zerami)"),
        [](const TUnitState& s) { return s.settingsKnown ? 1 : 0; });
    // The read time sits at holding addresses 1 and 2, so the settings fields start at 3.
    add(Space::HoldingRegister, 2, QStringLiteral("Ustawienia_Czas"), QStringLiteral("s"),
        QStringLiteral("Czas odczytu ustawień, sekundy od 1970-01-01 UTC (32 bity, starsze "
                       "słowo pierwsze)"),
        [](const TUnitState& s) { return s.settingsTime; });
    // Settings fields come first from configFields, then from customFields, one register each in
    // list order. Adding a field to the first list shifts the address of every custom field.
    for (const auto* fields : {&configFields(), &customFields()})
        for (const TFieldDesc& f : *fields) {
            // Tenths entries are served times ten with scale 0.1. 23.4 is sent as 234, and the
            // CSV's scale tells the reader to divide. llround rounds to the nearest integer,
            // halves away from zero, and a negative result ends at 0 after the clamp in fillImage.
            const bool tenths = f.kind == TFieldDesc::Entry && f.rule.kind == EntryKind::Tenths;
            QString description = f.spoken;
            // A choice's description lists every allowed value with its text, as "value text"
            // joined by ", ".
            if (f.kind == TFieldDesc::Choice) {
                QStringList items;
                for (int v : f.choices)
                    items << QStringLiteral("%1 %2").arg(v).arg(choiceText(f, v));
                description += QStringLiteral(": ") + items.join(QStringLiteral(", "));
            }
            add(
                Space::HoldingRegister, 1, f.key, unitOf(f.spoken), description,
                [get = f.get, tenths](const TUnitState& s) {
                    const double v = get(s.konf);
                    return qint64(std::llround(tenths ? v * 10 : v));
                },
                tenths ? 0.1 : 1);
        }
    return map;
}

} // namespace

// Codes 0 to 3, each as "code text" and joined by ", ". The Stan_ register descriptions embed this
// same string.
QString lineStateCodes() {
    QStringList codes;
    for (int c = 0; c < 4; ++c)
        codes << QStringLiteral("%1 %2").arg(c).arg(lineStateText(c));
    return codes.join(QStringLiteral(", "));
}

// Built on the first call; static initialisation of a local runs once even with concurrent
// callers. Later calls return the same vector, so addresses and value functions stay fixed for the
// whole run.
const std::vector<TPoint>& registerMap() {
    static const std::vector<TPoint> map = makeMap();
    return map;
}

// Scans the whole map on every call and returns 0 for a space with no points. For the input
// registers, the last point (Dni_Od_Proby at 36, one word) gives 37.
int spaceSize(Space space) {
    int size = 0;
    for (const TPoint& p : registerMap())
        if (p.space == space)
            size = std::max(size, p.address + p.words);
    return size;
}

// Each vector is reassigned at full size and zeroed first, so an image reused from an earlier
// state keeps nothing of it.
void fillImage(const TUnitState& state, TImage& image) {
    image.input.assign(size_t(spaceSize(Space::InputRegister)), 0);
    image.holding.assign(size_t(spaceSize(Space::HoldingRegister)), 0);
    image.discrete.assign(size_t(spaceSize(Space::DiscreteInput)), 0);
    for (const TPoint& p : registerMap()) {
        // Registers hold 0..65535 (two: 0..2^32-1); what does not fit is held at the limit.
        const qint64 max = p.words == 2                      ? 0xffffffffLL
                           : p.space == Space::DiscreteInput ? 1
                                                             : 0xffff;
        // Negative values become 0 and values above the point's limit become the limit. A discrete
        // input is capped at 1, and 70000 in a one-word register becomes 65535.
        const quint32 v = quint32(std::clamp<qint64>(p.value(state), 0, max));
        switch (p.space) {
        case Space::DiscreteInput: image.discrete[size_t(p.address)] = quint8(v); break;
        case Space::InputRegister:
        case Space::HoldingRegister: {
            auto& regs = p.space == Space::InputRegister ? image.input : image.holding;
            // 70000 (0x11170) in a two-word point writes 1 at the first address and 4464 (0x1170)
            // at the second.
            if (p.words == 2) {
                regs[size_t(p.address)] = quint16(v >> 16);
                regs[size_t(p.address + 1)] = quint16(v & 0xffff);
            } else {
                regs[size_t(p.address)] = quint16(v);
            }
            break;
        }
        }
    }
}

// Written into an in-memory buffer: a header row, then one row per point in map order.
QByteArray registerMapCsv() {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TCsvWriter csv(&buffer);
    csv.writeRow({QStringLiteral("adres"), QStringLiteral("funkcja"), QStringLiteral("rejestry"),
                  QStringLiteral("nazwa"), QStringLiteral("jednostka"), QStringLiteral("skala"),
                  QStringLiteral("opis")});
    // The scale is written with the Polish locale, so 0.1 appears with a decimal comma as "0,1"
    // and 1 as "1".
    const QLocale polish(QLocale::Polish, QLocale::Poland);
    for (const TPoint& p : registerMap())
        csv.writeRow({QString::number(p.address), QString::number(int(p.space)),
                      QString::number(p.words), p.name, p.unit, polish.toString(p.scale),
                      p.description});
    return buffer.data();
}

} // namespace qta::modbus
