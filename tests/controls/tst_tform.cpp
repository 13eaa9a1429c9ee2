/*
 * Tests a scrolling form through real widgets: children are placed on client(), the window is
 * shown, and then bars, positions or painted pixels are compared. The bars settle on a later pass
 * of the event loop, so their visibility is checked with retrying macros, and a range is read only
 * after such a check has passed. Each test builds its own form, so nothing carries over between
 * them.
 */
#include "tform.h"

#include <QScrollBar>
#include <QtTest>

namespace {

struct Child
{
    QRect geometry;
    // The default lets a row give just a geometry; a row that hides its control adds true.
    bool hidden = false;
};

} // namespace

// Needed to carry the list in a test data column. The macro specialises a Qt template, so it stays
// outside the namespace.
Q_DECLARE_METATYPE(QList<Child>)

class TestForm : public QObject
{
    Q_OBJECT

private:
    // A shown form with a client area of 300 x 200.
    static void showForm(TForm &form)
    {
        form.resize(300, 200);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }

    // isVisible() is also false while the form itself is not shown, so these answers mean
    // something only after showForm().
    static bool horizontalBar(const TForm &form) { return form.horizontalScrollBar()->isVisible(); }
    static bool verticalBar(const TForm &form) { return form.verticalScrollBar()->isVisible(); }
    // (The scroll area shows and hides its bars on the next pass of the event loop.)

private slots:
    void scrollBarsReachTheFarthestVisibleEdge_data()
    {
        QTest::addColumn<QList<Child>>("children");
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<QSize>("extent"); // farthest right and bottom edge of a visible child

        // An edge is position plus size: 10 + 100 = 110, not QRect::right(), which gives 109.
        QTest::newRow("fits") << QList<Child>{{{10, 10, 100, 100}}} << false << false
                              << QSize(110, 110);
        QTest::newRow("exactly at the edges, no margin")
            << QList<Child>{{{0, 0, 300, 200}}} << false << false << QSize(300, 200);
        // The right edge comes from the second child (250 + 100 = 350), the bottom from the first
        // (10 + 50 = 60).
        QTest::newRow("past the right edge")
            << QList<Child>{{{10, 10, 50, 50}}, {{250, 10, 100, 20}}} << true << false
            << QSize(350, 60);
        QTest::newRow("past the bottom edge")
            << QList<Child>{{{10, 150, 50, 100}}} << false << true << QSize(60, 250);
        QTest::newRow("past both") << QList<Child>{{{0, 0, 400, 300}}} << true << true
                                   << QSize(400, 300);
        QTest::newRow("hidden controls do not count")
            << QList<Child>{{{10, 10, 50, 50}}, {{500, 500, 10, 10}, true}} << false << false
            << QSize(60, 60);
    }

    void scrollBarsReachTheFarthestVisibleEdge()
    {
        QFETCH(QList<Child>, children);
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        QFETCH(QSize, extent);

        TForm form;
        for (const Child &child : children) {
            // The client owns the children, so they are deleted with the form.
            auto *widget = new QWidget(form.client());
            widget->setGeometry(child.geometry);
            widget->setHidden(child.hidden);
        }
        showForm(form);

        QTRY_COMPARE(horizontalBar(form), horizontal);
        QTRY_COMPARE(verticalBar(form), vertical);
        // Read after the bars have settled, because a visible bar takes its thickness from the
        // viewport. With a right edge of 350 in a view 300 wide, the maximum is 50.
        const QSize view = form.viewport()->size();
        if (horizontal)
            QCOMPARE(form.horizontalScrollBar()->maximum(), extent.width() - view.width());
        if (vertical)
            QCOMPARE(form.verticalScrollBar()->maximum(), extent.height() - view.height());
    }

    void rangeFollowsTheControlsAndTheWindow()
    {
        TForm form;
        auto *control = new QWidget(form.client());
        control->setGeometry(10, 10, 100, 100);
        showForm(form);
        QTRY_VERIFY(!horizontalBar(form) && !verticalBar(form));

        control->move(10, 150); // moved: bottom 250
        QTRY_VERIFY(verticalBar(form));
        QCOMPARE(form.verticalScrollBar()->maximum(), 250 - form.viewport()->height());
        control->hide();
        QTRY_VERIFY(!verticalBar(form));
        control->show();
        QTRY_VERIFY(verticalBar(form));
        control->resize(100, 40); // bottom 190
        QTRY_VERIFY(!verticalBar(form));

        // A child added to a visible parent stays hidden until show(), so its right edge at 360
        // does not count yet.
        auto *late = new QWidget(form.client()); // added to a shown form, then shown
        late->setGeometry(350, 0, 10, 10);
        QTRY_VERIFY(!horizontalBar(form));
        late->show();
        QTRY_VERIFY(horizontalBar(form));
        delete late;
        QTRY_VERIFY(!horizontalBar(form));

        form.resize(100, 100); // the window shrinks: bars, the control stays put
        QTRY_VERIFY(horizontalBar(form) && verticalBar(form));
        // The geometry is relative to the client, so neither the resize nor the bars may alter it.
        QCOMPARE(control->geometry(), QRect(10, 150, 100, 40));
        form.resize(300, 200);
        QTRY_VERIFY(!horizontalBar(form) && !verticalBar(form));
        QCOMPARE(control->geometry(), QRect(10, 150, 100, 40));
    }

    void anArrowStepScrollsEightPixels()
    {
        // The child overflows both ways, giving both bars a range to step in.
        TForm form;
        (new QWidget(form.client()))->setGeometry(0, 0, 500, 500);
        showForm(form);
        for (QScrollBar *bar : {form.horizontalScrollBar(), form.verticalScrollBar()}) {
            QCOMPARE(bar->singleStep(), TForm::kScrollStep);
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        }
        // The client moves against the bars. The literal 8 pins the distance, which a comparison
        // with kScrollStep alone would not.
        QCOMPARE(form.client()->pos(), QPoint(-8, -8));
    }

    void frameGeometryIsTheOuterFrame()
    {
        TForm form;
        form.setFrameGeometry(4, 4, 666, 500);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Retried because the frame's size and place are known only once the window system has
        // framed the window.
        QTRY_COMPARE(form.frameGeometry(), QRect(4, 4, 666, 500));
    }

    void backgroundIsTheButtonFace()
    {
        TForm form;
        const QColor face = form.palette().color(QPalette::Button);
        showForm(form);
        const QImage image = form.grab().toImage();
        // The middle of the 300 x 200 form, where no child covers the background.
        QCOMPARE(image.pixelColor(150, 100), face);
    }
};

QTEST_MAIN(TestForm)
#include "tst_tform.moc"
