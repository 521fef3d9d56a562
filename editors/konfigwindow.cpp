/*
 * A configuration editor for the controller, built from the configFields table. It has four tabs:
 * voltage thresholds, times, apparatus and mode. The entry boxes and marker pairs are made by
 * TEditorWindow helpers, while the three combo boxes are handled here. A user's choice in a combo
 * writes straight into Konfig_Kopia and re-marks differences when these are shown. showCopy goes
 * the other way, pushing Konfig_Kopia into the combos and pictures. frameToSend encodes
 * Konfig_Kopia, and confirmQuestion asks before sending thresholds that leave a line no good band.
 */
#include "editors/konfigwindow.h"

#include "artwork/accessible.h"
#include "artwork/artwork.h"
#include "editors/entrybox.h"
#include "editors/markerpair.h"
#include "editors/settingsart.h"
#include "settings/settingsframes.h"

namespace qta {

namespace {
// Assumes the component is listed in configFields, since the found entry is dereferenced.
const TFieldDesc& field(const char* component) {
    return *findField(configFields(), QLatin1String(component));
}
} // namespace

TKonfig_1::TKonfig_1(TQTA504Core& core, QWidget* parent) : TEditorWindow(core, 1, parent) {
    nameControl(this, QStringLiteral("Konfig_1"), QStringLiteral("Konfiguracja sterownika"));
    setWindowTitle(QStringLiteral("Konfiguracja"));
    setProperty("fixedFrame", true);
    setProperty("toolWindow", true);
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(artworkPixmap(QStringLiteral("settings_bg.svg"))));
    setPalette(pal);

    PageControl1 = new QTabWidget(this);
    nameControl(PageControl1, QStringLiteral("PageControl1"),
                QStringLiteral("Zakładki konfiguracji"));
    PageControl1->setGeometry(4, 4, kWidth - 8, art::kPageHeight);
    buildVoltages(page(QStringLiteral("TabSheet1"), QStringLiteral("Napięcia"),
                       QStringLiteral("Zakładka Napięcia: progi napięć linii")));
    buildTimes(page(QStringLiteral("TabSheet2"), QStringLiteral("Czasy"),
                    QStringLiteral("Zakładka Czasy: czasy kwalifikacji i pracy linii")));
    buildApparatus(page(QStringLiteral("TabSheet3"), QStringLiteral("Aparaty"),
                        QStringLiteral("Zakładka Aparaty: typ i czasy przełączania aparatów")));
    buildMode(page(QStringLiteral("TabSheet4"), QStringLiteral("Tryb"),
                   QStringLiteral("Zakładka Tryb: program pracy, linia główna, zrzut obciążenia")));
    // The window opens on the fourth tab, "Tryb".
    PageControl1->setCurrentIndex(3);

    const int y = 4 + art::kPageHeight + 8;
    Button3 = addOkButton(QStringLiteral("Button3"), this);
    Button3->setGeometry(8, y, 80, 26);
    Button2 = addCancelButton(QStringLiteral("Button2"), this);
    Button2->setGeometry(kWidth - 8 - 80, y, 80, 26);
    setBackup(QStringLiteral("Konfiguracja"), QStringLiteral("Konfiguracja sterownika QTA-504"),
              configFields());
    addSaveButton(this)->setGeometry(112, y, 88, 26);
    addLoadButton(this)->setGeometry(209, y, 88, 26);
    // Runs last because the override fills the combos and pictures, which must exist by then.
    showCopy(true);
}

QWidget* TKonfig_1::page(const QString& name, const QString& title, const QString& spoken) {
    // Created without a parent. addTab reparents the page into the tab widget.
    auto* p = new QWidget;
    nameControl(p, name, spoken);
    PageControl1->addTab(p, title);
    return p;
}

QLabel* TKonfig_1::picture(QWidget* parent, const QString& name, const QString& file, QRect at,
                           const QString& spoken) {
    auto* l = new QLabel(parent);
    nameControl(l, name, spoken);
    l->setGeometry(at);
    l->setPixmap(artworkPixmap(file, at.size()));
    // Lowered beneath its siblings, so the entry boxes placed over the artwork stay visible.
    l->lower();
    return l;
}

void TKonfig_1::buildVoltages(QWidget* p) {
    picture(p, QStringLiteral("Image_Napiecia"), QStringLiteral("konfig_napiecia.svg"),
            QRect(QPoint(0, 0), art::kPageArt),
            QStringLiteral("Wykres napięcia z progami U_Max, U_Max − U_Hist, U_Min + U_Hist, "
                           "U_Min i panele linii N1, N2, N3"));
    // Per line, top to bottom: U_Min, U_Hist, U_Max.
    for (int n = 0; n < 3; ++n)
        for (int row = 0; row < 3; ++row) {
            // The component is Edit(n·3+row+1). For example, line N2 (n = 1) with U_Hist (row = 1)
            // gives Edit5.
            const QString c = QStringLiteral("Edit%1").arg(n * 3 + row + 1);
            TEntryBox* b = addEntry(*findField(configFields(), c), p);
            b->setBorderless(true);
            b->setGeometry(art::voltageBox(n, row));
        }
}

void TKonfig_1::buildTimes(QWidget* p) {
    picture(p, QStringLiteral("Image_Czasy"), QStringLiteral("konfig_czasy.svg"),
            QRect(QPoint(0, 0), art::kPageArt),
            QStringLiteral("Wykres czasów T Kwal ON, T Min i T Kwal OFF"));
    // Left to right: T Kwal ON, T Min, T Kwal OFF.
    const std::array<const char*, 3> order = {"Edit10", "Edit12", "Edit11"};
    for (int i = 0; i < 3; ++i) {
        TEntryBox* b = addEntry(field(order[size_t(i)]), p);
        b->setBorderless(true);
        b->setGeometry(art::timeBox(i));
    }
}

void TKonfig_1::buildApparatus(QWidget* p) {
    TypAparatu = new QComboBox(p);
    nameControl(TypAparatu, QStringLiteral("TypAparatu"),
                QStringLiteral("Typ aparatów łączeniowych"));
    TypAparatu->addItems(listItems(QStringLiteral("TypAparatu")));
    TypAparatu->setGeometry(art::kListRect);
    // activated fires only on a user's choice, not on setCurrentIndex, so showCopy sets the
    // pictures itself.
    connect(TypAparatu, &QComboBox::activated, this, &TKonfig_1::TypAparatuChange);
    // Both apparatus pictures share one rect. Only the picture for the current type is visible.
    const QRect at(QPoint(0, art::kApparatusTop), art::kApparatusArt);
    Image_Stycznik =
        picture(p, QStringLiteral("Image_Stycznik"), QStringLiteral("konfig_aparaty_styczniki.svg"),
                at, QStringLiteral("Wykres przełączania styczników: T Off, T D, T On"));
    Image_Rozlacznik = picture(
        p, QStringLiteral("Image_Rozlacznik"), QStringLiteral("konfig_aparaty_rozlaczniki.svg"), at,
        QStringLiteral("Wykres przełączania rozłączników: T Off, T D, T On"));
    // Left to right: T Off, T D, T On.
    const std::array<const char*, 3> order = {"Edit13", "Edit14", "Edit15"};
    for (int i = 0; i < 3; ++i) {
        TEntryBox* b = addEntry(field(order[size_t(i)]), p);
        b->setBorderless(true);
        b->setGeometry(art::apparatusBox(i));
    }
}

void TKonfig_1::buildMode(QWidget* p) {
    WyborTrybu = new QComboBox(p);
    nameControl(WyborTrybu, QStringLiteral("WyborTrybu"),
                QStringLiteral("Program pracy sterownika"));
    const QStringList programs = listItems(QStringLiteral("WyborTrybu"));
    WyborTrybu->addItems(programs);
    WyborTrybu->setGeometry(art::kListRect);
    connect(WyborTrybu, &QComboBox::activated, this, &TKonfig_1::WyborTrybuChange);
    // Only items 1 to 8 get a diagram, so item 0 or no selection shows none.
    for (int i = 1; i < 9; ++i)
        Tryb[size_t(i)] =
            picture(p, QStringLiteral("Tryb_%1").arg(kProgramItems[i]),
                    QStringLiteral("tryb_%1.svg").arg(kProgramItems[i]), art::kProgramPicture,
                    QStringLiteral("Schemat programu ") + programs[i]);

    auto* caption = new QLabel(QStringLiteral("Linia główna:"), p);
    caption->setGeometry(art::kMainLineCaption);
    Linia_Glowna = new QComboBox(p);
    nameControl(Linia_Glowna, QStringLiteral("Linia_Glowna"),
                QStringLiteral("Linia główna (priorytetowa)"));
    Linia_Glowna->addItems(listItems(QStringLiteral("Linia_Glowna")));
    Linia_Glowna->setGeometry(art::kMainLineList);
    caption->setBuddy(Linia_Glowna);
    connect(Linia_Glowna, &QComboBox::activated, this, &TKonfig_1::Linia_GlownaChange);

    picture(p, QStringLiteral("Image_Zrzut"), QStringLiteral("konfig_zrzut.svg"),
            art::kSheddingPanel, QStringLiteral("Panel zrzutu obciążenia linii N1, N2, N3"));
    for (int n = 1; n <= 3; ++n) {
        TMarkerPair* m = addMarker(field(QStringLiteral("Znaczek_N%1").arg(n).toLatin1()),
                                   QStringLiteral("Znaczek_N%1_On").arg(n),
                                   QStringLiteral("Znaczek_N%1_Off").arg(n), p);
        m->move(art::sheddingMarker(n));
    }
}

void TKonfig_1::showCopy(bool opening) {
    TEditorWindow::showCopy(opening);
    // Aparat true selects item 1 and the switch-disconnector picture; false selects item 0 and the
    // contactor picture.
    TypAparatu->setCurrentIndex(Konfig_Kopia.Aparat ? 1 : 0);
    Image_Stycznik->setVisible(!Konfig_Kopia.Aparat);
    Image_Rozlacznik->setVisible(Konfig_Kopia.Aparat);
    // A program the list does not offer leaves it without a selection and is
    // kept as read.
    const int item = programItem(Konfig_Kopia.Progr);
    WyborTrybu->setCurrentIndex(item);
    // For an item of −1, this hides every diagram, and WyborTrybuChange's range check leaves Progr
    // untouched.
    WyborTrybuChange(item);
    // Likewise a main line outside the list.
    const int line = Konfig_Kopia.Linia_Glowna;
    // Linia_GlownaChange is not called here, so a value outside 0–3 stays in Konfig_Kopia while
    // the list shows no selection.
    Linia_Glowna->setCurrentIndex(line >= 0 && line <= 3 ? line : -1);
}

void TKonfig_1::markDifferences() {
    TEditorWindow::markDifferences();
    // A combo turns yellow and gets a tooltip when its field differs from the value read from the
    // controller.
    const auto mark = [this](QComboBox* list, const char* component) {
        const bool d = differs(*findField(configFields(), QLatin1String(component)));
        list->setStyleSheet(d ? QStringLiteral("QComboBox { background: #ffd24a; }") : QString());
        list->setToolTip(d ? QStringLiteral("Wartość różni się od odczytanej ze sterownika")
                           : QString());
    };
    mark(TypAparatu, "TypAparatu");
    mark(WyborTrybu, "WyborTrybu");
    mark(Linia_Glowna, "Linia_Glowna");
}

void TKonfig_1::TypAparatuChange(int item) {
    Konfig_Kopia.Aparat = item == 1;
    Image_Stycznik->setVisible(item != 1);
    Image_Rozlacznik->setVisible(item == 1);
    if (marksShown())
        markDifferences();
}

void TKonfig_1::WyborTrybuChange(int item) {
    for (int i = 1; i < 9; ++i)
        Tryb[size_t(i)]->setVisible(i == item);
    // Only items 0–8 are mapped through kProgramItems. Any other item leaves Progr as it was.
    if (item >= 0 && item < 9)
        Konfig_Kopia.Progr = kProgramItems[item];
    if (marksShown())
        markDifferences();
}

void TKonfig_1::Linia_GlownaChange(int item) {
    // No selection (−1) keeps the main line as read.
    if (item >= 0)
        Konfig_Kopia.Linia_Glowna = item;
    if (marksShown())
        markDifferences();
}

QByteArray TKonfig_1::frameToSend() const { return configFrame(Konfig_Kopia); }

QString TKonfig_1::confirmQuestion() const {
    // Empty when there are no warnings. Otherwise the warnings come one per line, then a blank
    // line and the question.
    const QStringList w = thresholdWarnings(Konfig_Kopia);
    if (w.isEmpty())
        return {};
    return w.join(u'\n') +
           QStringLiteral("\n\nPrzy takich progach linia nie ma pasma, w którym uchodzi za "
                          "dobrą. Wysłać konfigurację mimo to?");
}

} // namespace qta
