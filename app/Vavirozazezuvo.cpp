#include "Vavirozazezuvo.h"

#include "audioengine.h"
#include "emcideviceerror.h"
#include "filenames.h"
#include "presstimes.h"
#include "tapplication.h"
#include "utility.h"

#include <QEvent>
#include <QFont>
#include <QPalette>
#include <QScopeGuard>
#include <QTimer>

TForm1 *Form1 = nullptr;

// clang-format off
const QString kHelpText = QStringLiteral(
    "Het programma ZIRVEL\r"
    "GREAT FUN!\r"
    "\r"
    "Zet het in een map met veel zirvelsbestanden (*.wav, *.mp3 of *.wma)\r"
    "en start het programma.\r"
    "Er kunnen 4 zirvelen door elkaar klinken. Je moet zelf zorgen dat de volumes passen op elkaar.\r"
    "\r"
    "Met de STOP - knop onderbreek je een zirvel.\r"
    "Met het kruisje rechtsboven sluit je het programma af.\r"
    "\r"
    "\r"
    "KLIK HIER om dit label te sluiten.");
// clang-format on

namespace {

const QString kCaption = QStringLiteral("Zirvel - door de Zirvel-ploeg"
                                        "    "
                                        "KLIK OP ZIRVELEN (MAX. 4 DOOR ELKAAR)");
const QString kFontFamily = QStringLiteral("MS Sans Serif");
// What stands in for it on this platform, whatever the desktop's default sans font: the help
// strip's width, the labels' sizes and the wrapping are measured with it. The install brings it.
const QString kFontSubstitute = QStringLiteral("DejaVu Sans");
constexpr int kWindowFontPixels = 11;
constexpr int kLargeFontPixels = 13;
const QString kSoundMask = QStringLiteral("*.wav;*.mp3;*.wma");
constexpr QChar kSeparator = u'/';
// How long after a press its file is opened ahead again, for the next press on it.
constexpr int kReopenAfterPressMs = 50;

// The window's frame: as wide as this, as high as the screen less a margin, near the top left.
constexpr int kWindowWidth = 666;
constexpr int kWindowScreenMargin = 40;
constexpr int kWindowLeft = 4;
constexpr int kWindowTop = 4;
constexpr double kListScreenFactor = 0.8;

// Where the help text stands while it is shown: column 4's list's place.
constexpr int kHelpWidth = 153;
constexpr int kHelpTop = 56;

QFont windowFont(int pixels)
{
    QFont font(kFontFamily);
    font.setPixelSize(pixels);
    return font;
}

QPushButton *makeButton(QWidget *parent, const QString &text, const QRect &geometry)
{
    auto *button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    // Enter clicks a focused button as the space bar does.
    button->setAutoDefault(true);
    return button;
}

TLabel *makeLabel(QWidget *parent, const QPoint &position, bool largeFont)
{
    auto *label = new TLabel(parent);
    if (largeFont)
        label->setFont(windowFont(kLargeFontPixels));
    label->move(position);
    return label;
}

TFileListBox *makeList(QWidget *parent, int left)
{
    auto *list = new TFileListBox(parent);
    list->setFont(windowFont(kLargeFontPixels));
    list->setMask(kSoundMask);
    list->setGeometry(left, 56, 153, 193);
    return list;
}

} // namespace

TForm1::TForm1(AudioEngine &engine, QWidget *parent)
    : TForm(parent), m_engine(engine)
{
    if (!QFont::substitutes(kFontFamily).contains(kFontSubstitute))
        QFont::insertSubstitution(kFontFamily, kFontSubstitute);
    setWindowTitle(kCaption);
    setFont(windowFont(kWindowFontPixels));

    // The background is the button face, as on a classic dialog.
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    client()->setAutoFillBackground(true);

    QWidget *area = client();
    // Labels first: every list and button created after them lies above them. Among the labels,
    // a later one covers an earlier one.
    Label1 = makeLabel(area, {11, 36}, true);
    Label3 = makeLabel(area, {328, 36}, false);
    Label4 = makeLabel(area, {488, 36}, false);
    Label5 = makeLabel(area, {168, 36}, false);
    INFOlabel = makeLabel(area, {488, 256}, true);
    INFOlabel->setWordWrap(true);
    // The button highlight: the light edge of a raised button.
    INFOlabel->setColor(palette().color(QPalette::Light));
    // Column 4's list covers the help text until INFO shows it; hidden meanwhile, it is not
    // reported to a screen reader as showing. (It shows nothing either way.)
    INFOlabel->hide();

    VL1 = makeList(area, 8);
    VL2 = makeList(area, 168);
    VL3 = makeList(area, 328);
    VL4 = makeList(area, 488);

    Button1 = makeButton(area, QStringLiteral("STOP"), {8, 8, 49, 23});
    Button2 = makeButton(area, QStringLiteral("STOP"), {168, 8, 49, 25});
    Button3 = makeButton(area, QStringLiteral("STOP"), {328, 8, 49, 25});
    Button4 = makeButton(area, QStringLiteral("STOP"), {488, 8, 49, 25});
    INFO = makeButton(area, QStringLiteral("INFO"), {576, 8, 65, 25});

    MediaPlayer1 = new TMediaPlayer(engine, this);
    MediaPlayer2 = new TMediaPlayer(engine, this);
    MediaPlayer3 = new TMediaPlayer(engine, this);
    MediaPlayer4 = new TMediaPlayer(engine, this);

    nameForAssistiveTools();

    setTabOrder(VL1, VL2);
    setTabOrder(VL2, VL3);
    setTabOrder(VL3, VL4);
    setTabOrder(VL4, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, INFO);

    connect(VL1, &TFileListBox::MouseDown, this, &TForm1::VL1MouseDown);
    connect(VL2, &TFileListBox::MouseDown, this, &TForm1::VL2MouseDown);
    connect(VL3, &TFileListBox::MouseDown, this, &TForm1::VL3MouseDown);
    connect(VL4, &TFileListBox::MouseDown, this, &TForm1::VL4MouseDown);
    for (TFileListBox *list : {VL1, VL2, VL3, VL4})
        connect(list, &TFileListBox::EntryMayBePressed, this, &TForm1::OpenAhead);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(INFO, &QPushButton::clicked, this, &TForm1::INFOClick);
    for (TMediaPlayer *player : {MediaPlayer1, MediaPlayer2, MediaPlayer3, MediaPlayer4})
        connect(player, &TMediaPlayer::OpenFailed, this, &TForm1::ShowOpenFailure);
    connect(INFOlabel, &TLabel::Click, this, &TForm1::INFOlabelClick);

    FormCreate();
}

// The players go with the window (they are its children), and each closes its sound.
TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    const int height = ScaleByScreenHeight(1.0) - kWindowScreenMargin;
    setFrameGeometry(kWindowLeft, kWindowTop, kWindowWidth, height);
    for (TFileListBox *list : {VL1, VL2, VL3, VL4})
        list->resize(list->width(), ScaleByScreenHeight(kListScreenFactor));
    CurrentFile1.clear();
    CurrentFile2.clear();
    CurrentFile3.clear();
    CurrentFile4.clear();
}

void TForm1::nameForAssistiveTools()
{
    // A screen reader tells the columns apart by these names, in the user's language; what the
    // window shows is unchanged (the buttons still read "STOP").
    for (int n = 1; n <= 4; ++n) {
        const Column c = column(n);
        c.list->setAccessibleName(tr("column %1").arg(n));
        c.stop->setAccessibleName(tr("STOP column %1").arg(n));
        c.label->setLabelledControl(c.list);
    }
    // Column by column, left to right: STOP, the name of what played last, the list; the help
    // text stands in column 4's place; INFO is the rightmost.
    QList<QWidget *> order;
    for (int n = 1; n <= 4; ++n) {
        const Column c = column(n);
        order += {c.stop, c.label, c.list};
    }
    order += {INFOlabel, INFO};
    setReadingOrder(order);
}

TForm1::Column TForm1::column(int n) const
{
    switch (n) {
    case 1:
        return {VL1, Label1, MediaPlayer1, Button1, &CurrentFile1};
    case 2:
        return {VL2, Label5, MediaPlayer2, Button2, &CurrentFile2};
    case 3:
        return {VL3, Label3, MediaPlayer3, Button3, &CurrentFile3};
    default:
        return {VL4, Label4, MediaPlayer4, Button4, &CurrentFile4};
    }
}

void TForm1::PressColumn(int n)
{
    PressTimes::notePress();
    const Column pressed = column(n);
    const QString path = pressed.list->FileName();
    // A press on a list with no selection has no file to play: the column stays as it is.
    if (path.isEmpty())
        return;

    *pressed.slot = path;
    // The label shows the name whatever the press leads to, sound or error box. Laying it out
    // takes a few hundred microseconds, so it is done once the sound is on its way (the window
    // repaints after the handler anyway). A name that is not UTF-8 reaches here with its bytes
    // kept; the label shows it readably.
    const auto showName = qScopeGuard(
        [&] { pressed.label->setCaption(FileNames::readable(ExtractDisplayName(*pressed.slot))); });
    {
        // What the press takes away is mixed out of the queue at once, in one change; the new
        // sound comes in as soon as its file is open, on a thread of its own.
        const AudioEngine::ChangeBatch oneChange(m_engine);
        // A file sounds in one column at a time.
        for (int m = 1; m <= 4; ++m) {
            if (m == n)
                continue;
            const Column other = column(m);
            if (*other.slot == *pressed.slot)
                other.player->Close();
        }
        pressed.player->setFileName(pressed.list->FileName());
        // A file that does not open comes back as OpenFailed: the error box shows it.
        pressed.player->OpenAndPlay();
    }
    // The pointer still rests on the entry: a press again restarts the sound, as fast. The file is
    // opened again a moment later, once this sound is under way, so that the two do not compete
    // for the processor.
    QTimer::singleShot(kReopenAfterPressMs, this, [this, path] {
        if (isActiveWindow() || underMouse())
            OpenAhead(path);
    });
}

void TForm1::ShowOpenFailure(const QString &message)
{
    TApplication::HandleException(std::make_exception_ptr(EMCIDeviceError(message)));
}

void TForm1::OpenAhead(const QString &path)
{
    m_engine.openAhead(path);
}

void TForm1::VL1MouseDown() { PressColumn(1); }
void TForm1::VL2MouseDown() { PressColumn(2); }
void TForm1::VL3MouseDown() { PressColumn(3); }
void TForm1::VL4MouseDown() { PressColumn(4); }

void TForm1::Button1Click() { MediaPlayer1->Close(); }
void TForm1::Button2Click() { MediaPlayer2->Close(); }
void TForm1::Button3Click() { MediaPlayer3->Close(); }
void TForm1::Button4Click() { MediaPlayer4->Close(); }

void TForm1::INFOClick()
{
    INFOlabel->show();
    VL4->hide();
    // The label is as narrow as an empty label here, so the text is laid out one word a line;
    // the height that gives stays when the width then grows.
    INFOlabel->setCaption(kHelpText);
    INFOlabel->resize(kHelpWidth, INFOlabel->height());
    INFOlabel->move(INFOlabel->x(), kHelpTop);
}

void TForm1::INFOlabelClick()
{
    INFOlabel->hide();
    VL4->show();
}

QString TForm1::ExtractDisplayName(const QString &path)
{
    // With no separator at all, lastIndexOf gives -1 and the whole text is the name.
    return path.mid(path.lastIndexOf(kSeparator) + 1);
}

bool TForm1::event(QEvent *event)
{
    // Neither pointed at nor focused, the window has no press coming: nothing is opened ahead,
    // and what was is let go of.
    if ((event->type() == QEvent::Leave || event->type() == QEvent::WindowDeactivate) && !isActiveWindow()
        && !underMouse())
        m_engine.forgetOpenedAhead();
    // The pointer on the window foretells a press: the resting sound output wakes, and stays
    // awake until the pointer leaves.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
        m_engine.pointerOver(event->type() == QEvent::Enter);
    if (event->type() == QEvent::WindowActivate && m_firstActivation) {
        m_firstActivation = false;
        const bool handled = TForm::event(event);
        VL1->setFocus(Qt::ActiveWindowFocusReason);
        return handled;
    }
    return TForm::event(event);
}
