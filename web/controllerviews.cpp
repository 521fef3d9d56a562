// What a controller's page reads, and the one thing it writes: the event log
// a page at a time with its date filter and its CSV, a remark typed into a
// row (rejestr.dbf only, refused as the event-log window refuses it), and the
// configuration of the last complete read. Nothing here reaches the
// controller.
#include "web/console.h"

#include "history/rejestrmodel.h"
#include "mimic/mimicview.h"
#include "report/reportcontent.h"
#include "settings/controllerfile.h"
#include "tables/table.h"
#include "web/eventpage.h"
#include "web/sitejson.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace qta::web {

namespace {

// Returns a copy of the first unit whose name equals `name` exactly; nullopt when none does.
std::optional<TSiteUnit> unitOf(const TSite& site, const QString& name) {
    for (const TSiteUnit& u : site.units())
        if (u.name == name)
            return u;
    return std::nullopt;
}

// The name is cut to 64 characters, so a long query value cannot fill the error text.
THttpResponse noController(const QString& name) {
    return THttpResponse::error(404, QStringLiteral("Nie ma sterownika „%1”").arg(name.left(64)));
}

// 503 rather than 404: the controller exists, but its event-log table is not active now.
THttpResponse noLog(const QString& name) {
    return THttpResponse::error(
        503, QStringLiteral("Rejestr zdarzeń sterownika „%1” nie jest otwarty").arg(name));
}

} // namespace

// Answers one page of the event log as JSON. The checks run in order (controller, open table,
// period, page number), and each failure returns at once with its own status.
THttpResponse TWebConsole::eventLogPage(const THttpRequest& r, const TSession& s) {
    const QString name = r.param("c");
    const auto u = unitOf(site_, name);
    if (!u)
        return noController(name);
    TTable* table = u->core->Rejestr();
    if (!table || !table->Active())
        return noLog(name);
    QString problem;
    // od and do give the period; a problem with either is a 400 before the table is touched.
    const TExportPeriod period = periodFromQuery(r.param("od"), r.param("do"), problem);
    if (!problem.isEmpty())
        return THttpResponse::error(400, problem);
    const QString pageText = r.param("strona");
    bool ok = true;
    // A missing strona means page 1 and non-digits are refused; any other check of the number is
    // left to eventPage, whose problem text becomes a 400.
    const int page = pageText.isEmpty() ? 1 : pageText.toInt(&ok);
    if (!ok)
        return THttpResponse::error(400, QStringLiteral("Numer strony musi być liczbą"));
    TEventPage p;
    try {
        p = eventPage(*table, period, page);
    } catch (const ETable& e) { // a date that cannot be read while bisecting
        return THttpResponse::error(500, e.message());
    }
    if (!p.problem.isEmpty())
        return THttpResponse::error(400, p.problem);
    QJsonArray rows;
    for (const TEventRow& row : p.rows)
        rows.append(
            QJsonObject{{"row", row.row}, {"cells", QJsonArray::fromStringList(row.texts)}});
    QStringList columns;
    for (int c = 0; c < TRejestrModel::ColumnCount; ++c)
        columns << TRejestrModel::title(c);
    return THttpResponse::json(QJsonObject{
        {"columns", QJsonArray::fromStringList(columns)},
        {"rows", rows},
        {"total", p.total},
        {"page", p.page},
        {"pages", p.pages},
        {"tableRows", table->RecordCount()},
        {"canRemark", roleAllows(s.role, Role::Operator) && !table->ReadOnly()},
    });
}

// Same checks as eventLogPage, without a page. A TTableExportJob then writes the CSV, and the
// reply is sent later from its finished signal, so this returns before the answer exists.
void TWebConsole::eventLogCsv(const THttpRequest& r, const TReply& reply, const TSession& s) {
    const QString name = r.param("c");
    const auto u = unitOf(site_, name);
    if (!u) {
        reply.send(noController(name));
        return;
    }
    TTable* table = u->core->Rejestr();
    if (!table || !table->Active()) {
        reply.send(noLog(name));
        return;
    }
    QString problem;
    const TExportPeriod period = periodFromQuery(r.param("od"), r.param("do"), problem);
    if (!problem.isEmpty()) {
        reply.send(THttpResponse::error(400, problem));
        return;
    }
    // Written by a worker through a table of its own (the rows there when it
    // starts), as the event-log window's export is, into a file of its own.
    auto dir = std::make_shared<QTemporaryDir>();
    const QString file = dir->filePath(QStringLiteral("rejestr.csv"));
    auto* job = new TTableExportJob(table->fileName(), file, period, this);
    // The object text for the activity log; an open side of the period is left empty.
    const QString object = QStringLiteral("%1: %2 – %3")
                               .arg(name, period.from ? period.from->toString(Qt::ISODate) : "",
                                    period.to ? period.to->toString(Qt::ISODate) : "");
    // User and peer are copied, so the lambda does not depend on the session or the request still
    // existing when the job finishes.
    const QString user = s.user;
    const QHostAddress peer = r.peer;
    connect(job, &TWorkerJob::finished, this,
            [this, job, dir, file, reply, user, peer, object](bool done, const QString& error) {
                // done false means the export was stopped; done with an error is a failure too.
                // Only done with no error reads the file.
                QString why = done ? error : QStringLiteral("eksport przerwano");
                QByteArray body;
                if (why.isEmpty()) {
                    QFile f(file);
                    if (f.open(QIODevice::ReadOnly))
                        body = f.readAll();
                    else
                        why = f.errorString();
                }
                // Recorded before the reply in every case; on success the details carry the job's
                // row count.
                record(user, peer, QStringLiteral("eksport rejestru zdarzeń"), object,
                       why.isEmpty() ? kSuccess : kFailed,
                       why.isEmpty() ? QStringLiteral("wiersze: %1").arg(job->rows()) : why);
                if (!why.isEmpty()) {
                    reply.send(THttpResponse::error(500, why));
                } else {
                    reply.send(THttpResponse::csv(body, "rejestr.csv"));
                }
                // deleteLater, not delete, since the job is still emitting this signal.
                job->deleteLater();
            });
    job->start();
}

// The body's row is zero-based and shown one-based; a missing row is read as -1 and shows as 0.
QString TWebConsole::remarkObject(const THttpRequest& r) {
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    return QStringLiteral("%1: wiersz %2")
        .arg(o.value(u"controller").toString().left(64))
        .arg(o.value(u"row").toInt(-1) + 1);
}

// An operator's: routes.cpp refused the others.
THttpResponse TWebConsole::storeRemark(const THttpRequest& r, const TSession& s) {
    // A body that is not a JSON object gives an empty object: the name is empty and the unit
    // lookup answers 404.
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    const QString name = o.value(u"controller").toString();
    const int row = o.value(u"row").toInt(-1);
    const QString text = o.value(u"text").toString();
    const QString object = remarkObject(r);
    const QString what = QStringLiteral("uwaga w rejestrze zdarzeń");
    const auto u = unitOf(site_, name);
    if (!u)
        return noController(name);
    TTable* table = u->core->Rejestr();
    if (!table || !table->Active())
        return noLog(name);
    // text must be a JSON string, not merely absent; row must lie in 0..RecordCount()-1 of the
    // table as it is now.
    if (!o.value(u"text").isString() || row < 0 || row >= table->RecordCount())
        return THttpResponse::error(
            400, QStringLiteral("Nie ma wiersza %1 w rejestrze zdarzeń").arg(row + 1));
    const int field = table->fieldIndex(QStringLiteral("UWAGI"));
    // The remark's own check against the table's code page comes first, then read-only, then the
    // write; the first problem found is the one answered.
    QString problem = TRejestrModel::remarkProblem(text, table->codePage());
    if (problem.isEmpty() && table->ReadOnly())
        problem = QStringLiteral("Uwagi nie zapisano: rejestr jest tylko do odczytu.");
    if (problem.isEmpty()) {
        try {
            table->rewriteString(row, field, text);
        } catch (const ETable& e) {
            problem = QStringLiteral("Uwagi nie zapisano: %1.").arg(e.message());
        }
    }
    // Every outcome past the row check is recorded: success with the text, or refused with the
    // problem.
    record(s.user, r.peer, what, object, problem.isEmpty() ? kSuccess : kRefused,
           problem.isEmpty() ? text : problem);
    if (!problem.isEmpty())
        return THttpResponse::error(409, problem);
    QString stored = text;
    try {
        stored = table->stringValue(row, field); // as the file now holds it
    } catch (const ETable&) {
    }
    return THttpResponse::json(QJsonObject{{"ok", true}, {"text", stored}});
}

// A missing or unreadable controller file is answered with known false and a note, not with an
// error status.
THttpResponse TWebConsole::configuration(const THttpRequest& r) {
    const QString name = r.param("c");
    const auto u = unitOf(site_, name);
    if (!u)
        return noController(name);
    const QString path = u->core->controllerFilePath();
    if (!QFileInfo::exists(path))
        return THttpResponse::json(
            QJsonObject{{"known", false},
                        {"note", QStringLiteral("Sterownik nie został jeszcze w całości odczytany "
                                                "(brak pliku rejestr/sterownik.ini)")}});
    TSettingsFile f;
    try {
        f = readSettingsFile(path);
    } catch (const EBackup& e) {
        return THttpResponse::json(
            QJsonObject{{"known", false}, {"note", QString::fromStdString(e.what())}});
    }
    QJsonArray groups;
    for (const TSettingsGroup& g : settingsGroups()) {
        // Custom groups need the file's custom section and the others its configuration section; a
        // group whose section is absent is left out.
        if (g.custom ? !f.hasCustom : !f.hasConfig)
            continue;
        QJsonArray rows;
        for (const char* c : g.components)
            if (const TFieldDesc* d =
                    findField(g.custom ? customFields() : configFields(), QLatin1String(c)))
                rows.append(QJsonArray::fromStringList(settingRow(*d, f.konf)));
        groups.append(QJsonObject{{"title", g.title}, {"rows", rows}});
    }
    return THttpResponse::json(QJsonObject{{"known", true},
                                           {"id", f.controllerId},
                                           {"read", isoOrEmpty(f.saved)},
                                           {"groups", groups}});
}

THttpResponse TWebConsole::mimicLayoutAnswer(const THttpRequest& r) {
    bool ok = false;
    const int program = r.param("program").toInt(&ok);
    // A program that is not a number is treated as one with no layout.
    const TMimicLayout* layout = ok ? mimicLayout(program) : nullptr;
    if (!layout)
        return THttpResponse::error(
            404, QStringLiteral("Program %1 nie ma schematu").arg(r.param("program").left(8)));
    THttpResponse out = THttpResponse::json(mimicLayoutJson(*layout));
    out.noStore = false; // the same for as long as the collector runs
    return out;
}

} // namespace qta::web
