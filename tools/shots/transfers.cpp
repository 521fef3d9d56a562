// Screenshots of the window "Przełączenia": a month of transfers at a plant
// room (outages, monthly tests, one with the link lost and the return not
// seen), one selected for classification, and the same folder read-only.
#include "core/controller.h"
#include "history/transferwindow.h"
#include "tables/table.h"
#include "transfers/transferjournal.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Processes pending events first so the form's latest layout and paint are in the grab, prints
// "wrote" or "FAILED" with the path, and returns whether the PNG was saved so the caller can AND
// the results together.
bool saveTransferShot(QWidget* w, const QString& path) {
    QCoreApplication::processEvents();
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Appends six transfer records to the journal at file, then classifies three of them by append
// index (0, 1 and 5), leaving the other three unclassified for the screenshots.
void writeTransferMonth(const QString& file) {
    using namespace qta;
    TTransferJournal j(file);
    j.open();
    const QDate first(2026, 11, 3);
    struct Row {
        int day, hour, minute, from, to;
        qint64 transfer, gap, reserve, back, resolution;
        int flags;
    };
    // Day is an offset from first, so {14, 22, 5, ...} starts fourteen days after it at 22:05:12;
    // the fourth row carries -1 for reserve and return together with the link-lost and no-return
    // flags.
    const std::array<Row, 6> rows{{
        {0, 10, 0, 1, 5, 6200, 5800, 900'000, 400, 500, 0},
        {6, 3, 17, 1, 5, 7400, 6900, 2'540'000, 500, 500, 0},
        {11, 14, 42, 1, 2, 900, 600, 42'000, 300, 500, 0},
        {14, 22, 5, 1, 5, 12'300, 11'800, -1, -1, 2000, TransferLinkLost | TransferNoReturn},
        {20, 9, 30, 4, 5, 6600, 6100, 3'725'000, 500, 500, TransferGeneratorEarly},
        {27, 10, 0, 1, 5, 6100, 5600, 1'200'000, 400, 500, 0},
    }};
    for (const Row& r : rows) {
        TTransferRecord t;
        t.start = QDateTime(first.addDays(r.day), QTime(r.hour, r.minute, 12));
        t.program = r.from == 4 ? 5 : 2;
        t.fromLine = r.from;
        t.toLine = r.to;
        t.transferMs = r.transfer;
        t.breakMs = r.gap;
        // Generator time is derived rather than listed: 400 ms under the transfer time, so 6200
        // gives 5800.
        t.generatorMs = r.transfer - 400;
        t.reserveMs = r.reserve;
        t.returnBreakMs = r.back;
        t.resolutionMs = r.resolution;
        t.flags = r.flags;
        j.append(t);
    }
    // Indices passed to classify follow append order, so 0 is the first row above and 5 the last.
    j.classify(0, TransferKind::Test, QStringLiteral("serwis (qta504)"),
               QDateTime(first, QTime(10, 20)), QStringLiteral("próba miesięczna generatora"));
    j.classify(1, TransferKind::Outage, QStringLiteral("dyżurny (www)"),
               QDateTime(first.addDays(6), QTime(7, 5)),
               QStringLiteral("zanik sieci po burzy, zgłoszone do dystrybutora"));
    j.classify(5, TransferKind::Test, QStringLiteral("serwis (qta504)"),
               QDateTime(first.addDays(27), QTime(10, 30)), QStringLiteral("próba miesięczna"));
}

} // namespace

bool shootTransfers(const QString& outDir) {
    // Everything lives in a temporary directory that is removed when dir goes out of scope; the
    // rejestr subfolder has to exist before the tables are created in it.
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir().mkpath(dir.filePath(QStringLiteral("rejestr"))))
        return false;
    const QString r = dir.filePath(QStringLiteral("rejestr/"));
    qta::TTable::createRejestr(r + QStringLiteral("rejestr.dbf"));
    qta::TTable::createLinia(r + QStringLiteral("linia.dbf"));
    writeTransferMonth(r + QStringLiteral("przelaczenia.dbf"));
    bool ok = true;
    {
        qta::TNullView view;
        qta::TQTA504Core core(&view);
        core.Timer2.stop();
        core.Timer3.stop();
        core.setDataFolder(dir.path());
        core.openTables();
        qta::TTransferForm form(core);
        form.resize(1400, 330);
        form.show();
        ok &= saveTransferShot(&form, outDir + QStringLiteral("/przelaczenia_1_open.png"));
        // The second shot shows row 2 selected, the kind combo moved to index 1 and a remark typed
        // into the form.
        form.grid()->selectRow(2);
        form.kindEdit()->setCurrentIndex(1);
        form.remarkEdit()->setText(QStringLiteral("zanik N1, wyłącznik w rozdzielni"));
        ok &= saveTransferShot(&form, outDir + QStringLiteral("/przelaczenia_2_selected.png"));
        // Closing the tables before the block ends lets the second core below open the same folder
        // afresh.
        core.closeAll();
    }
    {
        qta::TNullView view;
        qta::TQTA504Core core(&view);
        core.setDataFolder(dir.path());
        // The same folder is opened read-only, and the kind filter is set to index 3 before the
        // form is shown, so the first grab already has it.
        core.openTablesReadOnly();
        qta::TTransferForm form(core);
        form.resize(1400, 330);
        form.kindFilter()->setCurrentIndex(3);
        form.show();
        ok &= saveTransferShot(&form, outDir + QStringLiteral("/przelaczenia_3_readonly.png"));
        core.closeAll();
    }
    return ok;
}
