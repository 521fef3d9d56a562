// The window "Przełączenia" in the program's main window on the offscreen
// platform, over a transfer journal of three records in a temporary data
// folder: newest first with the figures' texts, a classification through the
// controls rewriting its row (read back from the file), a refused remark kept,
// the kind and date filters, the CSV of what is shown, and a read-only folder
// whose journal another program writes: shown, followed, not editable.
#include "app/mainwindow.h"
#include "app/wiring.h"
#include "history/transfermodel.h"
#include "history/transferwindow.h"
#include "tables/table.h"
#include "transfers/transfercsv.h"
#include "transfers/transferjournal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace qta;

namespace {

const QDateTime kStart(QDate(2026, 12, 1), QTime(6, 15, 30, 250));

// Three transfers on three days, written oldest first: a full one, one whose
// return was not seen with the link lost, one already classified as a test.
std::vector<TTransferRecord> threeRecords() {
    TTransferRecord full;
    full.start = kStart;
    full.program = 2;
    full.fromLine = 1;
    full.toLine = 5;
    full.transferMs = 6000;
    full.breakMs = 1500;
    full.reserveMs = 3'725'000;
    full.returnBreakMs = 500;
    full.resolutionMs = 500;

    TTransferRecord open;
    open.start = kStart.addDays(3);
    open.program = 5;
    open.fromLine = 4;
    open.flags = TransferLinkLost | TransferNoReturn;
    open.resolutionMs = 2000;

    TTransferRecord test = full;
    test.start = kStart.addDays(7);
    test.toLine = 6;
    test.kind = TransferKind::Test;
    test.who = QStringLiteral("jan (www)");
    test.classified = QDateTime(QDate(2026, 12, 8), QTime(6, 30)); // whole seconds, as stored
    test.remark = QStringLiteral("próba generatora");
    return {full, open, test};
}

void writeJournal(const QString& file, const std::vector<TTransferRecord>& records) {
    TTransferJournal j(file);
    j.open();
    for (const TTransferRecord& r : records)
        j.append(r);
}

QStringList column(const TTransferModel& m, int c) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.index(r, c).data().toString();
    return out;
}

} // namespace

class TestTransferWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TQTA504> main_;
    QString oldCwd_;

    QString journalPath() const {
        return dir_->filePath(QStringLiteral("rejestr/przelaczenia.dbf"));
    }

    // The main window with its tables open and "Przełączenia" opened from the menu.
    TTransferForm& openWindow() {
        main_ = std::make_unique<TQTA504>();
        wireWindows(*main_);
        main_->setGeometry(0, 0, 1280, 800);
        main_->show();
        main_->core.openTables();
        main_->Widok_Przelaczenia->trigger();
        TChildWindow* w = main_->windowItem(main_->Widok_Przelaczenia)->window();
        auto* f = w ? qobject_cast<TTransferForm*>(w->widget()) : nullptr;
        if (!f)
            qFatal("no window Przełączenia");
        return *f;
    }
    std::vector<TTransferRecord> fileRecords() const {
        TTransferJournal j(journalPath());
        j.openReadOnly();
        return j.readAll();
    }

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        oldCwd_ = QDir::currentPath();
        QDir::setCurrent(dir_->path());
        QVERIFY(QDir().mkpath(QStringLiteral("rejestr")));
        TTable::createRejestr(QStringLiteral("rejestr/rejestr.dbf"));
        TTable::createLinia(QStringLiteral("rejestr/linia.dbf"));
        writeJournal(journalPath(), threeRecords());
    }
    void cleanup() {
        if (main_)
            main_->close();
        main_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(oldCwd_);
        dir_.reset();
    }

    // Newest first, each figure with its resolution, empty where unknown,
    // the flags in words; the controls named for a screen reader.
    void listsNewestFirstWithFigures() {
        TTransferForm& f = openWindow();
        QVERIFY(main_->Widok_Przelaczenia->isChecked());
        QCOMPARE(f.windowTitle(), QStringLiteral("Przełączenia"));
        const TTransferModel& m = *f.model();
        QStringList titles;
        for (int c = 0; c < m.columnCount(); ++c)
            titles << m.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, (QStringList{"Początek", "Z linii", "Na linię", "Czas przełączenia",
                                      "Przerwa", "Na rezerwie", "Przerwa powrotu",
                                      "Uwagi o pomiarze", "Rodzaj", "Kto", "Uwagi"}));
        QCOMPARE(
            column(m, TTransferModel::ColStart),
            (QStringList{"2026-12-08 06:15:30", "2026-12-04 06:15:30", "2026-12-01 06:15:30"}));
        QCOMPARE(column(m, TTransferModel::ColFrom), (QStringList{"N1", "N1 i N3", "N1"}));
        QCOMPARE(column(m, TTransferModel::ColTo), (QStringList{"N3 i S", "", "N1 i S"}));
        QCOMPARE(column(m, TTransferModel::ColTransfer),
                 (QStringList{"6,0 s ± 0,5 s", "", "6,0 s ± 0,5 s"}));
        QCOMPARE(column(m, TTransferModel::ColBreak),
                 (QStringList{"1,5 s ± 0,5 s", "", "1,5 s ± 0,5 s"}));
        QCOMPARE(m.index(2, TTransferModel::ColReserve).data().toString(),
                 transferFigureText(3'725'000, 500));
        QCOMPARE(m.index(1, TTransferModel::ColFlags).data().toString(),
                 transferFlagsText(TransferLinkLost | TransferNoReturn));
        QCOMPARE(column(m, TTransferModel::ColKind),
                 (QStringList{"próba", "nieokreślony", "nieokreślony"}));
        QCOMPARE(m.index(0, TTransferModel::ColRemark).data().toString(),
                 QStringLiteral("próba generatora"));
        QCOMPARE(f.message()->text(), QStringLiteral("Przełączeń: 3"));

        // Nothing selected: nothing to save.
        QVERIFY(!f.saveButton()->isEnabled());
        for (QWidget* w : f.findChildren<QWidget*>()) {
            if (w->isWindow() || !w->focusPolicy() || qobject_cast<QLabel*>(w) ||
                w->objectName().startsWith(u"qt_"))
                continue;
            if (w->parentWidget() != &f)
                continue;
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        }
    }

    // Selecting a record fills the controls; "Zapisz" rewrites its row alone
    // with the operator's name; a refused remark keeps the typed text and
    // changes nothing.
    void classifiesThroughTheControls() {
        TTransferForm& f = openWindow();
        f.grid()->selectRow(1); // file row 1, the transfer of 4 December
        QVERIFY(f.saveButton()->isEnabled());
        QCOMPARE(f.kindEdit()->currentText(), QStringLiteral("nieokreślony"));
        QCOMPARE(f.remarkEdit()->text(), QString());
        f.kindEdit()->setCurrentIndex(1);
        f.remarkEdit()->setText(QStringLiteral("zanik sieci, wyłączenie w GPZ"));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QTest::mouseClick(f.saveButton(), Qt::LeftButton);

        std::vector<TTransferRecord> expected = threeRecords();
        std::vector<TTransferRecord> got = fileRecords();
        QCOMPARE(got.size(), size_t(3));
        QCOMPARE(got[1].kind, TransferKind::Outage);
        QCOMPARE(got[1].remark, QStringLiteral("zanik sieci, wyłączenie w GPZ"));
        QVERIFY(got[1].who.endsWith(u" (qta504)"));
        QVERIFY(got[1].classified >= before);
        expected[1].kind = got[1].kind;
        expected[1].remark = got[1].remark;
        expected[1].who = got[1].who;
        expected[1].classified = got[1].classified;
        QCOMPARE(got, expected);
        QCOMPARE(f.model()->index(1, TTransferModel::ColKind).data().toString(),
                 QStringLiteral("zanik"));
        QCOMPARE(f.model()->index(1, TTransferModel::ColWho).data().toString(), got[1].who);
        QVERIFY(f.message()->text().startsWith(u"Zapisano"));
        QCOMPARE(f.model()->fileRow(f.grid()->selectionModel()->selectedRows().value(0).row()), 1);

        // A remark the code page cannot hold: said why, the text kept, the file unchanged.
        const QString refused = QStringLiteral("zanik → powrót");
        QVERIFY(!TTransferJournal::remarkProblem(refused).isEmpty());
        f.remarkEdit()->setText(refused);
        QVERIFY(!f.saveSelected());
        QVERIFY(f.message()->text().contains(TTransferJournal::remarkProblem(refused)));
        QCOMPARE(f.remarkEdit()->text(), refused);
        QCOMPARE(fileRecords(), got);

        // A record this program closes appears at the top; the selection stays.
        TTransferRecord next = threeRecords()[0];
        next.start = kStart.addDays(10);
        main_->core.Transfers.journal()->append(next);
        Q_EMIT main_->core.Transfers.recorded(next);
        QCOMPARE(f.model()->rowCount(), 4);
        QCOMPARE(f.model()->index(0, TTransferModel::ColStart).data().toString(),
                 QStringLiteral("2026-12-11 06:15:30"));
        QCOMPARE(f.model()->fileRow(f.grid()->selectionModel()->selectedRows().value(0).row()), 1);
        QCOMPARE(f.remarkEdit()->text(), refused); // what is being typed stays
    }

    // The kind filter and the days narrow the list; "CSV…" writes what is shown.
    void filtersAndCsv() {
        TTransferForm& f = openWindow();
        struct Case {
            int kind;
            std::optional<QDate> from, to;
            QStringList starts;
        };
        const QDate d1(2026, 12, 1), d4(2026, 12, 4), d8(2026, 12, 8);
        const std::vector<Case> cases{
            {0, {}, {}, {"2026-12-08 06:15:30", "2026-12-04 06:15:30", "2026-12-01 06:15:30"}},
            {1, {}, {}, {"2026-12-04 06:15:30", "2026-12-01 06:15:30"}},
            {2, {}, {}, {}},
            {3, {}, {}, {"2026-12-08 06:15:30"}},
            {0, d4, {}, {"2026-12-08 06:15:30", "2026-12-04 06:15:30"}},
            {0, {}, d4, {"2026-12-04 06:15:30", "2026-12-01 06:15:30"}},
            {0, d4, d4, {"2026-12-04 06:15:30"}},
            {1, d1.addDays(1), d8, {"2026-12-04 06:15:30"}},
        };
        for (const Case& c : cases) {
            f.kindFilter()->setCurrentIndex(c.kind);
            f.fromOn()->setChecked(bool(c.from));
            f.toOn()->setChecked(bool(c.to));
            if (c.from)
                f.fromDate()->setDate(*c.from);
            if (c.to)
                f.toDate()->setDate(*c.to);
            QCOMPARE(column(*f.model(), TTransferModel::ColStart), c.starts);
        }
        QVERIFY(f.fromDate()->isEnabled() && f.toDate()->isEnabled());
        QCOMPARE(f.message()->text(), QStringLiteral("Przełączeń: 3, pokazane: 1"));

        // Nieokreślone from 2 to 8 December: one record, as the CSV writer puts it.
        const QString file = dir_->filePath(QStringLiteral("przelaczenia.csv"));
        QString error;
        QVERIFY2(f.exportCsv(file, &error), qPrintable(error));
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        QBuffer expected;
        expected.open(QIODevice::WriteOnly);
        QCOMPARE(writeTransferCsv({threeRecords()[1]}, expected, std::nullopt, std::nullopt),
                 qint64(1));
        QCOMPARE(bytes, expected.data());
        QVERIFY(f.message()->text().contains(u"(1)"));

        // A folder that is not there: said so, reported as a failure.
        QVERIFY(!f.exportCsv(dir_->filePath(QStringLiteral("brak/przelaczenia.csv")), &error));
        QVERIFY(error.contains(u"brak"));
        QCOMPARE(f.message()->text(), error);
    }

    // Another program writes the journal: the window shows it and its new
    // rows at each follow, with the classification controls disabled.
    void readOnlyFolderShowsAndFollows() {
        TNullView view;
        TQTA504Core reader(&view);
        reader.setDataFolder(dir_->path());
        reader.openTablesReadOnly();
        reader.ReadOnlyFollow.setInterval(20);
        TTransferForm f(reader);
        f.show();
        QCOMPARE(f.model()->rowCount(), 3);
        f.grid()->selectRow(0);
        for (QWidget* w :
             {static_cast<QWidget*>(f.kindEdit()), static_cast<QWidget*>(f.remarkEdit()),
              static_cast<QWidget*>(f.saveButton())})
            QVERIFY(!w->isEnabled());
        auto* note = f.findChild<QLabel*>(QStringLiteral("TylkoOdczyt"));
        QVERIFY(note && note->isVisible());
        QVERIFY(note->text().contains(u"inny program"));
        QVERIFY(!f.saveSelected());
        QCOMPARE(fileRecords(), threeRecords());

        // The writer appends a record and classifies another.
        {
            TTransferJournal writer(journalPath());
            writer.open();
            TTransferRecord next = threeRecords()[0];
            next.start = kStart.addDays(10);
            writer.append(next);
            writer.classify(0, TransferKind::Outage, QStringLiteral("ola (www)"),
                            QDateTime::currentDateTime(), QStringLiteral("burza"));
        }
        QTRY_COMPARE(f.model()->rowCount(), 4);
        QTRY_COMPARE(f.model()->index(3, TTransferModel::ColRemark).data().toString(),
                     QStringLiteral("burza"));
        reader.closeAll();
    }
};

QTEST_MAIN(TestTransferWindow)
#include "tst_transferwindow.moc"
