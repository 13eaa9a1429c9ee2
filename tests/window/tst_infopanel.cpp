// The help text that INFO shows in place of column 4's list, and the click that takes it away.
#include "Vavirozazezuvo.h"
#include "audioengine.h"
#include "utility.h"
#include "windowfixture.h"

#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestInfoPanel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void helpText_data();
    void helpText();
    void infoShowsTheTextInColumnFour();
    void clickOnTheStripBringsTheListBack_data();
    void clickOnTheStripBringsTheListBack();
    void columnFourWorksWhileTheTextIsShown();

private:
    void pressInfo() { QTest::mouseClick(m_fixture.window()->INFO, Qt::LeftButton); }

    WindowFixture m_fixture;
    int m_lineHeight = 0; // of INFOlabel's font: the height of the empty label
};

void TestInfoPanel::initTestCase()
{
    QVERIFY2(m_fixture.makeFolder({"tone330.wav", "tone440_10s.wav", "tone550.wav"}), m_fixture.error());
}

void TestInfoPanel::init()
{
    QVERIFY2(m_fixture.showWindow(), m_fixture.error());
    m_lineHeight = m_fixture.window()->INFOlabel->height();
}

void TestInfoPanel::cleanup()
{
    m_fixture.closeWindow();
}

void TestInfoPanel::helpText_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("text");
    const QStringList lines = {
        "Het programma ZIRVEL",
        "GREAT FUN!",
        "",
        "Zet het in een map met veel zirvelsbestanden (*.wav, *.mp3 of *.wma)",
        "en start het programma.",
        "Er kunnen 4 zirvelen door elkaar klinken. Je moet zelf zorgen dat de volumes passen op elkaar.",
        "",
        "Met de STOP - knop onderbreek je een zirvel.",
        "Met het kruisje rechtsboven sluit je het programma af.",
        "",
        "",
        "KLIK HIER om dit label te sluiten.",
    };
    for (int i = 0; i < lines.size(); ++i)
        QTest::addRow("line %d", i + 1) << i << lines[i];
}

void TestInfoPanel::helpText()
{
    QFETCH(int, line);
    QFETCH(QString, text);
    QCOMPARE(kHelpText.size(), 358);
    QVERIFY(!kHelpText.contains(u'\n'));
    const QStringList lines = kHelpText.split(u'\r');
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines.at(line), text);
}

void TestInfoPanel::infoShowsTheTextInColumnFour()
{
    TForm1 *w = m_fixture.window();
    TLabel *label = w->INFOlabel;
    QCOMPARE(label->pos(), QPoint(488, 256));
    QVERIFY(!w->verticalScrollBar()->isVisible()); // the offscreen screen is 600 high

    pressInfo();
    QVERIFY(label->isVisible());
    QVERIFY(!w->VL4->isVisible());
    QCOMPARE(label->Caption(), kHelpText);
    // Laid out at the width of an empty label, one word a line: 63 words and 4 empty lines.
    const QRect strip(488, 56, 153, 67 * m_lineHeight);
    QCOMPARE(label->geometry(), strip);
    qInfo("help strip: %d x %d (lines of %d pixels)", label->width(), label->height(), m_lineHeight);
    // It reaches below the client area, which scrolls to its bottom.
    QTRY_VERIFY(w->verticalScrollBar()->isVisible());
    QCOMPARE(w->verticalScrollBar()->maximum(), strip.bottom() + 1 - w->viewport()->height());

    // INFO again changes nothing: not a toggle, same size.
    pressInfo();
    QVERIFY(label->isVisible());
    QVERIFY(!w->VL4->isVisible());
    QCOMPARE(label->geometry(), strip);

    // Closing keeps text and size for the next time.
    QTest::mouseClick(label, Qt::LeftButton, {}, {10, 10});
    QVERIFY(!label->isVisible());
    QCOMPARE(label->Caption(), kHelpText);
    QCOMPARE(label->geometry(), strip);
    QTRY_VERIFY(!w->verticalScrollBar()->isVisible());
    pressInfo();
    QCOMPARE(label->geometry(), strip);
}

// A click anywhere on the strip, on the text or on the highlight above or below it.
void TestInfoPanel::clickOnTheStripBringsTheListBack_data()
{
    QTest::addColumn<double>("down"); // where, as a share of the strip's height
    QTest::newRow("highlight above the text") << 0.01;
    QTest::newRow("text") << 0.5;
    QTest::newRow("highlight below the text") << 0.99;
}

void TestInfoPanel::clickOnTheStripBringsTheListBack()
{
    QFETCH(double, down);
    TForm1 *w = m_fixture.window();
    const QStringList entries = w->VL4->Items();
    QCOMPARE(entries.size(), 3);
    w->VL4->setCurrentIndex(w->VL4->model()->index(1, 0));
    const QString selected = w->VL4->FileName();
    QCOMPARE(selected, m_fixture.filePath("tone440_10s.wav"));

    pressInfo();
    TLabel *label = w->INFOlabel;
    const QPoint at(label->width() / 2, int(label->height() * down));
    w->ensureVisible(label->x() + at.x(), label->y() + at.y());
    const QPoint inWindow = label->mapTo(w, at);
    QVERIFY(w->rect().contains(inWindow));
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, inWindow);

    QVERIFY(!label->isVisible());
    QVERIFY(w->VL4->isVisible());
    QCOMPARE(w->VL4->Items(), entries);
    QCOMPARE(w->VL4->FileName(), selected);
}

void TestInfoPanel::columnFourWorksWhileTheTextIsShown()
{
    TForm1 *w = m_fixture.window();
    w->VL4->setCurrentIndex(w->VL4->model()->index(1, 0));
    w->VL4MouseDown();
    QVERIFY2(m_fixture.waitForOpens(), "the press's file was still opening");
    QVERIFY(w->MediaPlayer4->isPlaying());

    pressInfo();
    QVERIFY(w->MediaPlayer4->isPlaying());
    QVERIFY(w->Label4->isVisible());
    QCOMPARE(w->Label4->Caption(), QStringLiteral("tone440_10s.wav"));
    QVERIFY(w->Button4->isVisible());
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    QVERIFY(!w->MediaPlayer4->isOpen());
    QCOMPARE(w->Label4->Caption(), QStringLiteral("tone440_10s.wav"));
    QCOMPARE(CurrentFile4, m_fixture.filePath("tone440_10s.wav"));
}

QTEST_MAIN(TestInfoPanel)
#include "tst_infopanel.moc"
