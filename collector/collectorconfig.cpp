/*
 * Turns the collector's INI file into a TCollectorConfig. A missing or unusable file yields only
 * an error, with `readable` left false. Otherwise the mqtt, email, modbus and web sections go to
 * their own readers, and every other section becomes a controller candidate. Candidates are
 * checked one by one for name, unit, transfer limit, port and folder. Three passes then refuse any
 * that share a folder, an identity or an MQTT topic level, and a last pass withdraws Modbus
 * service from controllers sharing a unit identifier. Problems collect as Polish messages in
 * `errors`.
 */
#include "collector/collectorconfig.h"
#include "alarms/alarmsettings.h"
#include "mqtt/mqttpayload.h"
#include "tables/inifile.h"
#include "web/users.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

namespace qta {

namespace {

// Case-insensitive, so "[MQTT]" is reserved too and never read as a controller.
bool reserved(const QString& section) {
    return section.compare(QLatin1String("collector"), Qt::CaseInsensitive) == 0 ||
           section.compare(QLatin1String("mqtt"), Qt::CaseInsensitive) == 0 ||
           section.compare(QLatin1String("modbus"), Qt::CaseInsensitive) == 0 ||
           section.compare(QLatin1String("email"), Qt::CaseInsensitive) == 0 ||
           section.compare(QLatin1String("web"), Qt::CaseInsensitive) == 0;
}

// An absent key gives a null QString; a present one is trimmed, so "Port=  " counts as empty.
QString value(const CSimpleIniA& ini, const QString& section, const char* key) {
    const char* v = ini.GetValue(section.toUtf8().constData(), key, nullptr);
    return v ? QString::fromUtf8(v).trimmed() : QString();
}

// The same folder however it is written: through its real path once it exists.
QString folderKey(const QString& folder) {
    // canonicalFilePath is empty for a path that does not exist yet; the cleaned absolute path is
    // used then. So "data/../A" and "A" give one key either way.
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

TCollectorConfig readCollectorConfig(const QString& path) {
    TCollectorConfig c;
    CSimpleIniA ini;
    const TIniFile file = readIniFile(path, ini);
    // A missing file gets its own message; every other failure uses the reader's error text.
    if (file.status == TIniFile::Missing) {
        c.errors << QStringLiteral("brak pliku konfiguracji %1").arg(path);
        return c;
    }
    if (!file.ok()) {
        c.errors << file.error;
        return c;
    }
    c.readable = true;

    // Relative paths resolve against the configuration file's folder, not the working directory.
    // For example, /etc/qta/c.ini with DataRoot=data gives /etc/qta/data.
    const QDir base = QFileInfo(path).absoluteDir();
    QString dataRoot = value(ini, QStringLiteral("collector"), "DataRoot");
    if (!dataRoot.isEmpty())
        dataRoot = QDir::cleanPath(base.absoluteFilePath(dataRoot));

    c.mqtt =
        mqtt::mqttSettings([&](const char* key) { return value(ini, QStringLiteral("mqtt"), key); },
                           base.absolutePath(), c.errors);
    c.email = email::emailSettings(
        [&](const char* key) { return value(ini, QStringLiteral("email"), key); },
        base.absolutePath(), c.errors);
    c.dataRoot = dataRoot.isEmpty() ? base.absolutePath() : dataRoot;

    c.modbus = modbus::modbusSettings(
        ini.GetSection("modbus") != nullptr,
        [&](const char* key) { return value(ini, QStringLiteral("modbus"), key); }, c.errors);

    c.web = web::webSettings(
        ini.GetSection("web") != nullptr,
        [&](const char* key) { return value(ini, QStringLiteral("web"), key); },
        base.absolutePath(), c.errors);
    c.web.stateDir = dataRoot.isEmpty() ? base.absolutePath() : dataRoot;
    c.web.usersFile = web::TUsersFile::besideConfig(path);

    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    // Sorting by load order makes `position` follow the file's order of sections rather than the
    // container's order.
    sections.sort(CSimpleIniA::Entry::LoadOrder());
    QList<TControllerEntry> candidates;
    // Counts every non-reserved section, including ones refused later. For [collector], [A],
    // [x:y], [B], A is 1 and B is 3.
    int position = 0;
    for (const auto& s : sections) {
        const QString name = QString::fromUtf8(s.pItem).trimmed();
        if (reserved(name))
            continue;
        ++position;
        // A colon or a newline in the name is refused.
        if (name.isEmpty() || name.contains(QLatin1Char(':')) || name.contains(QLatin1Char('\n'))) {
            c.errors << QStringLiteral("[%1]: nazwa sekcji nie nadaje się na nazwę sterownika")
                            .arg(name);
            continue;
        }
        TControllerEntry e;
        e.name = name;
        e.port = value(ini, name, "Port");
        e.id = value(ini, name, "Id");
        // The unit identifier: given, or the section's place among the
        // controllers (a section refused below keeps its place, so that the
        // others' identifiers do not move).
        const QString unit = value(ini, name, "Jednostka");
        bool numeric = true;
        // An empty Jednostka= takes the position. A non-number makes toInt clear `numeric`, so
        // "abc" is reported, not silently used as 0.
        e.unit = unit.isEmpty() ? position : unit.toInt(&numeric);
        // The message shows the text as given, or the position when none was given. Unit 0 means
        // not served over Modbus, but the section is still kept.
        if (!numeric || e.unit < 1 || e.unit > 247) {
            c.errors << QStringLiteral("[%1]: Jednostka=%2 poza zakresem 1–247 (sterownik nie "
                                       "będzie widoczny przez Modbus)")
                            .arg(name, unit.isEmpty() ? QString::number(e.unit) : unit);
            e.unit = 0;
        }
        // A value out of range or not a number is reported and leaves transferLimitSeconds at 0,
        // so the folder's alarm settings apply.
        if (const QString limit = value(ini, name, "CzasPrzelaczenia"); !limit.isEmpty()) {
            bool ok = false;
            const int n = limit.toInt(&ok);
            if (ok && n >= 1 && n <= TAlarmSettings::kMaxTransferLimitSeconds)
                e.transferLimitSeconds = n;
            else
                c.errors << QStringLiteral("[%1]: CzasPrzelaczenia=%2 poza zakresem 1–%3 s "
                                           "(przyjęto ustawienia alarmów folderu)")
                                .arg(name, limit)
                                .arg(TAlarmSettings::kMaxTransferLimitSeconds);
        }
        QString folder = value(ini, name, "Folder");
        // Runs after the unit and limit checks, so a section refused here may already have errors
        // from those checks.
        if (e.port.isEmpty()) {
            c.errors << QStringLiteral("[%1]: brak Port=").arg(name);
            continue;
        }
        if (folder.isEmpty() && dataRoot.isEmpty()) {
            c.errors
                << QStringLiteral("[%1]: brak Folder= (i brak DataRoot= w [collector])").arg(name);
            continue;
        }
        // Reached only with a DataRoot, so the folder defaults to the section's name under it.
        if (folder.isEmpty())
            folder = name;
        // Absolute folders stay as given. Relative ones go under DataRoot, or else under the
        // file's folder: DataRoot=/srv/qta with Folder=A gives /srv/qta/A.
        e.folder =
            QDir::cleanPath((dataRoot.isEmpty() ? base : QDir(dataRoot)).absoluteFilePath(folder));
        candidates << e;
    }

    // Controllers that would share what must be theirs alone: neither runs.
    // One folder: they would fight over its tables. One identity (Id= or the
    // section's name): one device to a subscriber, their events mixed. One
    // topic level (names that differ only where MQTT topics cannot carry a
    // character): one set of topics.
    const auto refuseShared = [&c](const QList<TControllerEntry>& entries, auto keyOf,
                                   auto sharedText) {
        QMap<QString, QStringList> byKey;
        for (const TControllerEntry& e : entries)
            byKey[keyOf(e)] << e.name;
        QList<TControllerEntry> kept;
        for (const TControllerEntry& e : entries) {
            const QStringList& sharing = byKey[keyOf(e)];
            // A key held by one section keeps it. For a shared key, only the first sharer in file
            // order writes the one message naming all of them, and none is kept.
            if (sharing.size() == 1)
                kept << e;
            else if (sharing.constFirst() == e.name)
                c.errors << QStringLiteral("sekcje [%1] mają %2: żadna nie zostanie uruchomiona")
                                .arg(sharing.join(QStringLiteral("], [")), sharedText(e));
        }
        return kept;
    };
    // The passes run in sequence, each on the previous pass's survivors. If A and B share a folder
    // and B and C share an Id, A and B go in the first pass, and C then stands alone.
    c.controllers = refuseShared(
        candidates, [](const TControllerEntry& e) { return folderKey(e.folder); },
        [](const TControllerEntry& e) { return QStringLiteral("ten sam folder ") + e.folder; });
    c.controllers = refuseShared(
        c.controllers, [](const TControllerEntry& e) { return e.key(); },
        [](const TControllerEntry& e) {
            return QStringLiteral("ten sam identyfikator %1 (Id= lub nazwa sekcji)").arg(e.key());
        });
    c.controllers = refuseShared(
        c.controllers, [](const TControllerEntry& e) { return mqtt::topicLevel(e.name); },
        [](const TControllerEntry& e) {
            return QStringLiteral("ten sam poziom tematów MQTT %1 (znaki spoza tematów "
                                  "zamienione na _)")
                .arg(mqtt::topicLevel(e.name));
        });

    // One unit identifier, two controllers: a Modbus master could not tell
    // them apart, so neither is served (both still run).
    QMap<int, QStringList> byUnit;
    // Unit 0 is left out of the grouping, so unserved controllers never count as sharing.
    for (const TControllerEntry& e : c.controllers)
        if (e.unit > 0)
            byUnit[e.unit] << e.name;
    // Every sharer's unit is reset to 0 and one message names them all. The controllers themselves
    // stay in the list.
    for (TControllerEntry& e : c.controllers) {
        const QStringList& sharing = byUnit[e.unit];
        if (e.unit == 0 || sharing.size() == 1)
            continue;
        if (sharing.constFirst() == e.name)
            c.errors << QStringLiteral("sekcje [%1] mają tę samą Jednostka=%2 (jawnie lub z "
                                       "kolejności sekcji): żadna nie będzie widoczna przez Modbus")
                            .arg(sharing.join(QStringLiteral("], [")))
                            .arg(e.unit);
        e.unit = 0;
    }
    return c;
}

} // namespace qta
