/*
 * Holds the program's main window. It contains an MDI area for the child windows, a menu bar whose
 * every item carries an accessible name and description, and a status bar of three fixed panels
 * followed by a button showing the unacknowledged-alarm count. The window owns core, which it
 * hands to the start window, the window items and the desktop publisher. After construction,
 * FormCreate or FormCreateReadOnly opens the tables; FormCreate also starts the timer and the
 * publisher. Items of the Widok and Ustawienia menus are TWindowItem objects found by their
 * QAction through windowItem. Shutdown runs in a fixed order: closeEvent closes the child windows,
 * stops publishing, then calls core.closeAll, and the destructor removes the MDI area and the
 * publisher before core itself is destroyed.
 */
#include "app/mainwindow.h"

#include "alarms/alarmlistmodel.h"
#include "alarms/alarmsettingsdialog.h"
#include "app/aboutbox.h"
#include "app/errors.h"
#include "app/menuaccessible.h"
#include "app/startwindow.h"
#include "report/reportdialog.h"
#include "tables/table.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTextStream>
#include <QTimer>
#include <algorithm>

namespace qta {

namespace {
// What a status panel's accessible name says before its text.
const std::array<QString, 3> kPanelNames = {QStringLiteral("Stan połączenia"),
                                            QStringLiteral("Sygnalizacja awarii"),
                                            QStringLiteral("Opis awarii")};
} // namespace

// core is built with this window. Error boxes are owned by the window from the start, so errors
// raised while building it have an owner.
TQTA504::TQTA504(QWidget* parent) : QMainWindow(parent), core(this) {
    setObjectName(QStringLiteral("QTA504"));
    setErrorBoxOwner(this);
    setWindowTitle(QStringLiteral("QTA-504 v. 1.2"));
    mdi_ = new QMdiArea(this);
    mdi_->setObjectName(QStringLiteral("ClientArea"));
    mdi_->setAccessibleName(QStringLiteral("Obszar okien programu"));
    mdi_->setBackground(palette().brush(QPalette::Dark)); // the application-workspace colour
    setCentralWidget(mdi_);
    // This hook is what passes the accessibleName and accessibleDescription properties, which
    // addItem sets on each action, on to screen readers.
    installMenuItemAccessibility();
    buildMenu();
    buildStatusBar();
}

TQTA504::~TQTA504() {
    // Child windows and the publisher read the core: they go before it.
    mdi_->closeAllSubWindows();
    delete mdi_;
    mdi_ = nullptr;
    // publishing_ is null when FormCreate never ran, failed early, or its start() failed. Deleting
    // a null pointer does nothing.
    delete publishing_;
    publishing_ = nullptr;
}

// The component name becomes the object name, the status tip and the accessible description. The
// Polish text becomes the tooltip and the accessible name.
QAction* TQTA504::addItem(QMenu* menu, const QString& caption, const char* component,
                          const QString& accessibleName) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QLatin1String(component));
    // Screen readers and UI automation: the component name as description,
    // a Polish text that says what the item does as help (both reach them
    // through installMenuItemAccessibility; Qt's own items give the caption only).
    a->setStatusTip(QLatin1String(component));
    a->setToolTip(accessibleName);
    a->setProperty("accessibleDescription", QLatin1String(component));
    a->setProperty("accessibleName", accessibleName);
    return a;
}

void TQTA504::buildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    bar->setAccessibleName(QStringLiteral("Menu główne"));
    bar->setAccessibleDescription(QStringLiteral("MainMenu1"));

    auto menu = [bar](const QString& caption, const char* component, const QString& name) {
        QMenu* m = bar->addMenu(caption);
        m->setObjectName(QLatin1String(component));
        m->setAccessibleName(name);
        m->setAccessibleDescription(QLatin1String(component));
        m->menuAction()->setObjectName(QLatin1String(component));
        // The menu's entry in the menu bar is a menu item too.
        m->menuAction()->setProperty("accessibleDescription", QLatin1String(component));
        m->menuAction()->setProperty("accessibleName", name);
        return m;
    };

    QMenu* polaczenie =
        menu(QStringLiteral("&Połączenie"), "Polaczenie", QStringLiteral("Menu Połączenie"));
    Polaczenie_Polacz = addItem(polaczenie, QStringLiteral("Połącz"), "Polaczenie_Polacz",
                                QStringLiteral("Połącz ze sterownikiem lub rozłącz"));
    Polaczenie_Raport =
        addItem(polaczenie, QStringLiteral("Raport…"), "Polaczenie_Raport",
                QStringLiteral("Raport z uruchomienia i serwisu: plik PDF lub wydruk"));
    connect(Polaczenie_Raport, &QAction::triggered, this, &TQTA504::RaportExecute);
    // The separators get component names too (N1 here, N2 in Ustawienia), like every other item.
    polaczenie->addSeparator()->setObjectName(QStringLiteral("N1"));
    Polaczenie_Exit = addItem(polaczenie, QStringLiteral("W&yjście"), "Polaczenie_Exit",
                              QStringLiteral("Zakończ program"));
    connect(Polaczenie_Polacz, &QAction::triggered, this,
            [this] { core.Polaczenie_PolaczClick(); });
    // Exit closes the window, so it goes through closeEvent and its shutdown order.
    connect(Polaczenie_Exit, &QAction::triggered, this, &QWidget::close);

    QMenu* widok = menu(QStringLiteral("&Widok"), "Edit1", QStringLiteral("Menu Widok"));
    Widok_Program = addItem(widok, QStringLiteral("Program"), "Widok_Program",
                            QStringLiteral("Okno synoptyczne aktualnego programu"));
    Widok_Rejestr = addItem(widok, QStringLiteral("Rejestr"), "Widok_Rejestr",
                            QStringLiteral("Okno rejestru zdarzeń"));
    Widok_Przelaczenia =
        addItem(widok, QStringLiteral("Przełączenia"), "Widok_Przelaczenia",
                QStringLiteral("Okno przełączeń zasilania: czasy, przerwy, rodzaj i uwagi"));
    Widok_N1 = addItem(widok, QStringLiteral("Monitor - N1"), "Widok_N1",
                       QStringLiteral("Wykres napięć linii N1"));
    Widok_N2 = addItem(widok, QStringLiteral("Monitor - N2"), "Widok_N2",
                       QStringLiteral("Wykres napięć linii N2"));
    Widok_N3 = addItem(widok, QStringLiteral("Monitor - N3"), "Widok_N3",
                       QStringLiteral("Wykres napięć linii N3"));
    Widok_Alarmy =
        addItem(widok, QStringLiteral("Alarmy"), "Widok_Alarmy", QStringLiteral("Okno alarmów"));

    QMenu* ustawienia =
        menu(QStringLiteral("&Ustawienia"), "Ustawienia1", QStringLiteral("Menu Ustawienia"));
    Ustawienia_Konfiguracja =
        addItem(ustawienia, QStringLiteral("&Konfiguracja"), "Ustawienia_Konfiguracja",
                QStringLiteral("Konfiguracja sterownika"));
    Ustawienia_Dostosuj = addItem(ustawienia, QStringLiteral("&Dostosuj"), "Ustawienia_Dostosuj",
                                  QStringLiteral("Dostosowanie sterownika"));
    Ustawienia_Zegar = addItem(ustawienia, QStringLiteral("Zegar"), "Ustawienia_Zegar",
                               QStringLiteral("Zegar sterownika"));
    Ustawienia_Zabezpieczenia =
        addItem(ustawienia, QStringLiteral("Zabezpieczenia"), "Ustawienia_Zabezpieczenia",
                QStringLiteral("Zabezpieczenie kodem PIN"));
    Ustawienia_Alarmy =
        addItem(ustawienia, QStringLiteral("Alarmy – ustawienia…"), "Ustawienia_Alarmy",
                QStringLiteral("Ustawienia alarmów: które są włączone, dźwięk, opóźnienie"));
    connect(Ustawienia_Alarmy, &QAction::triggered, this, &TQTA504::AlarmSettingsExecute);
    ustawienia->addSeparator()->setObjectName(QStringLiteral("N2"));
    // These items stay disabled until enableSettingsItems.
    Ustawienia_Konfiguracja->setEnabled(false);
    Ustawienia_Dostosuj->setEnabled(false);
    Ustawienia_Zabezpieczenia->setEnabled(false);

    Window1 = menu(QStringLiteral("&Okna"), "Window1", QStringLiteral("Menu Okna"));
    WindowCascadeItem = addItem(Window1, QStringLiteral("Ułóż okna kaskadowo"), "WindowCascadeItem",
                                QStringLiteral("Ułóż okna kaskadowo"));
    WindowTileItem = addItem(Window1, QStringLiteral("Ułuż okna jedno nad drugim"),
                             "WindowTileItem", QStringLiteral("Ułóż okna jedno nad drugim"));
    WindowTileItem2 = addItem(Window1, QStringLiteral("Ułóż okna jedno obok drugiego"),
                              "WindowTileItem2", QStringLiteral("Ułóż okna jedno obok drugiego"));
    WindowMinimizeItem =
        addItem(Window1, QStringLiteral("Minimalizuj wszystkie okna"), "WindowMinimizeItem",
                QStringLiteral("Minimalizuj wszystkie okna"));
    connect(WindowCascadeItem, &QAction::triggered, mdi_, &QMdiArea::cascadeSubWindows);
    connect(WindowTileItem, &QAction::triggered, this, &TQTA504::tileOneAboveOther);
    connect(WindowTileItem2, &QAction::triggered, this, &TQTA504::tileSideBySide);
    connect(WindowMinimizeItem, &QAction::triggered, this, &TQTA504::minimizeAll);
    // The list of open windows is rebuilt each time the Okna menu is about to open, so it always
    // matches the MDI area.
    connect(Window1, &QMenu::aboutToShow, this, &TQTA504::fillWindowMenu);

    QMenu* help = menu(QStringLiteral("Pomoc"), "Help1", QStringLiteral("Menu Pomoc"));
    HelpAboutItem = addItem(help, QStringLiteral("O programie"), "HelpAboutItem",
                            QStringLiteral("Informacje o programie"));
    Ustawienia_Demo = addItem(help, QStringLiteral("Demo"), "Ustawienia_Demo",
                              QStringLiteral("Panel demonstracyjny"));
    // The Demo item stays hidden and disabled until setDemoPanelAvailable(true).
    Ustawienia_Demo->setVisible(false);
    Ustawienia_Demo->setEnabled(false);
    connect(HelpAboutItem, &QAction::triggered, this, &TQTA504::HelpAbout1Execute);

    // The text viewer has no menu item: Ctrl+O only.
    FileOpen1 = new QAction(QStringLiteral("Otwórz plik tekstowy"), this);
    FileOpen1->setObjectName(QStringLiteral("FileOpen1"));
    // With ApplicationShortcut, Ctrl+O works while any window of the application is active, not
    // only when this window has focus. The action is added to the window so the shortcut has a
    // widget to live on.
    FileOpen1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    FileOpen1->setShortcutContext(Qt::ApplicationShortcut);
    addAction(FileOpen1);
    connect(FileOpen1, &QAction::triggered, this, &TQTA504::FileOpen1Execute);

    // One rule for every window item.
    program_ = new TWindowItem(
        Widok_Program, mdi_,
        [this]() -> QWidget* {
            return mimicFactory ? mimicFactory(core.Aktywny_Program) : nullptr;
        },
        this);
    items_.push_back(program_);
    for (QAction* a : {Widok_Rejestr, Widok_Przelaczenia, Widok_N1, Widok_N2, Widok_N3,
                       Widok_Alarmy, Ustawienia_Konfiguracja, Ustawienia_Dostosuj, Ustawienia_Zegar,
                       Ustawienia_Zabezpieczenia, Ustawienia_Demo})
        items_.push_back(new TWindowItem(a, mdi_, nullptr, this));
}

void TQTA504::buildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setAccessibleName(QStringLiteral("Pasek stanu"));
    bar->setAccessibleDescription(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(false);
    // Panel 0 (the connection state) is 200 px wide and centred, panel 1 is 60 px, and panel 2 is
    // 600 px; the last two are left-aligned.
    const std::array<int, 3> widths = {200, 60, 600};
    for (int i = 0; i < 3; ++i) {
        auto* l = new QLabel(bar);
        l->setObjectName(QStringLiteral("StatusBar_Panel%1").arg(i));
        l->setFixedWidth(widths[size_t(i)]);
        l->setAlignment(i == 0 ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setAccessibleDescription(QStringLiteral("StatusBar.Panels[%1]").arg(i));
        // Until setStatusPanel gives a panel its first text, it reads as, for example, "Stan
        // połączenia: brak".
        l->setAccessibleName(kPanelNames[size_t(i)] + QStringLiteral(": brak"));
        bar->addWidget(l);
        panels_[size_t(i)] = l;
    }
    // The panels keep their texts; the alarm count stands after them, and
    // stays while any alarm waits for acknowledgement.
    alarmCount_ = new QPushButton(bar);
    alarmCount_->setObjectName(QStringLiteral("StatusBar_Alarmy"));
    alarmCount_->setAccessibleDescription(QStringLiteral("StatusBar_Alarmy"));
    alarmCount_->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #c00000; color: white; font-weight: bold; "
                       "border: 1px solid #800000; padding: 1px 12px; }"));
    bar->addWidget(alarmCount_);
    connect(alarmCount_, &QPushButton::clicked, this, &TQTA504::showAlarmWindow);
    // The count is refreshed on every change signal from the engine and once now, so the button is
    // right from the start.
    connect(&core.Alarmy, &TAlarmEngine::changed, this, &TQTA504::updateAlarmCount);
    updateAlarmCount();
    // Items shown, hidden, added (the MQTT indicator) or given a longer text.
    bar->installEventFilter(this);
    fitStatusBar();
}

bool TQTA504::eventFilter(QObject* watched, QEvent* event) {
    // A layout request can arrive many times in one pass of the event loop. fitPending_ folds them
    // into a single queued fit, and the zero-delay timer lets the bar finish its own layout before
    // fitStatusBar measures it.
    if (watched == statusBar() && event->type() == QEvent::LayoutRequest && !fitPending_) {
        // After the bar has laid its items out anew.
        fitPending_ = true;
        QTimer::singleShot(0, this, [this] {
            fitPending_ = false;
            fitStatusBar();
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

void TQTA504::fitStatusBar() {
    QStatusBar* bar = statusBar();
    // The bar's minimum width follows what its items need. Setting it only when the value differs
    // avoids sending the bar another layout request for nothing.
    const int need = bar->minimumSizeHint().width();
    if (bar->minimumWidth() != need)
        bar->setMinimumWidth(need);
}

void TQTA504::updateAlarmCount() {
    const int n = core.Alarmy.unacknowledgedCount();
    const QString text = unacknowledgedText(n);
    // With 3 unacknowledged alarms the button reads "Alarmy: 3". It is hidden at 0.
    alarmCount_->setText(QStringLiteral("Alarmy: %1").arg(n));
    alarmCount_->setAccessibleName(text);
    alarmCount_->setToolTip(text + QStringLiteral(" – kliknij, aby otworzyć okno Alarmy"));
    alarmCount_->setVisible(n > 0);
}

void TQTA504::showAlarmWindow() {
    TWindowItem* i = windowItem(Widok_Alarmy);
    if (!i)
        return;
    // A closed alarm window is opened. An open one is restored if minimized and made active. If
    // the Widok_Alarmy item is not found, nothing happens.
    if (!i->isOpen())
        i->open();
    else if (i->window()) {
        if (i->window()->isMinimized())
            i->window()->showNormal();
        mdi_->setActiveSubWindow(i->window());
    }
}

void TQTA504::AlarmSettingsExecute() {
    TAlarmSettingsDialog dialog(core.Alarmy.settings(), this);
    // Cancelling changes neither the file nor the engine.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const TAlarmSettings s = dialog.settings();
    try {
        // A failed save is reported but does not stop the settings from being applied below.
        s.save(core.settingsPath());
    } catch (const std::exception& e) {
        reportError(QString::fromUtf8(e.what()));
    }
    core.Alarmy.setSettings(s); // applies for this run even when it could not be saved
}

void TQTA504::RaportExecute() {
    // The program works in its data folder: the report describes that one.
    TRaportDialog dialog(
        core.dataFolder(), [this](const QString& m) { reportError(m); }, QDate::currentDate(),
        this);
    dialog.exec();
}

TWindowItem* TQTA504::windowItem(QAction* action) const {
    // Linear search over items_ that returns the first item bound to the action, or nullptr.
    // setWindowFactory then silently ignores an unknown action.
    for (TWindowItem* i : items_)
        if (i->action() == action)
            return i;
    return nullptr;
}

void TQTA504::setDemoPanelAvailable(bool available) {
    Ustawienia_Demo->setVisible(available);
    Ustawienia_Demo->setEnabled(available);
}

void TQTA504::setWindowFactory(QAction* action, TWindowItem::Factory factory) {
    if (TWindowItem* i = windowItem(action))
        i->setFactory(std::move(factory));
}

// ---------------------------------------------------------------- start and end

void TQTA504::FormCreate() {
    setWindowTitle(QStringLiteral("QTA-504 v. 1.2"));
    // If the tables do not open, the method returns before the start window, Timer1 and the
    // publisher are started.
    try {
        core.openTables();
    } catch (const std::exception& e) {
        // Without its tables the program shows the error and waits: no start
        // window, settings items disabled; "Połącz" still works.
        reportError(QString::fromUtf8(e.what()));
        return;
    }
    showStartWindow();
    core.Timer1.start();
    publishing_ = new TDesktopPublishing(
        core, statusBar(), [this](const QString& m) { reportError(m); }, this);
    // A publisher that cannot start is discarded. publishing_ then stays null, so closeEvent and
    // the destructor skip it.
    if (!publishing_->start()) {
        delete publishing_;
        publishing_ = nullptr;
    }
}

void TQTA504::FormCreateReadOnly(const QString& notice) {
    setWindowTitle(QStringLiteral("QTA-504 v. 1.2 – tylko do odczytu"));
    // Read-only mode disables connecting, the mimic window, every Ustawienia item and the alarm
    // settings. Other Widok items stay usable.
    for (QAction* a :
         {Polaczenie_Polacz, Widok_Program, Ustawienia_Konfiguracja, Ustawienia_Dostosuj,
          Ustawienia_Zegar, Ustawienia_Zabezpieczenia, Ustawienia_Demo, Ustawienia_Alarmy})
        a->setEnabled(false);
    // Without a link the controller's fault signal and description have
    // nothing to show: their room goes to the notice, whole.
    panels_[1]->hide();
    panels_[2]->hide();
    // The notice is added as a permanent widget, so it sits after the normal status widgets and
    // temporary messages do not hide it.
    readOnly_ = new QLabel(notice, statusBar());
    readOnly_->setObjectName(QStringLiteral("StatusBar_TylkoDoOdczytu"));
    readOnly_->setAccessibleName(notice);
    readOnly_->setAccessibleDescription(QStringLiteral("StatusBar_TylkoDoOdczytu"));
    statusBar()->addPermanentWidget(readOnly_);
    setStatusPanel(0, QStringLiteral("Tylko do odczytu"));
    // Failing to open the tables read-only is reported, and the window stays open in read-only
    // mode.
    try {
        core.openTablesReadOnly();
    } catch (const std::exception& e) {
        reportError(QString::fromUtf8(e.what()));
    }
}

void TQTA504::closeEvent(QCloseEvent* event) {
    // closed_ makes the shutdown run only once, even if close events arrive again. The event is
    // accepted in every case.
    if (!closed_) {
        closed_ = true;
        if (start_)
            start_->close();
        mdi_->closeAllSubWindows();
        if (publishing_)
            publishing_->stop(); // offline said before the tables close
        core.closeAll();
    }
    event->accept();
}

bool TQTA504::event(QEvent* e) {
    // Status tips of the menu carry component names for accessibility; they
    // must not overwrite the status panels.
    if (e->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(e);
}

// ---------------------------------------------------------------- TMainView

void TQTA504::setStatusPanel(int panel, const QString& text) {
    // Panel numbers outside 0..2 are ignored. An unchanged text returns early, so the accessible
    // name is not rewritten for nothing.
    if (panel < 0 || panel > 2)
        return;
    QLabel* l = panels_[size_t(panel)];
    if (l->text() == text)
        return;
    l->setText(text);
    l->setAccessibleName(kPanelNames[size_t(panel)] + QStringLiteral(": ") +
                         (text.isEmpty() ? QStringLiteral("brak") : text));
}

QString TQTA504::statusPanel(int panel) const {
    // A panel number out of range gives an empty string.
    return panel >= 0 && panel <= 2 ? panels_[size_t(panel)]->text() : QString();
}

void TQTA504::setConnectCaption(const QString& caption) { Polaczenie_Polacz->setText(caption); }

// Whether the mimic window is open is read from the Program action's checked state.
bool TQTA504::mimicWindowOpen() const { return Widok_Program->isChecked(); }

void TQTA504::closeMimicWindow() { program_->close(); }

void TQTA504::ShowMain() {
    // Nothing opens when the active program has no mimic window.
    if (!hasMimicWindow(core.Aktywny_Program))
        return;
    program_->open();
}

void TQTA504::enableSettingsItems() {
    Ustawienia_Konfiguracja->setEnabled(true);
    Ustawienia_Dostosuj->setEnabled(true);
    Ustawienia_Zabezpieczenia->setEnabled(true);
}

void TQTA504::showStartWindow() {
    // Any previous start window is closed before a new one is made. The new TStart gets no parent
    // widget.
    if (start_)
        start_->close();
    start_ = new TStart(core);
    start_->FormCreate();
    if (start_)
        start_->show();
}

void TQTA504::reportError(const QString& message) { showApplicationError(message); }

// ---------------------------------------------------------------- window menu

void TQTA504::fillWindowMenu() {
    // The entries added last time (the separator and one entry per window) are removed from the
    // menu and deleted later, not at once, since the menu is in the middle of opening.
    for (QAction* a : windowListActions_) {
        Window1->removeAction(a);
        a->deleteLater();
    }
    windowListActions_.clear();
    const QList<QMdiSubWindow*> subs = mdi_->subWindowList();
    if (subs.isEmpty())
        return;
    QAction* sep = Window1->addSeparator();
    windowListActions_ << sep;
    int n = 1;
    for (QMdiSubWindow* s : subs) {
        // Entries are numbered from 1 with a mnemonic on the number. The third window appears as
        // "3 " followed by its title, and key 3 picks it.
        QAction* a = Window1->addAction(QStringLiteral("&%1 %2").arg(n++).arg(s->windowTitle()));
        a->setCheckable(true);
        a->setChecked(s == mdi_->activeSubWindow());
        // The slot's context object is mdi_, so the connection ends with the MDI area. Picking an
        // entry restores a minimized window before making it active.
        connect(a, &QAction::triggered, mdi_, [this, s] {
            if (s->isMinimized())
                s->showNormal();
            mdi_->setActiveSubWindow(s);
        });
        windowListActions_ << a;
    }
}

namespace {
// Hidden and minimized windows are left out of tiling and keep their place.
QList<QMdiSubWindow*> arrangeable(QMdiArea* mdi) {
    QList<QMdiSubWindow*> out;
    for (QMdiSubWindow* s : mdi->subWindowList())
        if (s->isVisible() && !s->isMinimized())
            out << s;
    return out;
}

// Tiles the children one after another along `o`, each across the whole area.
// The mimic windows have frames of a fixed size: given an equal share they
// keep their size and cover their neighbours. So a window that cannot change
// its size along `o` keeps it, the others share the rest, and each window
// starts where the one before it actually ends. When the fixed windows alone
// need more room than the area has, the last ones run past its edge rather
// than cover others.
void tile(QMdiArea* mdi, Qt::Orientation o) {
    const QList<QMdiSubWindow*> subs = arrangeable(mdi);
    if (subs.isEmpty())
        return;
    const bool down = o == Qt::Vertical;
    const auto along = [down](QSize s) { return down ? s.height() : s.width(); };
    const QRect r = mdi->viewport()->rect();
    int fixedRoom = 0, flexible = 0;
    for (QMdiSubWindow* s : subs) {
        // Each window is brought to normal state before measuring, so a maximized one is measured
        // and placed by its normal size limits.
        s->showNormal();
        if (along(s->minimumSize()) == along(s->maximumSize()))
            fixedRoom += along(s->minimumSize());
        else
            ++flexible;
    }
    // With a viewport 900 px high, two fixed windows of 300 px and one flexible window, share is
    // (900 − 600) / 1 = 300. If the fixed windows need 1000 px, share is 0. A fixed window is also
    // given share, but its own size limits keep it at its size.
    const int share = flexible ? std::max(0, along(r.size()) - fixedRoom) / flexible : 0;
    int at = 0;
    for (QMdiSubWindow* s : subs) {
        if (down)
            s->setGeometry(0, at, r.width(), share);
        else
            s->setGeometry(at, 0, share, r.height());
        // Advancing by the size the window actually took, not by share, is what stops a fixed
        // window from covering the next one.
        at += along(s->size()); // as the window's own limits allowed
    }
}
} // namespace

void TQTA504::tileOneAboveOther() { tile(mdi_, Qt::Vertical); }

void TQTA504::tileSideBySide() { tile(mdi_, Qt::Horizontal); }

void TQTA504::minimizeAll() {
    for (QMdiSubWindow* s : mdi_->subWindowList())
        s->showMinimized();
}

// ---------------------------------------------------------------- viewer and About

void TQTA504::FileOpen1Execute() {
    // An empty name means the dialog was cancelled, and nothing opens.
    const QString name =
        QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("All files (*.*)"));
    if (!name.isEmpty())
        CreateMDIChild(name);
}

QMdiSubWindow* TQTA504::CreateMDIChild(const QString& name) {
    auto* edit = new QPlainTextEdit;
    edit->setObjectName(QStringLiteral("Memo1"));
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setAccessibleName(QStringLiteral("Treść pliku ") + name);
    edit->setAccessibleDescription(QStringLiteral("Memo1"));
    QFile f(name);
    // If the file cannot be opened, the child window still appears, titled with the name and
    // empty.
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        // UTF-8 first; anything else is taken as Windows-1250, the code page
        // of the tables and files of this installation.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(bytes);
        if (utf8.hasError())
            text = fromWindows1250(bytes);
        edit->setPlainText(text);
    }
    auto* sub = new TChildWindow;
    sub->setObjectName(QStringLiteral("MDIChild"));
    sub->setWidget(edit);
    sub->setWindowTitle(name);
    // The TChildWindow is added as a subwindow and shown, and it is returned to the caller.
    mdi_->addSubWindow(sub);
    sub->show();
    return sub;
}

void TQTA504::HelpAbout1Execute() {
    TAboutBox box(this);
    box.exec();
}

} // namespace qta
