// What a screen reader reads of the window, asked through Qt's accessibility interfaces as the
// platform's bridge asks them: role, name, text and whether each control shows, before and
// after a press and after INFO; the order the controls are met in; which label names which
// list; and the events that tell a screen reader a label's caption changed (those only where
// Qt's accessibility is on, see captionChangesAreAnnounced).
#include "Vavirozazezuvo.h"
#include "audioengine.h"
#include "translations.h"
#include "utility.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The events sent while a test runs: which object, what happened.
struct SentEvent
{
    QObject *object;
    QAccessible::Event type;
};
QList<SentEvent> sentEvents;

void recordEvent(QAccessibleEvent *event) { sentEvents.append({event->object(), event->type()}); }

QString textOf(QAccessibleInterface *iface)
{
    QAccessibleTextInterface *text = iface->textInterface();
    return text ? text->text(0, text->characterCount()) : QString();
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void readingOrderColumnByColumn();
    void labelsNameTheirLists();
    void captionChangesAreAnnounced();
    void labelReadsAsShown_data();
    void labelReadsAsShown();
    void namesInTheUsersLanguage();

private:

    WindowFixture m_fixture;
    QAccessible::UpdateHandler m_previousHandler = nullptr;
};

void TestAccessibility::initTestCase()
{
    QVERIFY2(m_fixture.makeFolder({"tone330.wav", "tone440_10s.wav", "tone550.wav"}), m_fixture.error());
}

void TestAccessibility::init()
{
    sentEvents.clear();
    m_previousHandler = QAccessible::installUpdateHandler(recordEvent);
    QVERIFY2(m_fixture.showWindow(), m_fixture.error());
}

void TestAccessibility::cleanup()
{
    m_fixture.closeWindow();
    QAccessible::installUpdateHandler(m_previousHandler);
}

void TestAccessibility::controls_data()
{
    QTest::addColumn<QString>("after"); // "start", "press" (column 2's first entry), "INFO"
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text"); // null: the control has no text to read
    QTest::addColumn<bool>("showing");

    const QString title = QStringLiteral("Zirvel - door de Zirvel-ploeg    "
                                         "KLIK OP ZIRVELEN (MAX. 4 DOOR ELKAAR)");
    QString help = kHelpText;
    help.replace(u'\r', u'\n');
    const QString none;
    const QString empty = QLatin1String("");
    using A = QAccessible;

    for (const char *after : {"start", "press", "INFO"}) {
        const QString a = QLatin1String(after);
        const bool info = a == QLatin1String("INFO");
        const QString played = a == QLatin1String("press") ? QStringLiteral("tone330.wav") : empty;
        auto row = [&](const char *control) {
            return std::ref(QTest::addRow("%s: %s", after, control) << a << QString(control));
        };
        row("window") << A::Window << title << none << true;
        row("Button1") << A::Button << "STOP column 1" << none << true;
        row("Button2") << A::Button << "STOP column 2" << none << true;
        row("Button3") << A::Button << "STOP column 3" << none << true;
        row("Button4") << A::Button << "STOP column 4" << none << true;
        row("INFO") << A::Button << "INFO" << none << true;
        row("Label1") << A::StaticText << empty << empty << true;
        row("Label5") << A::StaticText << played << played << true;
        row("Label3") << A::StaticText << empty << empty << true;
        row("Label4") << A::StaticText << empty << empty << true;
        row("VL1") << A::List << "column 1" << none << true;
        row("VL2") << A::List << "column 2" << none << true;
        row("VL3") << A::List << "column 3" << none << true;
        // The help text stands in column 4's place once INFO is pressed; before, the list
        // covers it and it does not show.
        row("VL4") << A::List << "column 4" << none << !info;
        row("INFOlabel") << A::StaticText << (info ? help : empty) << (info ? help : empty) << info;
    }
}

void TestAccessibility::controls()
{
    QFETCH(QString, after);
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, showing);

    if (after == QLatin1String("press")) {
        m_fixture.press(2, "tone330.wav");
        QVERIFY(m_fixture.window()->MediaPlayer2->isPlaying());
    } else if (after == QLatin1String("INFO")) {
        QTest::mouseClick(m_fixture.window()->INFO, Qt::LeftButton);
    }

    QWidget *widget = m_fixture.control(control);
    QVERIFY(widget);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface && iface->isValid());
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(textOf(iface), text);
    QCOMPARE(textOf(iface).isNull(), text.isNull());
    const QAccessible::State state = iface->state();
    QCOMPARE(!state.invisible && !state.offscreen, showing);
}

// Column by column, left to right, whatever order the controls are stacked in; the help text
// in column 4; INFO last. The tree is whole: each control's parent is the client area.
void TestAccessibility::readingOrderColumnByColumn()
{
    TForm1 *w = m_fixture.window();
    const QList<QWidget *> expected = {
        w->Button1, w->Label1, w->VL1, w->Button2, w->Label5, w->VL2, w->Button3, w->Label3,
        w->VL3,     w->Button4, w->Label4, w->VL4, w->INFOlabel, w->INFO};
    QAccessibleInterface *client = QAccessible::queryAccessibleInterface(w->client());
    QVERIFY(client);
    QCOMPARE(client->childCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QAccessibleInterface *child = client->child(i);
        QVERIFY(child);
        QCOMPARE(child->object(), expected[i]);
        QCOMPARE(client->indexOfChild(child), i);
        QCOMPARE(child->parent(), client);
    }

    // From the window down to the client area: the window's shown parts only, and no scroll
    // bar while everything fits.
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(w);
    QCOMPARE(window->childCount(), 1);
    QAccessibleInterface *viewport = window->child(0);
    QCOMPARE(viewport->object(), w->viewport());
    QCOMPARE(viewport->parent(), window);
    QCOMPARE(client->parent(), viewport);
    QCOMPARE(viewport->indexOfChild(client), 0);
}

void TestAccessibility::labelsNameTheirLists()
{
    TForm1 *w = m_fixture.window();
    const QList<QPair<TLabel *, TFileListBox *>> columns = {
        {w->Label1, w->VL1}, {w->Label5, w->VL2}, {w->Label3, w->VL3}, {w->Label4, w->VL4}};
    for (const auto &[label, list] : columns) {
        const auto related = QAccessible::queryAccessibleInterface(label)->relations(
            QAccessible::Labelled);
        QCOMPARE(related.size(), 1);
        QCOMPARE(related.first().first->object(), list);
        QCOMPARE(related.first().second, QAccessible::Labelled);
    }
    QVERIFY(QAccessible::queryAccessibleInterface(w->INFOlabel)->relations().isEmpty());
}

// A press that changes what a label shows tells a screen reader so (its name and its text);
// a press that shows the same name again, or INFO pressed again, tells nothing.
void TestAccessibility::captionChangesAreAnnounced()
{
    // Qt sends change events only while its accessibility is on: in a screen reader's session
    // (tst_accessibility_events runs this there), never on the offscreen platform.
    if (!qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        QSKIP("change events need an AT-SPI session (tst_accessibility_events)");
    QTRY_VERIFY(QAccessible::isActive());
    TForm1 *w = m_fixture.window();
    auto announced = [](QObject *object, QAccessible::Event type) {
        return std::count_if(sentEvents.cbegin(), sentEvents.cend(), [&](const SentEvent &e) {
            return e.object == object && e.type == type;
        });
    };

    sentEvents.clear();
    m_fixture.press(1, "tone330.wav");
    QCOMPARE(w->Label1->Caption(), QStringLiteral("tone330.wav"));
    QCOMPARE(announced(w->Label1, QAccessible::NameChanged), 1);
    QCOMPARE(announced(w->Label1, QAccessible::TextUpdated), 1);

    sentEvents.clear();
    m_fixture.press(1, "tone330.wav");
    QCOMPARE(announced(w->Label1, QAccessible::NameChanged), 0);
    QCOMPARE(announced(w->Label1, QAccessible::TextUpdated), 0);

    sentEvents.clear();
    QTest::mouseClick(w->INFO, Qt::LeftButton);
    QCOMPARE(announced(w->INFOlabel, QAccessible::NameChanged), 1);
    QCOMPARE(announced(w->INFOlabel, QAccessible::ObjectShow), 1);
    QCOMPARE(announced(w->VL4, QAccessible::ObjectHide), 1);
    sentEvents.clear();
    QTest::mouseClick(w->INFO, Qt::LeftButton);
    QCOMPARE(announced(w->INFOlabel, QAccessible::NameChanged), 0);
}

// The name and text are the caption as the label paints it; the text interface reads any part.
void TestAccessibility::labelReadsAsShown_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain name") << "bell.wav" << false << "bell.wav";
    QTest::newRow("& marks the next character") << "&bell.wav" << false << "bell.wav";
    QTest::newRow("&& shows one &") << "rock && roll.wav" << false << "rock & roll.wav";
    QTest::newRow("&&& shows & and marks") << "a&&&b" << false << "a&b";
    QTest::newRow("a lone & at the end is not shown") << "end&" << false << "end";
    QTest::newRow("wrapped: each CR a line") << "one\rtwo\r\nthree" << true << "one\ntwo\nthree";
    QTest::newRow("one line: CR kept") << "one\rtwo" << false << "one\rtwo";
    QTest::newRow("empty") << "" << false << "";
}

void TestAccessibility::labelReadsAsShown()
{
    QFETCH(QString, caption);
    QFETCH(bool, wrap);
    QFETCH(QString, shown);

    TLabel label;
    label.setWordWrap(wrap);
    label.setCaption(caption);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&label);
    QCOMPARE(iface->text(QAccessible::Name), shown);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), shown.size());
    QCOMPARE(text->text(0, -1), shown);
    QCOMPARE(text->text(1, 3), shown.mid(1, 2));
    QCOMPARE(text->selectionCount(), 0);
}

// A Dutch user hears Dutch names; the buttons still show what they always show.
void TestAccessibility::namesInTheUsersLanguage()
{
    QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
    auto backToEnglish = qScopeGuard([] {
        QLocale::setDefault(QLocale::c());
        for (QTranslator *translator : qApp->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    });
    QVERIFY(Translations::install(QStringLiteral(ZIRVEL_QM_DIR)));
    TForm1 dutch(m_fixture.engine());

    const QList<QPair<QWidget *, QString>> names = {
        {dutch.VL1, "kolom 1"}, {dutch.VL4, "kolom 4"},
        {dutch.Button1, "STOP kolom 1"}, {dutch.Button4, "STOP kolom 4"}};
    for (const auto &[control, name] : names)
        QCOMPARE(QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name), name);
    QCOMPARE(dutch.Button1->text(), QStringLiteral("STOP"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
