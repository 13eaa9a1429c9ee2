/*
 * Tests how a label sizes itself, paints and reports clicks. Expected sizes are measured with
 * QFontMetrics in the label's own font instead of being written as numbers, so they follow
 * whatever font the machine supplies. Painting is checked on pixels of a grabbed image, and clicks
 * by sending mouse events to a shown window. Captions, fonts and widths are set in a deliberate
 * order, because a wrapped label lays its text out at the width it has when the caption changes.
 */
#include "tlabel.h"

#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

namespace {

// A size in pixels, unlike one in points, does not depend on the screen's resolution.
QFont pixelFont(int pixels)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    return font;
}

// Size of a text laid out on one line, with no "&" processing.
QSize plainSize(const QFontMetrics &metrics, const QString &text)
{
    // Without the mnemonic flag an "&" is measured as an ordinary character, so callers pass the
    // text as it is shown.
    return metrics.size(0, text);
}

// Height of n lines of text in the label's layout.
int linesHeight(const QFontMetrics &metrics, int lines)
{
    // n lines need n - 1 line feeds, and the "x" puts a character on the last one: 3 lines are
    // "\n\nx". The rectangle is far too wide for wrapping to add lines.
    return metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::TextWordWrap,
                                QString(lines - 1, QLatin1Char('\n')) + "x")
        .height();
}

// The first row of the image holding a pixel darker than the fill.
int firstInkRow(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                return y;
    // No ink at all; the caller's check that the row is at least 2 also catches this.
    return -1;
}

QImage rendered(QWidget &widget)
{
    // grab() paints the widget even when it is not shown. RGB32 has no alpha, so pixels compare
    // equal to opaque colours.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestLabel : public QObject
{
    Q_OBJECT

private slots:
    void oneLineTakesTheSizeOfItsText_data()
    {
        QTest::addColumn<QString>("caption");
        // The text whose one-line size the label must take, after "&" processing.
        QTest::addColumn<QString>("shown");
        QTest::newRow("a file name") << "bell.wav" << "bell.wav";
        QTest::newRow("empty: one space") << "" << " ";
        QTest::newRow("& marks the next character") << "&bell.wav" << "bell.wav";
        QTest::newRow("&& shows one &") << "rock && roll.wav" << "rock & roll.wav";
        QTest::newRow("rich text shown as it is") << "<b>x<i>.wav" << "<b>x<i>.wav";
        // The "&" only marks the "a" after it and takes no room, which leaves "aamp;b.wav".
        QTest::newRow("an entity shown as it is") << "a&amp;b.wav" << "aamp;b.wav";
    }

    void oneLineTakesTheSizeOfItsText()
    {
        QFETCH(QString, caption);
        QFETCH(QString, shown);
        QWidget parent;
        TLabel label(&parent);
        label.setFont(pixelFont(13));
        // Makes the label wide first, so that the next caption proves it also shrinks.
        label.setCaption("something else first, much longer than the rest");
        label.setCaption(caption);
        const QFontMetrics metrics(label.font());
        QCOMPARE(label.size(), plainSize(metrics, shown));
    }

    void fontChangeResizes()
    {
        TLabel label;
        label.setFont(pixelFont(11));
        const QSize small = label.size();
        label.setFont(pixelFont(30));
        // Only the font changed since the first measurement, so the new size cannot come from a
        // caption.
        QCOMPARE(label.height(), linesHeight(QFontMetrics(pixelFont(30)), 1));
        QVERIFY(label.width() > small.width());
    }

    void fillsItsAreaBeforeTheText()
    {
        QWidget parent;
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, Qt::red);
        parent.setPalette(palette);
        TLabel label(&parent);
        label.setCaption("bell.wav");
        // With no colour of its own, the label reports and paints its parent's window colour.
        QCOMPARE(label.Color(), QColor(Qt::red));
        QCOMPARE(rendered(label).pixelColor(0, 0), QColor(Qt::red));

        label.setColor(Qt::blue);
        QCOMPARE(rendered(label).pixelColor(0, 0), QColor(Qt::blue));
    }

    void laterLabelsCoverEarlierOnesAndControlsCoverLabels()
    {
        QWidget parent;
        parent.resize(200, 50);
        // Made before the labels on purpose: Qt stacks later siblings on top, so by creation order
        // alone the labels would cover the button.
        auto *button = new QPushButton(&parent);
        button->setGeometry(100, 0, 50, 50);
        auto *first = new TLabel(&parent);
        auto *second = new TLabel(&parent);
        first->setColor(Qt::red);
        second->setColor(Qt::blue);
        first->setCaption("a long name that reaches past the button");
        second->setCaption("x");
        second->move(20, 0);

        const QImage image = rendered(parent);
        QCOMPARE(image.pixelColor(20, 1), QColor(Qt::blue));       // second over first
        // The second label covers x from 20 up to its width + 19, so this pixel lies just past it,
        // where the first shows again.
        QCOMPARE(image.pixelColor(second->width() + 21, 1), QColor(Qt::red));
        // Column 125 is the middle of the button, which spans 100 to 149.
        QVERIFY(image.pixelColor(125, 1) != QColor(Qt::red));        // the button over both
    }

    void wrappedTakesTheSizeOfItsTextAtItsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("lines");
        // Words are never split, so the label grows from 1 to the width of "bbbb".
        QTest::newRow("narrower than any word: a word a line")
            << 1 << "aa bbbb c" << QStringList{"aa", "bbbb", "c"};
        QTest::newRow("fits on one line, and narrows")
            << 500 << "ab cd" << QStringList{"ab cd"};
        // Two carriage returns in a row leave an empty line, which still counts in the height.
        QTest::newRow("carriage returns start lines")
            << 500 << "ab\rab\r\rab" << QStringList{"ab", "ab", "", "ab"};
        QTest::newRow("a word wider than the label sets the width")
            << 40 << "a verylongwordindeed b" << QStringList{"a", "verylongwordindeed", "b"};
    }

    void wrappedTakesTheSizeOfItsTextAtItsWidth()
    {
        QFETCH(int, width);
        QFETCH(QString, caption);
        QFETCH(QStringList, lines);
        TLabel label;
        label.setFont(pixelFont(13));
        label.setWordWrap(true);
        // Set before the caption, which is laid out at this width. The height of 5 is a filler
        // that the layout replaces.
        label.resize(width, 5);
        label.setCaption(caption);

        const QFontMetrics metrics(label.font());
        // The label ends as wide as its longest line, whether that is narrower or wider than the
        // width it was given.
        int widest = 0;
        for (const QString &line : lines)
            widest = std::max(widest, plainSize(metrics, line).width());
        QCOMPARE(label.size(), QSize(widest, linesHeight(metrics, lines.size())));
    }

    void wrappedKeepsItsHeightWhenOnlyTheWidthChanges()
    {
        TLabel label;
        label.setFont(pixelFont(13));
        label.setWordWrap(true);
        QCOMPARE(label.height(), linesHeight(QFontMetrics(label.font()), 1)); // empty: one line

        const QString text = "een twee drie\rvier vijf";
        label.setCaption(text); // one word a line: as narrow as an empty label
        const int fiveLines = linesHeight(QFontMetrics(label.font()), 5);
        QCOMPARE(label.height(), fiveLines);

        // Resizing alone does not lay the text out again: the height stays at five lines although
        // fewer would do at this width.
        label.resize(153, label.height());
        label.setCaption(text); // the same text again changes nothing
        QCOMPARE(label.size(), QSize(153, fiveLines));
        // Showing and hiding must not trigger a new layout either.
        label.show();
        label.hide();
        QCOMPARE(label.size(), QSize(153, fiveLines));

        // The carriage return still splits the text, so "een twee drie" and "vier vijf zes" take
        // one line each.
        label.setCaption(text + " zes"); // a new text is laid out at 153
        QCOMPARE(label.height(), linesHeight(QFontMetrics(label.font()), 2));
    }

    // The text's top lies (label height - text height) / 2 below the label's top, rounded down.
    void wrappedTextIsCentredVertically_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addColumn<int>("offset");
        QTest::newRow("as high as the text") << 0 << 0;
        QTest::newRow("even") << 6 << 3;
        QTest::newRow("odd, rounded down") << 5 << 2;
        // Rounding goes towards minus infinity: -3 / 2 gives -2, where C++ integer division would
        // give -1.
        QTest::newRow("lower than the text, rounded down") << -3 << -2;
    }

    void wrappedTextIsCentredVertically()
    {
        QFETCH(int, extra);
        QFETCH(int, offset);
        TLabel label;
        label.setFont(pixelFont(30));
        // A white fill keeps the background above the darkness limit in firstInkRow(), so only the
        // text counts as ink.
        label.setColor(Qt::white);
        label.setWordWrap(true);
        label.resize(400, 5);
        label.setCaption("X\rX");
        const int top = firstInkRow(rendered(label));
        // Leaves room for the offset of -2; with less, the ink would be cut off at the top and the
        // row could not be compared.
        QVERIFY(top >= 2);

        // The width is kept, so the text can move only because of the height.
        label.resize(label.width(), label.height() + extra);
        QCOMPARE(firstInkRow(rendered(label)), top + offset);
    }

    void clickIsALeftPressReleasedInside_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        // Relative to the label, which stands at (20, 20): (-5, 2) becomes (15, 22) in the window,
        // left of the label.
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<int>("clicks");
        QTest::newRow("left") << Qt::LeftButton << QPoint(2, 2) << 1;
        QTest::newRow("left, released outside") << Qt::LeftButton << QPoint(-5, 2) << 0;
        QTest::newRow("right") << Qt::RightButton << QPoint(2, 2) << 0;
    }

    void clickIsALeftPressReleasedInside()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(QPoint, release);
        QFETCH(int, clicks);
        QWidget window;
        window.resize(200, 100);
        TLabel label(&window);
        label.move(20, 20);
        label.setCaption("KLIK HIER");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy clicked(&label, &TLabel::Click);

        // Sent to the native window so that Qt picks the receiver itself: the label pressed also
        // gets the release, even one outside it. (22, 22) is (2, 2) in the label.
        QTest::mousePress(window.windowHandle(), button, {}, QPoint(22, 22));
        QTest::mouseRelease(window.windowHandle(), button, {}, release + QPoint(20, 20));
        QCOMPARE(clicked.count(), clicks);
    }
};

QTEST_MAIN(TestLabel)
#include "tst_tlabel.moc"
