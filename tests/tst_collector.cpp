// The collector qta504d as a process against simulated controllers: three
// data folders filled at once, SIGHUP adding and removing a controller while
// the others run on, a rejected configuration, SIGTERM, the configuration
// errors, controllers behind ser2net (stopped for 10 s and started again,
// beside a port that refuses), and the desktop program opening a folder the
// collector writes.
#include "app/mainwindow.h"
#include "app/wiring.h"
#include "collectorproc.h"
#include "core/workfolder.h"
#include "history/rejestrwindow.h"
#include "programprocess.h"
#include "ser2net.h"
#include "simprocess.h"
#include "tables/table.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QMdiSubWindow>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

using qta::test::Collector;

struct Tables {
    QList<QStringList> linia, rejestr;
    int zeroRows() const { return int(std::count_if(linia.begin(), linia.end(), allZero)); }
    int voltageRows() const { return int(linia.size()) - zeroRows(); }
};

Tables tables(const QString& folder) {
    return {dumpTable(folder + QStringLiteral("/rejestr/linia.dbf")),
            dumpTable(folder + QStringLiteral("/rejestr/rejestr.dbf"))};
}

void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

class TestCollector : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QString path(const QString& name) const { return dir_->filePath(name); }
    std::unique_ptr<SimProcess> sim(const QString& name, const QStringList& args) {
        auto s = std::make_unique<SimProcess>(path(name), path(name + QStringLiteral(".log")),
                                              QStringList{"--period", "500"} + args);
        return s;
    }

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() { dir_.reset(); }

    // Three controllers at once; SIGHUP takes one away and adds a fourth;
    // a broken file on SIGHUP changes nothing; SIGTERM ends every table.
    void runsReloadsAndStops() {
        auto a = sim(QStringLiteral("a"), {"--id", "AAAAAA", "--events", "4"});
        auto b = sim(QStringLiteral("b"), {"--id", "BBBBBB", "--events", "6"});
        auto c = sim(QStringLiteral("c"), {"--id", "CCCCCC", "--events", "3"});
        QVERIFY(a->ready() && b->ready() && c->ready());
        const QString config = path(QStringLiteral("collector.ini"));
        // A and B under the data root, C named absolutely; [mqtt] is accepted.
        const QByteArray common =
            "[collector]\nDataRoot=" + path("data").toUtf8() + "\n[mqtt]\nHost=127.0.0.1\n";
        const QByteArray sectionA = "[A]\nPort=" + a->link().toUtf8() + "\nFolder=a\n";
        const QByteArray sectionB = "[B-szpital]\nPort=" + b->link().toUtf8() + "\n";
        writeFile(config, common + sectionA + sectionB + "[C]\nPort=" + c->link().toUtf8() +
                              "\nFolder=" + path("own/c").toUtf8() + "\n");
        Collector coll(config);
        const QString fa = path("data/a"), fb = path("data/B-szpital"), fc = path("own/c");

        // Every folder made with its tables, the events copied, status rows coming.
        const auto filled = [](const QString& folder, int events) {
            const Tables t = tables(folder);
            return t.rejestr.size() == events && t.voltageRows() >= 3;
        };
        QTRY_VERIFY_WITH_TIMEOUT(filled(fa, 4) && filled(fb, 6) && filled(fc, 3), 30000);
        QVERIFY2(coll.said(QStringLiteral("A: połączono z ") + a->link()), qPrintable(coll.log()));
        QVERIFY(coll.said(QStringLiteral("B-szpital: połączono z ") + b->link()));
        QVERIFY(coll.saidPart(QStringLiteral("C: sterownik CCCCCC odczytany")));
        QCOMPARE(tables(fa).rejestr.constFirst().at(0).trimmed(), QStringLiteral("0"));
        for (const QString& f : {fa, fb, fc})
            QVERIFY(QFileInfo::exists(f + QStringLiteral("/rejestr/sterownik.ini")));

        // C goes, D comes; A and B run on without a new start row.
        auto d = sim(QStringLiteral("d"), {"--id", "DDDDDD", "--events", "2"});
        QVERIFY(d->ready());
        writeFile(config, common + sectionA + sectionB + "[D]\nPort=" + d->link().toUtf8() +
                              "\nFolder=d\n");
        const int aRowsBefore = tables(fa).voltageRows();
        coll.signal(SIGHUP);
        const QString fd = path("data/d");
        QTRY_VERIFY_WITH_TIMEOUT(filled(fd, 2), 30000);
        const Tables tc = tables(fc);
        QCOMPARE(tc.zeroRows(), 2);
        QVERIFY(allZero(tc.linia.constFirst()) && allZero(tc.linia.constLast()));
        QTRY_VERIFY_WITH_TIMEOUT(tables(fa).voltageRows() > aRowsBefore + 2, 15000);
        for (const QString& f : {fa, fb}) {
            const Tables t = tables(f);
            QCOMPARE(t.zeroRows(), 1);
            QVERIFY(allZero(t.linia.constFirst()));
        }
        QVERIFY(coll.said(QStringLiteral("C: zatrzymano, tabele zamknięte")));
        QVERIFY(!coll.saidPart(QStringLiteral("A: zatrzymano")));
        // The folder C left is free again.
        QLockFile freed(fc + QStringLiteral("/.qta504.lock"));
        QVERIFY(freed.tryLock(0));
        freed.unlock();

        // A file with a bad section is refused as a whole.
        writeFile(config, common + sectionA + "[E]\nFolder=e\n");
        coll.signal(SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(
            coll.saidPart(QStringLiteral("konfiguracja odrzucona, sterowniki pracują bez zmian")),
            10000);
        QVERIFY(coll.said(QStringLiteral("qta504d: [E]: brak Port=")));
        const int dRows = tables(fd).voltageRows();
        QTRY_VERIFY_WITH_TIMEOUT(tables(fd).voltageRows() > dRows + 1, 15000);

        // SIGTERM: the end row in every table, exit 0, the folders unlocked.
        coll.signal(SIGTERM);
        QCOMPARE(coll.finished(), 0);
        for (const QString& f : {fa, fb, fd}) {
            const Tables t = tables(f);
            QCOMPARE(t.zeroRows(), 2);
            QVERIFY(allZero(t.linia.constLast()));
            QVERIFY(tableWhole(f + QStringLiteral("/rejestr/linia.dbf")));
            QLockFile lock(f + QStringLiteral("/.qta504.lock"));
            QVERIFY(lock.tryLock(0));
        }
    }

    // What the collector says about a configuration it cannot (wholly) use.
    // exit 2: nothing runs; 0: the usable part runs until SIGTERM.
    void configurationErrors_data() {
        QTest::addColumn<QByteArray>("config"); // "-" for no file at all
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("no file") << QByteArray("-") << 2
                                 << QStringList{"qta504d: brak pliku konfiguracji"};
        // Read up to the zero byte only, the file would run N1 and drop N2
        // without a word: it is refused whole.
        QTest::newRow("zero byte")
            << QByteArray("[N1]\nPort=/a\nFolder=n1\n\0[N2]\nPort=/b\nFolder=n2\n", 47) << 2
            << QStringList{"qta504d: nie można odczytać pliku", ": plik zawiera bajt zerowy"};
        QTest::newRow("only whole-collector sections")
            << QByteArray("[collector]\nDataRoot=data\n[mqtt]\nHost=127.0.0.1\n") << 2
            << QStringList{"qta504d: brak sterowników do obsługi"};
        QTest::newRow("no port") << QByteArray("[N1]\nFolder=n1\n") << 2
                                 << QStringList{"qta504d: [N1]: brak Port="};
        QTest::newRow("no folder and no data root")
            << QByteArray("[N1]\nPort=/dev/null\n") << 2
            << QStringList{"qta504d: [N1]: brak Folder= (i brak DataRoot= w [collector])"};
        QTest::newRow("two sections, one folder")
            << QByteArray("[N1]\nPort=/a\nFolder=f\n[N2]\nPort=/b\nFolder=./f/\n") << 2
            << QStringList{"qta504d: sekcje [N1], [N2] mają ten sam folder"};
        // One identity on MQTT would make the two one device to a subscriber.
        QTest::newRow("two sections, one Id=")
            << QByteArray("[N1]\nPort=/a\nFolder=n1\nId=K\n[N2]\nPort=/b\nFolder=n2\nId=K\n") << 2
            << QStringList{"qta504d: sekcje [N1], [N2] mają ten sam identyfikator K"};
        QTest::newRow("Id= that is another section's name")
            << QByteArray("[N1]\nPort=/a\nFolder=n1\n[N2]\nPort=/b\nFolder=n2\nId=N1\n") << 2
            << QStringList{"qta504d: sekcje [N1], [N2] mają ten sam identyfikator N1"};
        // Names that differ only where a topic cannot carry the character.
        QTest::newRow("two sections, one MQTT topic level")
            << QByteArray("[N1 hala]\nPort=/a\nFolder=n1\n[N1_hala]\nPort=/b\nFolder=n2\n") << 2
            << QStringList{"qta504d: sekcje [N1 hala], [N1_hala] mają ten sam poziom tematów MQTT "
                           "N1_hala"};
        QTest::newRow("folder held by another program")
            << QByteArray("[N1]\nPort=/a\nFolder=held\n") << 2
            << QStringList{"N1: folder", "jest zajęty przez tst_collector"};
        QTest::newRow("one bad section beside a good one")
            << QByteArray("[N1]\nPort=/nonexistent/tty\nFolder=n1\n[N2]\nFolder=n2\n") << 0
            << QStringList{"qta504d: [N2]: brak Port=", "N1: port /nonexistent/tty niedostępny"};
        QTest::newRow("required transfer time out of range")
            << QByteArray("[N1]\nPort=/nonexistent/tty\nFolder=n1\nCzasPrzelaczenia=0\n") << 0
            << QStringList{"qta504d: [N1]: CzasPrzelaczenia=0 poza zakresem 1–3600 s (przyjęto "
                           "ustawienia alarmów folderu)",
                           "N1: port /nonexistent/tty niedostępny"};
        // A wrong [email] is named and stays off; the controllers run.
        QTest::newRow("bad [email] beside a good controller")
            << QByteArray("[email]\nHost=127.0.0.1\nSecurity=none\nFrom=qta@zaklad.pl\n"
                          "Odbiorcy=jan@zaklad, ola@zaklad.pl\n[N1]\nPort=/nonexistent/tty\n"
                          "Folder=n1\n")
            << 0
            << QStringList{"qta504d: [email]: Odbiorcy=: „jan@zaklad”",
                           "qta504d: [email]: wysyłanie wiadomości wyłączone",
                           "N1: port /nonexistent/tty niedostępny"};
        // A password in a network line's name never reaches the log.
        QTest::newRow("password in the port name")
            << QByteArray("[N1]\nPort=tcp://serwis:Tajne-Haslo@127.0.0.1:9\nFolder=n1\n") << 0
            << QStringList{"N1: folder", "tcp://serwis@127.0.0.1:9"};
    }
    void configurationErrors() {
        QFETCH(QByteArray, config);
        QFETCH(int, exitCode);
        QFETCH(QStringList, said);
        const QString file = path(QStringLiteral("collector.ini"));
        if (config != "-")
            writeFile(file, config);
        QVERIFY(QDir().mkpath(path("held")));
        QLockFile held(path("held/.qta504.lock"));
        QVERIFY(held.tryLock(0));

        Collector coll(file);
        if (exitCode == 0) {
            QTRY_VERIFY_WITH_TIMEOUT(coll.saidPart(said.constLast()), 10000);
            QVERIFY(coll.proc.state() == QProcess::Running);
            coll.signal(SIGTERM);
        }
        QCOMPARE(coll.finished(), exitCode);
        for (const QString& s : said)
            QVERIFY2(coll.saidPart(s), qPrintable(s + QStringLiteral(" not in:\n") + coll.log()));
        QVERIFY(!coll.log().contains(QStringLiteral("Tajne-Haslo")));
        if (exitCode == 0) {
            // The running controller's folder: made as a first start makes it, then ended.
            const Tables t = tables(path("n1"));
            QCOMPARE(t.zeroRows(), 2);
            QVERIFY(t.rejestr.isEmpty());
            QVERIFY(QFileInfo::exists(path("n1/rejestr/alarmy.dbf")));
            QVERIFY(!QFileInfo::exists(path("n2")));
        }
    }

    // One controller on its serial line, one behind ser2net (RFC 2217), one
    // whose server refuses. ser2net stops for 10 s while the controller logs
    // two events: the others run on; when it is back the controller is read
    // again, rows resume and the two events are copied, each once.
    void controllersOverTheNetwork() {
        auto n = sim(QStringLiteral("n"), {"--id", "NNNNNN", "--events", "3"});
        auto r = sim(QStringLiteral("r"), {"--id", "RRRRRR", "--events", "4"});
        QVERIFY(n->ready() && r->ready());
        qta::test::Ser2net server(dir_->path(), QFileInfo(r->link()).symLinkTarget(), true,
                                  QStringLiteral("38400n81"));
        QVERIFY2(server.start(), qPrintable(server.output()));
        const quint16 closed = qta::test::freePort();
        const QString config = path(QStringLiteral("collector.ini"));
        writeFile(config, "[collector]\nDataRoot=" + path("data").toUtf8() + "\n[N]\nPort=" +
                              n->link().toUtf8() + "\n[R]\nPort=" + server.url().toUtf8() +
                              "\n[W]\nPort=tcp://127.0.0.1:" + QByteArray::number(closed) + "\n");
        Collector coll(config);
        const QString fn = path("data/N"), fr = path("data/R"), fw = path("data/W");
        const auto filled = [](const QString& folder, int events) {
            const Tables t = tables(folder);
            return t.rejestr.size() == events && t.voltageRows() >= 3;
        };
        QTRY_VERIFY_WITH_TIMEOUT(filled(fn, 3) && filled(fr, 4), 30000);
        QVERIFY2(coll.said(QStringLiteral("R: połączono z ") + server.url()),
                 qPrintable(coll.log()));
        QTRY_VERIFY_WITH_TIMEOUT(coll.saidPart(QStringLiteral("W: połączenie z 127.0.0.1:%1 "
                                                              "odrzucone")
                                                   .arg(closed)),
                                 10000);
        QVERIFY(QFileInfo::exists(fw + QStringLiteral("/rejestr/linia.dbf")));

        server.stop();
        QVERIFY(r->commandTaken("add-event 5 1 2 3 4"));
        QVERIFY(r->commandTaken("add-event 9 192 0 0 33"));
        const int nRows = tables(fn).voltageRows();
        // N runs on while the server is away: a row every 500 ms.
        QTRY_VERIFY_WITH_TIMEOUT(tables(fn).voltageRows() >= nRows + 10, 20000);
        QCOMPARE(tables(fr).rejestr.size(), 4);
        const int rRows = tables(fr).voltageRows();
        const qsizetype backFrom = r->logLines().size();
        QVERIFY2(server.start(), qPrintable(server.output()));
        QTRY_VERIFY_WITH_TIMEOUT(filled(fr, 6) && tables(fr).voltageRows() >= rRows + 3, 30000);
        QStringList reads;
        for (const QString& l : r->logLines().mid(backFrom))
            if (l == QStringLiteral("rx 7") || l == QStringLiteral("rx 1") ||
                l == QStringLiteral("rx 4"))
                reads << l;
        QCOMPARE(reads.mid(0, 3), (QStringList{"rx 7", "rx 1", "rx 4"}));
        QStringList indices;
        for (const QStringList& row : tables(fr).rejestr)
            indices << row.at(0).trimmed();
        QCOMPARE(indices, (QStringList{"0", "1", "2", "3", "4", "5"}));

        coll.signal(SIGTERM);
        QCOMPARE(coll.finished(), 0);
        for (const QString& f : {fn, fr, fw})
            QVERIFY(allZero(tables(f).linia.constLast()));
    }

    // The desktop program on a folder the collector writes: history shown,
    // nothing written, everything that writes disabled, and why.
    void desktopOpensCollectorFolderReadOnly() {
        auto s = sim(QStringLiteral("s"), {"--events", "5"});
        QVERIFY(s->ready());
        const QString folder = path("n1");
        const QString config = path(QStringLiteral("collector.ini"));
        writeFile(config, "[N1]\nPort=" + s->link().toUtf8() + "\nFolder=n1\n");
        Collector coll(config);
        QTRY_VERIFY_WITH_TIMEOUT(tables(folder).rejestr.size() == 5, 30000);
        const QString notice =
            QStringLiteral("Tylko do odczytu: folder obsługuje kolektor qta504d (PID %1)")
                .arg(coll.proc.processId());

        // The program itself: it starts (no refusal), says why it only reads,
        // and leaves no start or end row.
        {
            Program prog(dir_->path(), QString(), {QStringLiteral("--work-dir"), folder});
            QTRY_VERIFY_WITH_TIMEOUT(prog.reports().contains(QStringLiteral("qta504: ") + notice),
                                     15000);
            QVERIFY(prog.running());
            QCOMPARE(prog.terminate(), 0);
        }
        QCOMPARE(tables(folder).zeroRows(), 1);

        // The same in this process, to look at its windows.
        QLockFile lock(folder + QStringLiteral("/.qta504.lock"));
        lock.setStaleLockTime(0);
        const qta::TFolderAccess access = qta::lockWorkFolder(lock);
        QCOMPARE(int(access.mode), int(qta::TFolderAccess::Mode::ReadOnly));
        QCOMPARE(access.pid, coll.proc.processId());
        {
            qta::TQTA504 main;
            main.core.setDataFolder(folder);
            qta::wireWindows(main);
            main.show();
            main.FormCreateReadOnly(qta::readOnlyNotice(access));
            QVERIFY(!main.startWindow());
            QCOMPARE(main.readOnlyLabel()->text(), notice);
            QVERIFY(main.readOnlyLabel()->isVisible());
            for (QAction* a :
                 {main.Polaczenie_Polacz, main.Widok_Program, main.Ustawienia_Konfiguracja,
                  main.Ustawienia_Dostosuj, main.Ustawienia_Zegar, main.Ustawienia_Zabezpieczenia,
                  main.Ustawienia_Demo, main.Ustawienia_Alarmy})
                QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
            for (QAction* a :
                 {main.Widok_Rejestr, main.Widok_N1, main.Widok_Alarmy, main.Polaczenie_Raport})
                QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
            QVERIFY(main.core.Rejestr()->ReadOnly() && main.core.Linia()->ReadOnly());
            // The alarms as the collector journals them; nobody acknowledges here.
            QVERIFY(main.core.Alarmy.readOnly());

            main.Widok_Rejestr->trigger();
            auto* form = main.findChild<qta::TRejestrForm*>();
            QVERIFY(form);
            auto* grid = form->findChild<QAbstractItemView*>(QStringLiteral("DBGrid1"));
            QVERIFY(grid);
            QCOMPARE(grid->model()->rowCount(), 5);
            const QModelIndex remark = grid->model()->index(0, 3);
            QVERIFY(!(grid->model()->flags(remark) & Qt::ItemIsEditable));
            main.Widok_N1->trigger();

            // An event the collector copies shows up here too.
            QVERIFY(s->commandTaken("add-event 5 1 2 3 4"));
            QTRY_COMPARE_WITH_TIMEOUT(grid->model()->rowCount(), 6, 20000);
            main.close();
        }
        const Tables t = tables(folder);
        QCOMPARE(t.zeroRows(), 1);
        QCOMPARE(t.rejestr.size(), 6);
        QVERIFY(t.rejestr.constLast().at(4).trimmed().isEmpty()); // no remark written

        coll.signal(SIGTERM);
        QCOMPARE(coll.finished(), 0);
        QCOMPARE(tables(folder).zeroRows(), 2);
    }
};

QTEST_MAIN(TestCollector)
#include "tst_collector.moc"
