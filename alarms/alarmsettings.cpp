/*
 * Reads and writes the [Alarmy] section of an INI file: which alarm kinds are on, whether there is
 * sound, the flicker delay and the transfer time limit. load starts from the defaults and
 * overrides only the keys present and valid, collecting a message for each bad value instead of
 * failing. save rewrites just this section in the existing file, keeping everything else, and
 * writes the result atomically through QSaveFile, throwing std::runtime_error on any failure.
 */
#include "alarms/alarmsettings.h"
#include "tables/inifile.h"

#include <QSaveFile>
#include <stdexcept>
#include <string>

namespace qta {

namespace {
constexpr const char* kSection = "Alarmy";
constexpr const char* kSound = "Dzwiek";
constexpr const char* kFlicker = "OpoznienieMigotania";
constexpr const char* kTransferLimit = "CzasPrzelaczenia";

// "1"/"0" as written; also the words people type by hand.
std::optional<bool> parseBool(const QString& v) {
    // Trimmed and lowercased first, so " TAK " and "On" are accepted; anything else gives no value
    // and the caller keeps its default.
    const QString t = v.trimmed().toLower();
    if (t == u"1" || t == u"tak" || t == u"true" || t == u"on")
        return true;
    if (t == u"0" || t == u"nie" || t == u"false" || t == u"off")
        return false;
    return std::nullopt;
}
} // namespace

TAlarmSettings TAlarmSettings::load(const QString& path, QStringList* problems) {
    TAlarmSettings s;
    CSimpleIniA ini;
    const TIniFile file = readIniFile(path, ini);
    // A missing file and an unreadable one both give the defaults; only the unreadable one adds a
    // problem.
    if (!file.ok()) {
        // No file: the defaults, as on a first start. A file that is there but
        // cannot be read is said, or the user's settings would be ignored
        // without a word.
        if (file.status == TIniFile::Failed && problems)
            *problems << file.reason + QStringLiteral("; przyjęto ustawienia domyślne");
        return s;
    }
    // Returns no value for an absent key, so an absent key keeps its default and raises no
    // complaint.
    const auto value = [&ini](const char* key) -> std::optional<QString> {
        const char* v = ini.GetValue(kSection, key, nullptr);
        if (!v)
            return std::nullopt;
        return QString::fromUtf8(v);
    };
    const auto complain = [problems](const char* key, const QString& v, const QString& why) {
        if (problems)
            *problems << QStringLiteral("[Alarmy] %1=%2: %3").arg(QLatin1String(key), v, why);
    };
    for (const TAlarmKindInfo& k : alarmKinds()) {
        if (const auto v = value(k.settingsKey)) {
            if (const auto b = parseBool(*v))
                s.enabled[k.kind] = *b;
            else
                complain(k.settingsKey, *v, QStringLiteral("oczekiwano 1 albo 0; alarm włączony"));
        }
    }
    if (const auto v = value(kSound)) {
        if (const auto b = parseBool(*v))
            s.sound = *b;
        else
            complain(kSound, *v, QStringLiteral("oczekiwano 1 albo 0; dźwięk włączony"));
    }
    // The complaint quotes the value already in `into`, the default, as the one taken. Example:
    // OpoznienieMigotania=abc, with the 5 s default, reports "przyjęto 5".
    const auto seconds = [&](const char* key, int lo, int hi, int& into) {
        const auto v = value(key);
        if (!v)
            return;
        bool ok = false;
        const int n = v->trimmed().toInt(&ok);
        if (ok && n >= lo && n <= hi)
            into = n;
        else
            complain(key, *v,
                     QStringLiteral("oczekiwano liczby sekund od %1 do %2; przyjęto %3")
                         .arg(lo)
                         .arg(hi)
                         .arg(into));
    };
    // A flicker delay of 0 is allowed and makes alarms clear at once; the transfer limit must be
    // at least 1 second.
    seconds(kFlicker, 0, kMaxFlickerSeconds, s.flickerSeconds);
    seconds(kTransferLimit, 1, kMaxTransferLimitSeconds, s.transferLimitSeconds);
    return s;
}

void TAlarmSettings::save(const QString& path) const {
    const auto fail = [&path](const QString& why) {
        throw std::runtime_error(
            QStringLiteral("Nie zapisano ustawień alarmów w %1: %2").arg(path, why).toStdString());
    };
    // The rest of the file (other sections, comments) is kept: read it first.
    // A missing file is written anew.
    CSimpleIniA ini;
    const TIniFile file = readIniFile(path, ini);
    // A missing file is not an error and is written anew; only an unreadable one stops the save,
    // so a file that cannot be parsed is never overwritten.
    if (file.status == TIniFile::Failed)
        fail(file.reason);
    const bool signature = file.signature;
    // Writes "key=value" with no spaces around the equals sign.
    ini.SetSpaces(false);
    for (const TAlarmKindInfo& k : alarmKinds())
        ini.SetValue(kSection, k.settingsKey, isEnabled(k.kind) ? "1" : "0");
    ini.SetValue(kSection, kSound, sound ? "1" : "0");
    ini.SetValue(kSection, kFlicker, std::to_string(flickerSeconds).c_str());
    ini.SetValue(kSection, kTransferLimit, std::to_string(transferLimitSeconds).c_str());
    std::string text;
    if (ini.Save(text, false) < 0)
        fail(QStringLiteral("błąd składania pliku"));
    // The signature bytes are written back only if the file read had them, so its encoding marker
    // is kept as found.
    QByteArray bytes = signature ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    bytes += QByteArray::fromStdString(text);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old settings whole.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        fail(out.errorString());
}

} // namespace qta
