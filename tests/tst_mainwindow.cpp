// The main window in-process on the offscreen platform: its menu and status
// bar, the window items and their check marks, the window menu, the text
// viewer, the general error handling, and the start window, Timer1 and the
// link watchdog against the controller simulator on a pseudo-terminal.
#include "alarms/alarmengine.h"
#include "app/errors.h"
#include "app/mainwindow.h"
#include "app/startwindow.h"
#include "app/wiring.h"
#include "link/frame.h"
#include "mimic/mimicwindow.h"
#include "simprocess.h"
#include "tables/table.h"
#include "testbytes.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using namespace qta;

namespace {

const QString kConnected = QStringLiteral("Połączono z QTA504 - v. ");

// 230 V everywhere, no faults, line 1 active, all lines good.
QByteArray statusPayload(int program) {
    // The program goes into the high four bits of this argument and 1 into the low four, so
    // program 3 gives 0x31 and program 10 gives 0xA1.
    return statusBytes({230, 230, 230, 230, 230, 230, 230, 230, 230}, 0, 0, 0, (program << 4) | 1,
                       0x3F, 0);
}

// A line that opens but where nobody answers: a pseudo-terminal whose other
// end the test holds and never reads.
class SilentLine {
public:
    // Opens a pseudo-terminal master, then grants and unlocks its slave side, and finally makes
    // `link` a symbolic link to the slave's name. Code under test can then open it like any device
    // path. If any of the three setup calls fails, the constructor returns early: no link is made
    // and ok_ stays false.
    explicit SilentLine(const QString& link) : link_(link) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        // A link left over from an earlier run is removed first, because QFile::link does not
        // replace an existing file.
        QFile::remove(link);
        // ok_ reflects only whether the link was created. The master descriptor stays open and is
        // never read, so whatever the program writes to the slave gets no reply.
        ok_ = QFile::link(QString::fromLocal8Bit(::ptsname(master_)), link);
    }
    // Closes the master only if posix_openpt succeeded. It removes the link in every case; if no
    // link was made, the remove simply fails.
    ~SilentLine() {
        if (master_ >= 0)
            ::close(master_);
        QFile::remove(link_);
    }
    // A copy would close the same descriptor and remove the same link a second time, so copying is
    // disabled.
    SilentLine(const SilentLine&) = delete;
    SilentLine& operator=(const SilentLine&) = delete;
    bool ok() const { return ok_; }

private:
    QString link_;
    int master_ = -1;
    bool ok_ = false;
};

// The texts of the start window, one entry per change, until it closes, the
// time is up or `until` is satisfied.
QStringList watchStartTexts(TQTA504& m, int timeoutMs,
                            const std::function<bool(const QStringList&)>& until = {}) {
    // The QPointer turns null once the start window is deleted, which ends the loop when the
    // window closes.
    QPointer<TStart> s = m.startWindow();
    QStringList texts;
    QDeadlineTimer deadline(timeoutMs);
    while (s && !deadline.hasExpired()) {
        const QString t = s->statusText();
        // Only changes are recorded. For example, samples "A", "A", "B", "B", "A" give the list A,
        // B, A.
        if (texts.isEmpty() || texts.last() != t)
            texts << t;
        // `until` sees the whole list after each sample, so a caller can stop as soon as it has
        // seen enough texts plus some other state.
        if (until && until(texts))
            break;
        // qWait runs the event loop for 5 ms between samples, so the start window's timers and
        // serial reads keep progressing.
        QTest::qWait(5);
    }
    return texts;
}

// The waiting dots folded into the text they follow.
QStringList withoutDots(const QStringList& texts) {
    // A text that is only an earlier text with more dots added is dropped; what is kept is the
    // text as first seen. For example, "X", "X.", "X.." fold to just "X".
    QStringList out;
    for (const QString& t : texts) {
        QString base = t;
        // Trailing dots are chopped while the result still differs from the last kept entry. With
        // last "X." and text "X...", one chop gives "X.." and a second gives "X.", which matches,
        // so the text is skipped. A text whose stripped form matches nothing is kept with all its
        // dots.
        while (base.endsWith(u'.') && !out.isEmpty() && base != out.last())
            base.chop(1);
        if (out.isEmpty() || out.last() != base)
            out << t;
    }
    return out;
}

// Collects the trimmed key of every line that contains '=', in file order. Section headers such as
// "[ComPort]" and blank lines drop out, which lets a test compare the saved keys and their order
// directly.
QStringList iniKeys(const QString& text) {
    QStringList keys;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        if (line.contains(u'='))
            keys << line.section(u'=', 0, 0).trimmed();
    return keys;
}

// Returns the trimmed text after the first '=' on the first line whose key matches, in any
// section. Any further '=' characters stay in the value. If no line matches, the result is empty.
QString iniValue(const QString& text, const QString& key) {
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        if (line.section(u'=', 0, 0).trimmed() == key)
            return line.section(u'=', 1).trimmed();
    return {};
}

} // namespace

// Each test runs in a fresh temporary working directory holding the two tables and a one-line
// settings file. Tests create sim_ and main_ as needed through startSim and startMain, and cleanup
// tears both down in a fixed order.
class TestMainWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QString oldCwd_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<TQTA504> main_;

    QString path(const QString& name) const { return dir_->filePath(name); }

    // Replaces the process-wide port list that TComPort reports with a fixed list. The lambda
    // captures by value, so the list outlives this call. Because the state is global, cleanup
    // empties it again.
    static void setPorts(const QStringList& ports) {
        TComPort::setPortListProvider([ports] { return ports; });
    }
    // The settings file with only the saved port in it.
    void writeSettings(const QString& port) {
        // Truncate discards any earlier contents, so the file holds exactly one [ComPort] section
        // with one Port line. A QVERIFY failure here returns from this helper only.
        QFile f(path(QStringLiteral("rejestr/ustawienia.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[ComPort]\nPort=" + port.toUtf8() + "\n");
    }
    QString settingsText() const {
        QFile f(path(QStringLiteral("rejestr/ustawienia.ini")));
        // If the file cannot be opened the result is empty, and iniKeys then yields an empty list.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool startSim(QStringList args = {}) {
        // The caller's args are taken by value, and "--period 500" is always appended after them.
        sim_ = std::make_unique<SimProcess>(
            path(QStringLiteral("qta")), path(QStringLiteral("sim.log")),
            args << QStringLiteral("--period") << QStringLiteral("500"));
        // When the simulator does not come up, its ready line is logged so the failing test shows
        // why.
        if (!sim_->ready())
            qWarning("simulator: %s", qPrintable(sim_->readyLine()));
        return sim_->ready();
    }

    // The main window as the program builds it, shown, then FormCreate.
    TQTA504& startMain() {
        // Any earlier window is replaced. The returned reference stays valid until cleanup resets
        // main_.
        main_ = std::make_unique<TQTA504>();
        wireWindows(*main_);
        // A fixed 1280x900 geometry gives the window-arrangement checks a known MDI area.
        main_->setGeometry(0, 0, 1280, 900);
        main_->show();
        QApplication::setActiveWindow(main_.get());
        main_->FormCreate();
        return *main_;
    }

    void deliver(const QByteArray& bytes) {
        // The bytes are fed straight into the core as if they had been read from the port, so no
        // serial line is involved.
        main_->core.receiveBytes(bytes);
        // Several rounds let events posted by handlers from an earlier round run as well, such as
        // a window opened in reaction to a status frame.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    void flushDeletes() {
        // Objects queued with deleteLater are destroyed only when DeferredDelete events are sent.
        // Sending them here lets a test check that a closed subwindow is really gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    QList<QMdiSubWindow*> children() const { return main_->mdiArea()->subWindowList(); }
    static int programOf(QMdiSubWindow* s) {
        // Gives -1 for a null subwindow or one whose widget is not a mimic window, such as a text
        // viewer, so it never equals a real program number.
        auto* m = s ? qobject_cast<TMimicWindow*>(s->widget()) : nullptr;
        return m ? m->program() : -1;
    }

private Q_SLOTS:
    // Runs before every test function and before every data row.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        oldCwd_ = QDir::currentPath();
        // Code that opens relative paths such as "rejestr/..." then works inside the temporary
        // directory.
        QDir::setCurrent(dir_->path());
        QVERIFY(QDir().mkpath(QStringLiteral("rejestr")));
        TTable::createRejestr(QStringLiteral("rejestr/rejestr.dbf"));
        TTable::createLinia(QStringLiteral("rejestr/linia.dbf"));
        // Unless a test says otherwise: a saved port that does not exist and an
        // empty port list, so nothing ever opens a real serial port.
        writeSettings(path(QStringLiteral("brak/port")));
        setPorts({});
    }
    // The main window goes first, and deferred deletes are flushed so its windows are destroyed.
    // Message boxes left by a failing test are closed next. Only then is the simulator stopped.
    // The working directory is restored before the temporary directory is removed, and the port
    // list is emptied for the next test.
    void cleanup() {
        if (main_)
            main_->close();
        main_.reset();
        flushDeletes();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w))
                w->close();
        flushDeletes();
        sim_.reset();
        QDir::setCurrent(oldCwd_);
        dir_.reset();
        setPorts({});
    }

    // ------------------------------------------------------------ menu and status bar

    void menuStructure() {
        TQTA504& m = startMain();
        // component|caption|state per entry, menus in order; "-" a separator.
        const auto describe = [](QMenu* menu) {
            QStringList out;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) {
                    out << a->objectName() + QStringLiteral("|-");
                    continue;
                }
                QString s = a->objectName() + u'|' + a->text() + u'|' +
                            (a->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"));
                if (!a->isVisible())
                    s += QStringLiteral("|hidden");
                out << s;
            }
            return out;
        };
        QStringList bar;
        // Pairs each top-level entry's menu object name with its caption, in menu bar order.
        for (QAction* a : m.menuBar()->actions())
            bar << a->menu()->objectName() + u'|' + a->text();
        QCOMPARE(bar, (QStringList{"Polaczenie|&Połączenie", "Edit1|&Widok",
                                   "Ustawienia1|&Ustawienia", "Window1|&Okna", "Help1|Pomoc"}));
        const auto menu = [&m](const char* name) {
            // The search covers all descendants of the menu bar and returns the first QMenu with
            // that object name.
            return m.menuBar()->findChild<QMenu*>(QLatin1String(name));
        };
        QCOMPARE(describe(menu("Polaczenie")),
                 (QStringList{"Polaczenie_Polacz|Połącz|on", "Polaczenie_Raport|Raport…|on", "N1|-",
                              "Polaczenie_Exit|W&yjście|on"}));
        QCOMPARE(describe(menu("Edit1")),
                 (QStringList{"Widok_Program|Program|on", "Widok_Rejestr|Rejestr|on",
                              "Widok_Przelaczenia|Przełączenia|on", "Widok_N1|Monitor - N1|on",
                              "Widok_N2|Monitor - N2|on", "Widok_N3|Monitor - N3|on",
                              "Widok_Alarmy|Alarmy|on"}));
        QCOMPARE(describe(menu("Ustawienia1")),
                 (QStringList{"Ustawienia_Konfiguracja|&Konfiguracja|off",
                              "Ustawienia_Dostosuj|&Dostosuj|off", "Ustawienia_Zegar|Zegar|on",
                              "Ustawienia_Zabezpieczenia|Zabezpieczenia|off",
                              "Ustawienia_Alarmy|Alarmy – ustawienia…|on", "N2|-"}));
        QCOMPARE(describe(menu("Window1")),
                 (QStringList{"WindowCascadeItem|Ułóż okna kaskadowo|on",
                              "WindowTileItem|Ułuż okna jedno nad drugim|on",
                              "WindowTileItem2|Ułóż okna jedno obok drugiego|on",
                              "WindowMinimizeItem|Minimalizuj wszystkie okna|on"}));
        QCOMPARE(describe(menu("Help1")),
                 (QStringList{"HelpAboutItem|O programie|on", "Ustawienia_Demo|Demo|off|hidden"}));

        // Window items carry check marks, all clear at start.
        for (QAction* a :
             {m.Widok_Program, m.Widok_Rejestr, m.Widok_Przelaczenia, m.Widok_N1, m.Widok_N2,
              m.Widok_N3, m.Widok_Alarmy, m.Ustawienia_Konfiguracja, m.Ustawienia_Dostosuj,
              m.Ustawienia_Zegar, m.Ustawienia_Zabezpieczenia, m.Ustawienia_Demo}) {
            // These are exactly the items that own a window. Each one must be checkable, start
            // unchecked, and be recognised by windowItem.
            QVERIFY2(a->isCheckable() && !a->isChecked(), qPrintable(a->objectName()));
            QVERIFY(m.windowItem(a));
        }
        // "Połącz" is a command rather than a window item, so it carries no check mark.
        QVERIFY(!m.Polaczenie_Polacz->isCheckable());
        // FileOpen1 appears in none of the menus described above, yet it still carries Ctrl+O.
        QCOMPARE(m.FileOpen1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    }

    // Screen readers and UI automation find every menu, menu item and the
    // status bar by its component name.
    void accessibleDescriptions() {
        TQTA504& m = startMain();
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(m.menuBar());
        QVERIFY(bar);
        QCOMPARE(bar->text(QAccessible::Description), QStringLiteral("MainMenu1"));
        // This covers every QMenu under the menu bar, not only the five top-level ones listed in
        // menuStructure.
        for (QMenu* menu : m.menuBar()->findChildren<QMenu*>()) {
            QAccessibleInterface* mi = QAccessible::queryAccessibleInterface(menu);
            QVERIFY(mi);
            QCOMPARE(mi->text(QAccessible::Description), menu->objectName());
            int items = 0;
            // Child i of the menu's interface is paired with action i, so the check relies on both
            // following the same order. Separators are children too and are skipped.
            for (int i = 0; i < mi->childCount(); ++i) {
                QAccessibleInterface* item = mi->child(i);
                QVERIFY(item);
                QAction* a = menu->actions().value(i);
                QVERIFY(a);
                if (a->isSeparator())
                    continue;
                ++items;
                QCOMPARE(item->text(QAccessible::Description), a->objectName());
                QVERIFY2(!item->text(QAccessible::Name).isEmpty(), qPrintable(a->objectName()));
            }
            // Every menu must hold at least one item that is not a separator.
            QVERIFY(items > 0);
        }
        // The items themselves: caption, what it does, state.
        const auto item = [](QAction* a) {
            QAccessibleInterface* i = QAccessible::queryAccessibleInterface(a);
            return i ? i : nullptr;
        };
        QAccessibleInterface* exit = item(m.Polaczenie_Exit);
        QVERIFY(exit);
        QCOMPARE(exit->role(), QAccessible::MenuItem);
        QCOMPARE(exit->text(QAccessible::Name), QStringLiteral("Wyjście"));
        // The '&' before 'y' in "W&yjście" is reported as the Alt+Y accelerator.
        QCOMPARE(exit->text(QAccessible::Accelerator), QStringLiteral("Alt+Y"));
        QCOMPARE(exit->text(QAccessible::Help), QStringLiteral("Zakończ program"));
        QVERIFY(exit->actionInterface());
        QVERIFY(item(m.Ustawienia_Konfiguracja)->state().disabled);
        QVERIFY(item(m.Ustawienia_Demo)->state().invisible);
        // A nonzero program is set first, so triggering the item really opens a window and sets
        // the mark. With program 0, as programItem shows, nothing would open.
        m.core.Aktywny_Program = 1;
        m.Widok_Program->trigger();
        QVERIFY(item(m.Widok_Program)->state().checkable);
        QVERIFY(item(m.Widok_Program)->state().checked);
        // Index 3 is the fourth top-level entry, "&Okna", following the order menuBar checks in
        // menuStructure.
        QAccessibleInterface* okna = bar->child(3);
        QVERIFY(okna);
        QCOMPARE(okna->text(QAccessible::Description), QStringLiteral("Window1"));
        QCOMPARE(okna->text(QAccessible::Name), QStringLiteral("Okna"));
        QVERIFY(okna->state().hasPopup);
        QCOMPARE(okna->child(0)->object(), m.Window1);
        // Pressing an item through the interface is choosing it.
        exit->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!m.isVisible());

        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(m.statusBar());
        QVERIFY(status);
        QCOMPARE(status->text(QAccessible::Description), QStringLiteral("StatusBar"));
    }

    void statusBarPanels() {
        TQTA504& m = startMain();
        // Panel i must have exactly widths[i] pixels, and only panel 0 is centred horizontally.
        const std::array<int, 3> widths = {200, 60, 600};
        for (int i = 0; i < 3; ++i) {
            auto* l = m.statusBar()->findChild<QLabel*>(QStringLiteral("StatusBar_Panel%1").arg(i));
            QVERIFY(l);
            QCOMPARE(l->width(), widths[size_t(i)]);
            QCOMPARE(bool(l->alignment() & Qt::AlignHCenter), i == 0);
            QVERIFY(m.statusPanel(i).isEmpty());
        }
        // Hovering a menu item (its status tip is the component name) leaves
        // the panels in place.
        m.setStatusPanel(0, QStringLiteral("tekst"));
        // showStatusText would normally post the item's status tip as a temporary message. No
        // message may appear, and panel 0 must stay visible with its text.
        m.Widok_Program->showStatusText(m.menuBar());
        QVERIFY(m.statusBar()->currentMessage().isEmpty());
        QCOMPARE(m.statusPanel(0), QStringLiteral("tekst"));
        QVERIFY(m.statusBar()->findChild<QLabel*>(QStringLiteral("StatusBar_Panel0"))->isVisible());
    }

    // ------------------------------------------------------------ window items

    void programItem() {
        TQTA504& m = startMain();
        QCOMPARE(m.core.Aktywny_Program, 0);
        // With program 0 the item opens nothing and does not take the mark.
        m.Widok_Program->trigger();
        QVERIFY(children().isEmpty());
        QVERIFY(!m.Widok_Program->isChecked());

        // The frame sets the program to 3 but opens no window, because the item is still
        // unchecked.
        deliver(buildFrame(RxStatus, statusPayload(3)));
        QCOMPARE(m.core.Aktywny_Program, 3);
        QVERIFY(children().isEmpty()); // a program change opens nothing while unchecked

        m.Widok_Program->trigger();
        QCOMPARE(children().size(), 1);
        QCOMPARE(programOf(children()[0]), 3);
        QCOMPARE(children()[0]->windowTitle(), QStringLiteral("Aktualny program: N1 + N2"));
        QVERIFY(m.Widok_Program->isChecked());

        m.Widok_Program->trigger(); // checked: closes
        flushDeletes();
        QVERIFY(children().isEmpty());
        QVERIFY(!m.Widok_Program->isChecked());

        // Closed by its close box: the mark goes; the item opens a new window.
        m.Widok_Program->trigger();
        // The QPointer follows the deletion, which is deferred until flushDeletes.
        QPointer<QMdiSubWindow> first = children().value(0);
        QVERIFY(first);
        first->close();
        // The mark clears as soon as the window closes, before the window is actually deleted.
        QVERIFY(!m.Widok_Program->isChecked());
        flushDeletes();
        QVERIFY(!first);
        m.Widok_Program->trigger();
        QCOMPARE(children().size(), 1);
        QVERIFY(m.Widok_Program->isChecked());
    }

    // A status reply that changes the program while "Program" is checked.
    void programChange_data() {
        // from is the program before the item is chosen. open says whether "Program" is triggered.
        // replies are delivered together, and shown is the program of the single remaining window.
        // Example: in "1 -> 10 -> 1" both frames arrive in one read, the final program is 1, and
        // exactly one window for program 1 remains. In "3 -> 0" the window closes and the mark
        // clears.
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QList<int>>("replies"); // programs of the replies, in one read
        QTest::addColumn<int>("shown");          // program of the one window, 0 none
        QTest::newRow("1 -> 10") << 1 << true << QList<int>{10} << 10;
        QTest::newRow("10 -> 2") << 10 << true << QList<int>{2} << 2;
        QTest::newRow("2 -> 5") << 2 << true << QList<int>{5} << 5;
        QTest::newRow("3 -> 0: no window") << 3 << true << QList<int>{0} << 0;
        QTest::newRow("1 -> 10 -> 1 in one read") << 1 << true << QList<int>{10, 1} << 1;
        QTest::newRow("same program") << 11 << true << QList<int>{11, 11} << 11;
        QTest::newRow("unchecked: nothing opens") << 1 << false << QList<int>{12} << 0;
    }
    void programChange() {
        QFETCH(int, from);
        QFETCH(bool, open);
        QFETCH(QList<int>, replies);
        QFETCH(int, shown);
        TQTA504& m = startMain();
        // The starting program is set before the item is chosen, so the window opens for `from`.
        deliver(buildFrame(RxStatus, statusPayload(from)));
        if (open)
            m.Widok_Program->trigger();
        // This stays null in the unchecked row, where no window was opened.
        QPointer<QMdiSubWindow> before = children().value(0);
        QByteArray bytes;
        for (int p : replies)
            bytes += buildFrame(RxStatus, statusPayload(p));
        deliver(bytes);
        QCOMPARE(m.core.Aktywny_Program, replies.last());
        // The windows refresh four times a second; a self-switching window must
        // not open a second successor when the reply already did.
        for (int round = 0; round < 2; ++round) {
            // Round 0 checks right after delivery. Round 1 checks after 600 ms, long enough for at
            // least two of the windows' own refreshes to run.
            if (round == 1)
                QTest::qWait(600);
            flushDeletes();
            QCOMPARE(children().size(), shown ? 1 : 0);
            QCOMPARE(m.Widok_Program->isChecked(), shown != 0);
            if (shown)
                QCOMPARE(programOf(children()[0]), shown);
        }
        // Only the "same program" row repeats `from`. There the window must be the very object
        // opened earlier, not a replacement.
        if (std::all_of(replies.begin(), replies.end(), [from](int p) { return p == from; }))
            QCOMPARE(children().value(0), before.data()); // no change: the same window
    }

    // The items whose windows belong to parts not built yet do nothing.
    void itemsWithoutWindows() {
        TQTA504& m = startMain();
        // QAction::trigger does nothing on a disabled action, so the settings items are enabled
        // first; otherwise the test would pass without exercising them.
        m.enableSettingsItems();
        for (QAction* a :
             {m.Widok_N1, m.Widok_N2, m.Widok_N3, m.Ustawienia_Konfiguracja, m.Ustawienia_Dostosuj,
              m.Ustawienia_Zegar, m.Ustawienia_Zabezpieczenia}) {
            // Triggering twice shows that neither the first nor the second trigger leaves a mark
            // or opens a window.
            a->trigger();
            a->trigger();
            QVERIFY2(!a->isChecked(), qPrintable(a->objectName()));
            QVERIFY(children().isEmpty());
        }
    }

    // The same rule for every item once its window exists (a stand-in window here).
    void itemRuleWithWindow() {
        TQTA504& m = startMain();
        int made = 0;
        // made counts factory calls, which shows whether reopening builds a new widget or reuses
        // the old one.
        m.setWindowFactory(m.Widok_N2, [&made] {
            ++made;
            auto* w = new QWidget;
            w->setWindowTitle(QStringLiteral("Linia N2"));
            return w;
        });
        m.Widok_N2->trigger();
        QCOMPARE(children().size(), 1);
        QVERIFY(m.Widok_N2->isChecked());
        QCOMPARE(children()[0]->windowTitle(), QStringLiteral("Linia N2"));
        children()[0]->close();
        QVERIFY(!m.Widok_N2->isChecked());
        flushDeletes();
        QVERIFY(children().isEmpty());
        m.Widok_N2->trigger();
        // A count of 2 means the window closed by its close box was not reused; the second trigger
        // built a fresh one.
        QCOMPARE(made, 2);
        QVERIFY(m.Widok_N2->isChecked());
        m.Widok_N2->trigger();
        QVERIFY(!m.Widok_N2->isChecked());
        flushDeletes();
        QVERIFY(children().isEmpty());
        // Choosing N2 leaves the N1 item unaffected.
        QVERIFY(!m.Widok_N1->isChecked());
    }

    // ------------------------------------------------------------ window menu

    void windowMenuArrangesChildrenOnly() {
        TQTA504& m = startMain();
        QPointer<TStart> start = m.startWindow();
        QVERIFY(start && start->isVisible());
        // The start window's geometry is recorded so the test can show that arranging and
        // minimizing never touch it.
        const QRect startGeometry = start->geometry();

        deliver(buildFrame(RxStatus, statusPayload(10)));
        m.Widok_Program->trigger();
        QFile text(path(QStringLiteral("a.txt")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("tekst\n");
        text.close();
        // Three children result: the program window for program 10, a viewer for a.txt, and a
        // viewer for a file that does not exist, which still opens.
        m.CreateMDIChild(text.fileName());
        m.CreateMDIChild(path(QStringLiteral("brak.txt")));
        QCOMPARE(children().size(), 3);

        // The window list under "&Okna" names the children.
        Q_EMIT m.Window1->aboutToShow();
        QStringList listed;
        for (QAction* a : m.Window1->actions())
            if (a->text().startsWith(u'&'))
                listed << a->text();
        QCOMPARE(listed.size(), 3);
        QVERIFY(listed.contains(QStringLiteral("&1 Tylko linia N1")));

        const QRect area = m.mdiArea()->viewport()->rect();
        // Every subwindow must lie inside the viewport, and no two may overlap.
        const auto apart = [&](const char* how) {
            const QList<QMdiSubWindow*> subs = children();
            for (int i = 0; i < subs.size(); ++i) {
                QVERIFY2(area.contains(subs[i]->geometry()),
                         qPrintable(QStringLiteral("%1: %2 outside").arg(how).arg(i)));
                for (int j = i + 1; j < subs.size(); ++j)
                    QVERIFY2(
                        !subs[i]->geometry().intersects(subs[j]->geometry()),
                        qPrintable(QStringLiteral("%1: %2 and %3 overlap").arg(how).arg(i).arg(j)));
            }
        };

        // The About box is open (modal) while the items are chosen.
        QString aboutTitle;
        bool aboutArranged = false;
        // HelpAboutItem->trigger blocks in the modal box's own event loop, and this zero-delay
        // timer fires inside that loop. It chooses the three arrange items and records whether the
        // box moved, was minimized or was placed in the MDI area. If no modal widget is found, it
        // returns and the 5-second timer closes whatever opens.
        QTimer::singleShot(0, &m, [&] {
            QWidget* about = QApplication::activeModalWidget();
            if (!about)
                return;
            aboutTitle = about->windowTitle();
            const QRect before = about->geometry();
            m.WindowTileItem->trigger();
            m.WindowTileItem2->trigger();
            m.WindowCascadeItem->trigger();
            aboutArranged = about->geometry() != before || about->isMinimized() ||
                            qobject_cast<QMdiSubWindow*>(about->parentWidget());
            about->close();
        });
        QTimer::singleShot(5000, &m, [] {
            if (QWidget* w = QApplication::activeModalWidget())
                w->close();
        });
        m.HelpAboutItem->trigger();
        // aboutTitle stays empty if the first timer found no modal box.
        QCOMPARE(aboutTitle, QStringLiteral("O Programie..."));
        QVERIFY(!aboutArranged);
        // Arranging while the box was open neither added nor removed children.
        QCOMPARE(children().size(), 3);

        m.WindowTileItem->trigger();
        apart("one above the other");
        for (QMdiSubWindow* s : children())
            QCOMPARE(s->x(), 0);
        m.WindowTileItem2->trigger();
        apart("side by side");
        for (QMdiSubWindow* s : children())
            QCOMPARE(s->y(), 0);

        m.WindowCascadeItem->trigger();
        QList<QPoint> corners;
        for (QMdiSubWindow* s : children())
            corners << s->pos();
        // After sorting by y, each cascaded corner must lie both lower and further right than the
        // one before it.
        std::sort(corners.begin(), corners.end(), [](QPoint a, QPoint b) { return a.y() < b.y(); });
        for (int i = 1; i < corners.size(); ++i)
            QVERIFY(corners[i].y() > corners[i - 1].y() && corners[i].x() > corners[i - 1].x());

        m.WindowMinimizeItem->trigger();
        for (QMdiSubWindow* s : children())
            QVERIFY(s->isMinimized());
        // The start window is a separate top-level window, so "minimize all" leaves it visible,
        // unminimized and in place.
        QVERIFY(start && start->isVisible() && !start->isMinimized());
        QCOMPARE(start->geometry(), startGeometry);
        QVERIFY(!m.isMinimized());
    }

    // ------------------------------------------------------------ text viewer

    void textViewer_data() {
        // The UTF-8 row ends with an empty string because the content ends in a newline and split
        // keeps the empty tail. The 400-character line checks that nothing wraps. The missing file
        // gives a single empty line, because splitting an empty text yields [""].
        QTest::addColumn<QByteArray>("content"); // empty: no such file
        QTest::addColumn<QStringList>("lines");
        const QByteArray longLine(400, 'x');
        QTest::newRow("UTF-8 file")
            << QByteArray("Zdarzenia\nZanik napięcia – linia N1\n" + longLine + "\n")
            << QStringList{"Zdarzenia", "Zanik napięcia – linia N1", QString::fromLatin1(longLine),
                           ""};
        QTest::newRow("no such file") << QByteArray() << QStringList{""};
    }
    void textViewer() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, lines);
        TQTA504& m = startMain();
        const QString name = path(QStringLiteral("plik.txt"));
        // For the empty row no file is written, so the viewer is given a path that does not exist.
        if (!content.isEmpty()) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QMdiSubWindow* sub = m.CreateMDIChild(name);
        QVERIFY(sub && sub->isVisible());
        // The viewer's title is the full path as passed in.
        QCOMPARE(sub->windowTitle(), name);
        auto* edit = qobject_cast<QPlainTextEdit*>(sub->widget());
        QVERIFY(edit);
        QCOMPARE(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(edit->toPlainText().split(u'\n'), lines);
        // Several at once, no item checked.
        m.CreateMDIChild(name);
        QCOMPARE(children().size(), 2);
        // Viewers are tied to no item, so no window item may be checked after opening them.
        for (QAction* a : m.findChildren<QAction*>())
            QVERIFY2(!a->isChecked() || !m.windowItem(a), qPrintable(a->objectName()));
    }

    // ------------------------------------------------------------ error handling

    void errorBoxText_data() {
        // Per the rows: trailing blanks are trimmed, and a '.' is added unless the text already
        // ends with one. "Uwaga!" becomes "Uwaga!." because '!' does not count as a stop, while
        // "..." is left as is.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no stop") << "Nie można otworzyć pliku"
                                 << "Nie można otworzyć pliku.";
        QTest::newRow("stop kept") << "Błąd zapisu."
                                   << "Błąd zapisu.";
        QTest::newRow("trailing blank") << "Błąd zapisu. "
                                        << "Błąd zapisu.";
        QTest::newRow("ellipsis kept") << "Brak połączenia..."
                                       << "Brak połączenia...";
        QTest::newRow("other mark") << "Uwaga!"
                                    << "Uwaga!.";
    }
    void errorBoxText() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(qta::errorBoxText(message), shown);
    }

    // What an event handler lets escape is shown, and the program carries on.
    void escapedExceptionShown() {
        TQTA504& m = startMain();
        // The exception is thrown from a timer slot, inside event dispatch, which is where
        // TApplication from main catches it.
        QTimer::singleShot(0, &m, [] { throw std::runtime_error("Awaria testowa"); });
        QMessageBox* box = nullptr;
        // QTRY_VERIFY polls with event processing until a visible QMessageBox exists. The lambda,
        // called immediately, returns the first such box or null, and the assignment keeps it for
        // the checks below.
        QTRY_VERIFY((box = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                    return b;
            return static_cast<QMessageBox*>(nullptr);
        }()));
        QCOMPARE(box->windowTitle(), QStringLiteral("QTA-504"));
        // The shown text is the exception message given the same full stop that errorBoxText adds.
        QCOMPARE(box->text(), QStringLiteral("Awaria testowa."));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        bool ranAfter = false;
        // A second timer that fires while the error box is up shows the event loop kept
        // dispatching after the exception.
        QTimer::singleShot(0, &m, [&ranAfter] { ranAfter = true; });
        QTRY_VERIFY(ranAfter);
        QVERIFY(m.isVisible());
        box->close();
    }

    // ------------------------------------------------------------ start window and link

    void connectsOnSavedPort() {
        QVERIFY(startSim());
        writeSettings(sim_->link());
        TQTA504& m = startMain();
        QElapsedTimer sinceCreate;
        sinceCreate.start();
        QVERIFY(m.startWindow());
        // Dots are folded so only the stages remain. If the window is still open after 8 s, the
        // failure prints every text seen.
        const QStringList texts = withoutDots(watchStartTexts(m, 8000));
        QVERIFY2(!m.startWindow(), qPrintable(texts.join(u'|')));
        QCOMPARE(texts,
                 (QStringList{"Odbiór identyfikatora urządzenia",
                              "Odbiór parametrów konfiguracyjnych", "Odbiór ustawień urządzenia"}));
        QVERIFY(m.core.Flaga_Kom.OK);
        QVERIFY(m.core.ComPort.Connected());

        const QString ini = settingsText();
        // The program rewrites the settings file with six keys in this order, replacing the single
        // Port line written by writeSettings.
        QCOMPARE(iniKeys(ini), (QStringList{"Port", "BaudRate", "StopBits", "DataBits", "Parity",
                                            "FlowControl"}));
        QCOMPARE(iniValue(ini, QStringLiteral("Port")), sim_->link());
        QCOMPARE(iniValue(ini, QStringLiteral("BaudRate")), QStringLiteral("38400"));

        // Timer1: the settings items and the mimic window, once.
        QTRY_VERIFY_WITH_TIMEOUT(m.Ustawienia_Konfiguracja->isEnabled(), 3000);
        QVERIFY(sinceCreate.elapsed() < 3000);
        QVERIFY(m.Ustawienia_Dostosuj->isEnabled());
        QVERIFY(m.Ustawienia_Zabezpieczenia->isEnabled());
        QCOMPARE(children().size(), 1);
        // The simulator started without --program reports program 1, and Timer1 opens exactly one
        // window for it and then stops.
        QCOMPARE(programOf(children()[0]), 1);
        QVERIFY(m.Widok_Program->isChecked());
        QVERIFY(!m.core.Timer1.isActive());
        QCOMPARE(m.statusPanel(0), kConnected + QStringLiteral("QTA1v2"));
        // Once connected, the connection item's caption switches to the disconnect command.
        QCOMPARE(m.Polaczenie_Polacz->text(), QStringLiteral("Rozłącz"));
    }

    // The saved port is gone: the scan passes a missing port and one that
    // never answers, and finds the controller on the third; that port is saved.
    void scanFindsController() {
        QVERIFY(startSim());
        const QString missing = path(QStringLiteral("a-brak"));
        const QString silentPath = path(QStringLiteral("b-cisza"));
        SilentLine silent(silentPath);
        QVERIFY(silent.ok());
        // The list is handed over unsorted. The expected texts below show the saved port tried
        // first, followed by the listed ports in sorted order.
        setPorts({sim_->link(), silentPath, missing}); // the scan sorts them
        const QString saved = path(QStringLiteral("brak/port"));
        TQTA504& m = startMain();
        QVERIFY(m.startWindow());
        // The default step of 1000 ms and stage 0 are checked before the step is shortened.
        QCOMPARE(m.startWindow()->cycle.Timer.interval(), 1000);
        QCOMPARE(m.startWindow()->cycle.Etap, 0);
        m.startWindow()->cycle.Timer.setInterval(100); // the steps, faster
        const QStringList raw = watchStartTexts(m, 10000);
        QVERIFY2(!m.startWindow(), qPrintable(raw.join(u'|')));
        const QString checking = QStringLiteral("Sprawdzam port ");
        // The silent port shows exactly four waiting dots and never five. Folding would hide this,
        // so the raw texts are checked.
        QVERIFY2(raw.contains(checking + silentPath + QStringLiteral("....")),
                 qPrintable(raw.join(u'|')));
        QVERIFY(!raw.contains(checking + silentPath + QStringLiteral(".....")));
        // For the port that answers, no identifier stage appears, and "Sprawdzam port" is followed
        // directly by the configuration stage.
        QCOMPARE(withoutDots(raw),
                 (QStringList{"Port " + saved + " niedostępny", "Port " + missing + " niedostępny",
                              checking + silentPath, "Brak odpowiedzi - szukam dalej",
                              checking + sim_->link(), "Odbiór parametrów konfiguracyjnych",
                              "Odbiór ustawień urządzenia"}));
        const QString ini = settingsText();
        QCOMPARE(iniKeys(ini), (QStringList{"Port", "BaudRate", "StopBits", "DataBits", "Parity",
                                            "FlowControl"}));
        QCOMPARE(iniValue(ini, QStringLiteral("Port")), sim_->link());
        QVERIFY(m.core.Flaga_Kom.OK);
    }

    // Without a controller the start window keeps looking, at its own pace.
    void noController_data() {
        // The expected step interval is 1000 ms when no port exists and 250 ms while waiting on a
        // saved port that opens but stays silent.
        QTest::addColumn<bool>("silentSaved"); // saved port opens but never answers
        QTest::addColumn<int>("interval");
        QTest::newRow("no ports at all") << false << 1000;
        QTest::newRow("saved port silent") << true << 250;
    }

    // Texts longer than the start window: every line fits, the whole text is
    // shown (only a single word wider than a line, a long device path, is
    // shortened in the middle), and what matters leads (the port on the first
    // line, the server's answer from its start).
    void startWindowLongTexts() {
        TNullView view;
        // The core is built against a TNullView with no main window, and its Timer2 is stopped
        // straight away, before the start window exists.
        TQTA504Core core(&view);
        core.Timer2.stop();
        TStart start(core);
        start.show();
        struct Case {
            QString text;
            // An empty lines list checks only that every line fits. Otherwise the first shown
            // lines must equal it.
            QStringList lines; // empty: only that every line fits
            bool whole;        // every word shown
        };
        const Case cases[] = {
            {QStringLiteral("Sprawdzam port ttyUSB0 (FT232R USB UART, nr seryjny A50285BI)..."),
             {QStringLiteral("Sprawdzam port ttyUSB0")},
             true},
            {QStringLiteral("Serwer 192.168.10.21:2001 nie odpowiada na negocjację RFC 2217 (dla "
                            "surowego strumienia bajtów podaj tcp://)"),
             {},
             true},
            {QStringLiteral("Sprawdzam port "
                            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0..."),
             {},
             false},
            {QStringLiteral("Łączenie z tcp://127.0.0.1:2001"),
             {QStringLiteral("Łączenie z tcp://127.0.0.1:2001")},
             true},
        };
        const QFontMetrics fm = start.StatusBar->fontMetrics();
        // The room is the label width minus both frame edges and a further 6 pixels.
        const int room = start.StatusBar->width() - 2 * start.StatusBar->frameWidth() - 6;
        for (const Case& c : cases) {
            start.setStatusText(c.text);
            const QStringList shown = start.StatusBar->text().split(u'\n');
            for (const QString& l : shown)
                QVERIFY2(fm.horizontalAdvance(l) <= room, qPrintable(l));
            if (!c.lines.isEmpty())
                QCOMPARE(shown.mid(0, c.lines.size()), c.lines);
            // Joining with spaces gives back the original only if every break fell on a space and
            // nothing was shortened.
            if (c.whole)
                QCOMPARE(shown.join(u' '), c.text);
            // The last three characters, such as "...", must end the last line even when the
            // middle has been shortened.
            QVERIFY(shown.last().endsWith(c.text.right(3)));
            // The label has room for all its lines, inside the window and
            // below the button.
            const QRect label = start.StatusBar->geometry();
            QVERIFY2(start.StatusBar->sizeHint().height() <= label.height(), qPrintable(c.text));
            QVERIFY(start.rect().contains(label));
            QVERIFY(label.top() > start.Button1->geometry().bottom());
            // The tooltip always holds the full, unshortened text.
            QCOMPARE(start.StatusBar->toolTip(), c.text);
        }
        // A short text again: the window as it was.
        start.setStatusText(cases[3].text);
        // After the long texts have grown the window, a short text brings it back to its normal
        // 316x135.
        QCOMPARE(start.size(), QSize(316, 135));
    }

    // At the smallest size the window allows, no item of the status bar
    // covers another or runs past the bar: connected with an alarm waiting,
    // and on a folder the collector holds.
    void statusBarFitsAtTheSmallestSize_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("connected, an alarm waiting") << false;
        QTest::newRow("collector's folder") << true;
    }
    void statusBarFitsAtTheSmallestSize() {
        QFETCH(bool, readOnly);
        // The window lives on the stack and FormCreate is not called here, so no start window or
        // port activity begins.
        TQTA504 m;
        QDateTime now(QDate(2026, 12, 10), QTime(2, 13, 5));
        if (readOnly) {
            m.FormCreateReadOnly(
                QStringLiteral("Tylko do odczytu: folder obsługuje kolektor qta504d (PID 4242)"));
        } else {
            m.setStatusPanel(0, QStringLiteral("Połączono z QTA504 - v. QTA1v2"));
            m.setStatusPanel(1, QStringLiteral("Awaria !"));
            m.setStatusPanel(2, QStringLiteral("Zadziałanie wyłącznika bezpieczeństwa"));
            // The alarm engine's clock is fixed so the alarm text does not depend on the current
            // time.
            m.core.Alarmy.setClock([&now] { return now; });
            TAlarmSettings s;
            s.flickerSeconds = 0;
            m.core.Alarmy.setSettings(s);
            // This status call raises an alarm so the alarm-count widget becomes visible in the
            // bar.
            m.core.Alarmy.status(0x80, ProgN1N2N3, ActiveN1, {3, 3, 3});
            QVERIFY(m.alarmCount()->isVisibleTo(&m));
        }
        m.show();
        QStatusBar* bar = m.statusBar();
        // The test waits until the status bar's minimum width has caught up with its size hint, so
        // the layout has settled before the window is shrunk.
        QTRY_COMPARE(bar->minimumWidth(), bar->minimumSizeHint().width());
        // Asking for 1x1 is clamped to the window's minimum size, which the last check confirms
        // through width == minimumWidth.
        m.resize(1, 1);
        // Looks only at visible direct children and returns the first problem found: an item
        // outside the bar, a label whose text is wider than its contents rect, or two overlapping
        // items. Returns an empty string when nothing is wrong.
        const auto problem = [bar] {
            QList<QWidget*> items;
            for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (w->isVisible())
                    items << w;
            for (int i = 0; i < items.size(); ++i) {
                const QRect r = items[i]->geometry();
                if (!bar->rect().contains(r))
                    return items[i]->objectName() + QStringLiteral(" past the bar");
                if (auto* l = qobject_cast<QLabel*>(items[i]);
                    l && l->fontMetrics().horizontalAdvance(l->text()) > l->contentsRect().width())
                    return items[i]->objectName() + QStringLiteral(" cut");
                for (int j = i + 1; j < items.size(); ++j)
                    if (r.intersects(items[j]->geometry()))
                        return items[i]->objectName() + QStringLiteral(" covers ") +
                               items[j]->objectName();
            }
            return QString();
        };
        // The check is polled because relayout after the resize happens through events.
        QTRY_COMPARE(problem(), QString());
        QCOMPARE(m.width(), m.minimumWidth());
    }

    // A first start: no port saved and none present. The window names no
    // port (the port service's default name belongs to no device here).
    void noPortSavedNoneFound() {
        // An empty Port is saved, and the port list is empty from init.
        writeSettings(QString());
        TQTA504& m = startMain();
        QPointer<TStart> start = m.startWindow();
        QVERIFY(start);
        const QStringList texts = watchStartTexts(m, 2500);
        // Within 2.5 s only the search text appears, and the step timer keeps running.
        QCOMPARE(texts, QStringList{"Szukam sterownika"});
        QVERIFY(start && start->cycle.Timer.isActive());
    }
    void noController() {
        QFETCH(bool, silentSaved);
        QFETCH(int, interval);
        const QString line =
            silentSaved ? path(QStringLiteral("cisza")) : path(QStringLiteral("brak/port"));
        std::unique_ptr<SilentLine> silent;
        if (silentSaved) {
            silent = std::make_unique<SilentLine>(line);
            QVERIFY(silent->ok());
            writeSettings(line);
        }
        TQTA504& m = startMain();
        QPointer<TStart> start = m.startWindow();
        QVERIFY(start);

        // The window itself.
        QVERIFY(start->isWindow() && !start->parentWidget());
        QCOMPARE(start->size(), QSize(316, 135));
        QCOMPARE(start->windowTitle(), QStringLiteral("Start"));
        QVERIFY(start->windowFlags() & Qt::WindowStaysOnTopHint);
        // The window has no close, minimize or maximize buttons.
        QVERIFY(!(start->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                                          Qt::WindowMaximizeButtonHint)));
        QCOMPARE(start->palette().color(QPalette::Window), QColor(231, 218, 185));
        QCOMPARE(start->Label1->text(), QStringLiteral("QTA504 - Łączenie"));
        QCOMPARE(start->Label1->font().pixelSize(), 32);
        QCOMPARE(start->Button1->text(), QStringLiteral("Anuluj"));
        QCOMPARE(start->cycle.Timer.interval(), interval);

        const QString gone = QStringLiteral("Port ") + line + QStringLiteral(" niedostępny");
        QStringList expected;
        if (silentSaved)
            expected = {"Odbiór identyfikatora urządzenia",
                        "Odbiór identyfikatora urządzenia.",
                        "Odbiór identyfikatora urządzenia..",
                        "Odbiór identyfikatora urządzenia...",
                        "Odbiór identyfikatora urządzenia....",
                        "Brak odpowiedzi - szukam dalej",
                        gone};
        else
            expected = {gone};
        QElapsedTimer t;
        t.start();
        const QStringList texts = watchStartTexts(m, 8000, [&](const QStringList& seen) {
            // Watching stops once all expected texts have appeared and the scan index has reached
            // 2, or after 8 s.
            return seen.size() >= expected.size() && start->cycle.Indeks >= 2;
        });
        QCOMPARE(texts, expected);
        if (silentSaved)
            QVERIFY2(t.elapsed() >= 5 * 250 - 100, qPrintable(QString::number(t.elapsed())));
        else
            QVERIFY2(t.elapsed() >= 2 * 1000 - 100, qPrintable(QString::number(t.elapsed())));
        // The scan goes on: window open, timer running, nothing usable.
        QVERIFY(start && start->isVisible());
        QVERIFY(start->cycle.Timer.isActive());
        QCOMPARE(start->cycle.Etap, 0);
        QVERIFY(!m.core.ComPort.Connected());
        QVERIFY(!m.core.Flaga_Kom.OK);
        QVERIFY(!m.Ustawienia_Konfiguracja->isEnabled());
    }

    // Esc is "Anuluj": after the identifier came (link usable), while the
    // configuration replies are lost.
    void cancelWithEscape() {
        QVERIFY(startSim());
        sim_->command("drop 1 1000");
        writeSettings(sim_->link());
        TQTA504& m = startMain();
        QPointer<TStart> start = m.startWindow();
        QVERIFY(start);
        QTRY_VERIFY_WITH_TIMEOUT(
            start->statusText().startsWith(QStringLiteral("Odbiór parametrów konfiguracyjnych")),
            5000);
        QVERIFY(m.core.Flaga_Kom.OK);
        // The request goes again on the fifth tick.
        QTRY_VERIFY_WITH_TIMEOUT(sim_->count(QStringLiteral("rx 1")) >= 2, 4000);

        // Esc goes to the active window, so the start window is activated before the key is sent.
        QApplication::setActiveWindow(start);
        QVERIFY(QTest::qWaitForWindowActive(start));
        QTest::keyClick(start, Qt::Key_Escape);
        // The QPointer turns null once the start window has been deleted.
        QTRY_VERIFY(!start);
        QVERIFY(!m.startWindow());
        QVERIFY(!m.core.ComPort.Connected());
        QVERIFY(!m.core.Flaga_Kom.OK);
        // The number of requests the simulator had received when the link was cancelled; it must
        // not grow afterwards.
        const int requests = sim_->received().size();

        // Timer1 and the watchdog have nothing to act on.
        QTest::qWait(2500);
        QVERIFY(!m.Ustawienia_Konfiguracja->isEnabled());
        QVERIFY(children().isEmpty());
        QVERIFY(!m.core.ComPort.Connected());
        // The loss text never appears, because the link was cancelled rather than lost.
        QVERIFY(!m.statusPanel(0).startsWith(QStringLiteral("Brak połączenia")));
        QCOMPARE(sim_->received().size(), requests);
    }

    // The device vanishes and another controller answers on the same line: once
    // the watchdog has the link back, the controller is read again (identifier,
    // configuration, customisation) and the event log copies what it lacks.
    void controllerSwappedBehindLostLink() {
        // The first simulator is started with --events 2, so the register holds two records once
        // reading is done.
        QVERIFY(startSim({QStringLiteral("--events"), QStringLiteral("2")}));
        writeSettings(sim_->link());
        TQTA504& m = startMain();
        QTRY_VERIFY_WITH_TIMEOUT(m.Ustawienia_Konfiguracja->isEnabled(), 5000);
        QCOMPARE(m.statusPanel(0), kConnected + QStringLiteral("QTA1v2"));
        QCOMPARE(m.core.Konfig.Linia[1].Umin, 195);
        QTRY_COMPARE_WITH_TIMEOUT(m.core.Rejestr()->RecordCount(), 2, 8000);

        // Destroying the SimProcess stops the simulator, and replies on the line cease.
        sim_.reset(); // the adapter is pulled
        QTRY_VERIFY_WITH_TIMEOUT(m.statusPanel(0).startsWith(QStringLiteral("Brak połączenia..")),
                                 5000);
        // The new simulator reports a different identifier and program, limits 180,260,5 and five
        // events. The watchdog must reconnect without a start window.
        QVERIFY(
            startSim({QStringLiteral("--id"), QStringLiteral("QTA7v1"), QStringLiteral("--program"),
                      QStringLiteral("5"), QStringLiteral("--limits"), QStringLiteral("180,260,5"),
                      QStringLiteral("--events"), QStringLiteral("5")}));
        QTRY_COMPARE_WITH_TIMEOUT(m.statusPanel(0), kConnected + QStringLiteral("QTA7v1"), 8000);
        QTRY_COMPARE_WITH_TIMEOUT(m.core.Konfig.Linia[1].Umin, 180, 3000);
        // The limits 180, 260 and 5 appear as Umin, Umax and Histereza, checked here on three
        // different line entries.
        QCOMPARE(m.core.Konfig.Linia[3].Umax, 260);
        QCOMPARE(m.core.Konfig.Linia[2].Histereza, 5);
        QCOMPARE(m.core.Konfig.Progr, 5);
        QTRY_VERIFY_WITH_TIMEOUT(m.core.Flaga_Kom.Ustawienia && !m.core.Relink.running(), 3000);
        // The register ends with 5 records, not 2 + 5.
        QTRY_COMPARE_WITH_TIMEOUT(m.core.Rejestr()->RecordCount(), 5, 8000);
        QVERIFY(m.core.Flaga_Kom.OK);
        QVERIFY(!m.startWindow());
    }

    // Replies stop: the watchdog drops and reopens the port once a second until
    // they come back. "Rozłącz" takes the link down for good; "Połącz" brings it up.
    void watchdog() {
        QVERIFY(startSim());
        writeSettings(sim_->link());
        TQTA504& m = startMain();
        QTRY_VERIFY_WITH_TIMEOUT(m.Ustawienia_Konfiguracja->isEnabled(), 5000);
        QCOMPARE(m.statusPanel(0), kConnected + QStringLiteral("QTA1v2"));

        // The simulator stops replying while the port stays open.
        sim_->command("silent on");
        QTRY_COMPARE_WITH_TIMEOUT(m.statusPanel(0), QStringLiteral("Brak połączenia..."), 5000);
        QVERIFY(!m.core.ComPort.Connected());
        QCOMPARE(m.Polaczenie_Polacz->text(), QStringLiteral("Połącz"));
        QVERIFY(!m.core.UART_Connect);
        // Reopened and closed again, about once a second.
        QElapsedTimer t;
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(m.core.ComPort.Connected(), 2000);
        const qint64 opened = t.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(!m.core.ComPort.Connected(), 2000);
        const qint64 closed = t.elapsed();
        // Both the first reopening and the following close must come 0.7 to 1.4 s apart, that is,
        // about once a second.
        QVERIFY2(opened > 700 && opened < 1400, qPrintable(QString::number(opened)));
        QVERIFY2(closed - opened > 700 && closed - opened < 1400,
                 qPrintable(QString::number(closed - opened)));
        QCOMPARE(m.statusPanel(0), QStringLiteral("Brak połączenia..."));

        sim_->command("silent off");
        QTRY_COMPARE_WITH_TIMEOUT(m.statusPanel(0), kConnected + QStringLiteral("QTA1v2"), 5000);
        QCOMPARE(m.Polaczenie_Polacz->text(), QStringLiteral("Rozłącz"));
        QVERIFY(m.core.ComPort.Connected());
        QVERIFY(m.core.UART_Connect);

        // "Rozłącz": closed, no loss text, no reconnection.
        m.Polaczenie_Polacz->trigger();
        QVERIFY(!m.core.ComPort.Connected());
        QCOMPARE(m.Polaczenie_Polacz->text(), QStringLiteral("Połącz"));
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 4000) {
            QTest::qWait(50);
            QVERIFY(!m.core.ComPort.Connected());
        }
        QCOMPARE(m.statusPanel(0), kConnected + QStringLiteral("QTA1v2"));
        QVERIFY(!m.startWindow());

        // "Połącz": a new start window, the link comes back.
        m.Polaczenie_Polacz->trigger();
        QVERIFY(m.startWindow());
        QCOMPARE(m.Polaczenie_Polacz->text(), QStringLiteral("Rozłącz"));
        QTRY_VERIFY_WITH_TIMEOUT(!m.startWindow(), 5000);
        QVERIFY(m.core.ComPort.Connected());
        QVERIFY(m.core.Flaga_Kom.OK);
        // Only the program window from the first connection exists; Timer1 adds no second one.
        QCOMPARE(children().size(), 1); // Timer1 does not open a second mimic window
    }
};

int main(int argc, char** argv) {
    // Tests run offscreen by default, but an explicitly set platform is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own application object: errors escaping event handlers
    // are shown, not fatal.
    qta::TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QTA-504"));
    // escapedExceptionShown expects the error box title to equal this name.
    QApplication::setApplicationDisplayName(QStringLiteral("QTA-504"));
    TestMainWindow test;
    // Records the source directory so QFINDTESTDATA can look for files next to this source.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
