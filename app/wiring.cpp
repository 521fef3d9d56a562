/*
 * Fills the main window's factories and attaches its desktop alarm chain. The mimic window gets a
 * builder keyed by program number. Each view and settings menu action gets a builder for its
 * window content. The three line charts get one builder each. Every lambda captures the window by
 * reference, so it must outlive them. The builders are stored here and run later, when the window
 * asks for the content. The notifier, sound, annunciator and line history are given the window as
 * parent.
 */
#include "app/wiring.h"

#include "alarms/alarmsound.h"
#include "alarms/alarmwindow.h"
#include "alarms/annunciator.h"
#include "alarms/desktopnotifier.h"
#include "app/mainwindow.h"
#include "editors/demoform.h"
#include "editors/dostosujwindow.h"
#include "editors/konfigwindow.h"
#include "editors/zabezpieczenia.h"
#include "editors/zegar.h"
#include "history/chartwindow.h"
#include "history/linehistory.h"
#include "history/rejestrwindow.h"
#include "history/transferwindow.h"
#include "mimic/mimicwindow.h"
#include "tables/table.h"

namespace qta {

void wireWindows(TQTA504& main) {
    // A TMimicWindow that is not sizeable is marked with the "fixedFrame" property. Any other
    // widget, or a null result, passes through unchanged.
    main.mimicFactory = [&main](int program) -> QWidget* {
        QWidget* w = createMimicWindow(program, main.core, [&main] { main.ShowMain(); });
        if (auto* m = qobject_cast<TMimicWindow*>(w))
            w->setProperty("fixedFrame", !m->sizeable());
        return w;
    };
    // A missing or inactive rejestr table, or an ETable thrown while the form is built, is
    // reported in the window and gives nullptr, so no window opens.
    main.setWindowFactory(main.Widok_Rejestr, [&main]() -> QWidget* {
        TTable* t = main.core.Rejestr();
        if (!t || !t->Active()) {
            main.reportError(QStringLiteral("Rejestru zdarzeń nie można pokazać: tabela "
                                            "rejestr.dbf nie jest otwarta"));
            return nullptr;
        }
        try {
            return new TRejestrForm(main.core);
        } catch (const ETable& e) {
            main.reportError(e.message());
            return nullptr;
        }
    });
    main.setWindowFactory(main.Widok_Przelaczenia,
                          [&main]() -> QWidget* { return new TTransferForm(main.core); });
    main.setWindowFactory(main.Widok_Alarmy,
                          [&main]() -> QWidget* { return new TAlarmWindow(main.core.Alarmy); });
    main.setWindowFactory(main.Ustawienia_Zegar,
                          [&main]() -> QWidget* { return new TZegar(main.core); });
    main.setWindowFactory(main.Ustawienia_Zabezpieczenia,
                          [&main]() -> QWidget* { return new TZabezpieczenia(main.core); });
    main.setWindowFactory(main.Ustawienia_Demo,
                          [&main]() -> QWidget* { return new TDemoForm(main.core); });
    main.setWindowFactory(main.Ustawienia_Konfiguracja,
                          [&main]() -> QWidget* { return new TKonfig_1(main.core); });
    main.setWindowFactory(main.Ustawienia_Dostosuj,
                          [&main]() -> QWidget* { return new TDostosuj(main.core); });

    // The alarms on the desktop: notification, sound, taskbar, tray, the window.
    TAnnunciator::Hooks hooks;
    // The controller Id is read through a lambda at each call rather than copied now, so the
    // annunciator sees the value current when it asks.
    hooks.window = &main;
    hooks.openAlarmWindow = [&main] { main.showAlarmWindow(); };
    hooks.controllerId = [&main] { return main.core.Konfig.Id; };
    auto* notifier = new TDesktopNotifier(QDBusConnection::sessionBus(), &main);
    notifier->setObjectName(QStringLiteral("AlarmNotifier"));
    auto* sound = new TAlarmSound(&main);
    sound->setObjectName(QStringLiteral("AlarmSound"));
    // Not kept in a variable: the window, as its parent, owns it.
    new TAnnunciator(main.core.Alarmy, std::move(hooks), notifier, sound, &main);

    // One history of linia.dbf for the three chart windows, kept while the program runs.
    auto* history = new TLineHistory([&main] { return main.core.Linia(); }, &main);
    const std::array<QAction*, 3> chartItems{main.Widok_N1, main.Widok_N2, main.Widok_N3};
    // Line numbers 1..3 index chartItems 0..2. Each factory captures its own `line` by value but
    // shares the one `history`.
    for (int line = 1; line <= 3; ++line)
        main.setWindowFactory(chartItems[size_t(line - 1)], [&main, history, line] {
            return createChartWindow(line, *history,
                                     [&main](const QString& m) { main.reportError(m); });
        });
}

} // namespace qta
