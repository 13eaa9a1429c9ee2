/*
 * Checks how the application object turns an error into the text of its box, how it derives its
 * title, and that an error thrown in a handler arrives at the box once without stopping later
 * events. One application object serves every test: it normally records the texts in a list, which
 * is emptied before each test function or row, and opens the real modal box only while a flag is
 * set. Errors are raised by an object that throws on demand, by calling the handler directly, or
 * by clicks on real controls. The last of these switch off the catch in notify() for a moment, to
 * see that the control caught the error itself.
 */
#include "recordingapplication.h"
#include "tapplication.h"
#include "tfilelistbox.h"
#include "tlabel.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <QtTest>

#include <stdexcept>

namespace {

// The recording application, which can also open the real error box when asked to.
class BoxApplication : public RecordingApplication
{
public:
    using RecordingApplication::RecordingApplication;
    // Off by default, since the real box is modal and would hold up a test that has nothing
    // prepared to close it.
    bool realBox = false;

protected:
    // The choice is made at each call, so a test can switch over for a single error.
    void ShowException(const QString &text) override
    {
        if (realBox)
            TApplication::ShowException(text);
        else
            RecordingApplication::ShowException(text);
    }
};

// The cast is unchecked. It holds because the main macro at the end is given BoxApplication as the
// application's type.
BoxApplication *app() { return static_cast<BoxApplication *>(RecordingApplication::instance()); }

// An object whose handler for posted or sent events fails the way it is told to.
class FailingObject : public QObject
{
public:
    std::function<void()> fail;
    int handled = 0;

protected:
    // Only User events are counted and can fail; the rest go to QObject as usual. The count goes
    // up before the failure, so an event whose handling throws is counted too.
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++handled;
        if (fail)
            fail();
        return true;
    }
};

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before every row. Without it, texts from one row would still be in the list
    // when the next compares it.
    void init() { app()->shown.clear(); }

    // The rows part by character code: a text ending in a character above the full stop (46) gets
    // one, such as the slash (47) or the colon (58). Those at or below it stay as they are, such
    // as the comma (44) or the space (32). An empty text stays empty.
    void errorTextGetsAFullStop_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a letter") << "Kan het bestand niet openen" << "Kan het bestand niet openen.";
        QTest::newRow("a full stop") << "x." << "x.";
        QTest::newRow("an exclamation mark") << "x!" << "x!";
        QTest::newRow("a bracket") << "x)" << "x)";
        QTest::newRow("a space") << "x " << "x ";
        QTest::newRow("a comma, before the full stop") << "x," << "x,";
        QTest::newRow("a digit") << "code 263" << "code 263.";
        QTest::newRow("a colon, after the full stop") << "x:" << "x:.";
        QTest::newRow("a slash") << "/tmp/" << "/tmp/.";
        QTest::newRow("a letter outside ASCII") << "café" << "café.";
        QTest::newRow("empty") << "" << "";
    }

    void errorTextGetsAFullStop()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The text travels as UTF-8 inside the exception, so the row with the é also checks that
        // it is decoded as such.
        QCOMPARE(TApplication::ErrorText(std::runtime_error(text.toStdString())), shown);
    }

    // The title is taken from the part after the last slash, up to its first full stop. The first
    // letter stays as it is and the rest go to lower case: ZIRVEL.EXE gives Zirvel, but zirvel
    // stays zirvel.
    void titleIsTheProgramNameUpToTheFirstFullStop_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/zirvel" << "zirvel";
        QTest::newRow("an extension") << "/opt/ZIRVEL.EXE" << "Zirvel";
        QTest::newRow("several full stops") << "/x/Sound.Board.bin" << "Sound";
        QTest::newRow("mixed case") << "ZirVel" << "Zirvel";
        QTest::newRow("a letter outside ASCII") << "/x/ÄBÇ" << "Äbç";
        QTest::newRow("only an extension") << "/x/.zirvel" << "";
        QTest::newRow("a folder with a full stop") << "/x.y/zirvel" << "zirvel";
    }

    void titleIsTheProgramNameUpToTheFirstFullStop()
    {
        QFETCH(QString, program);
        QFETCH(QString, title);
        QCOMPARE(TApplication::TitleOf(program), title);
    }

    // Depends on the name of the test's executable, so renaming the target means changing this
    // text.
    void titleOfThisProgram() { QCOMPARE(app()->Title(), QStringLiteral("tst_tapplication")); }

    // However the error leaves a handler, it reaches the box once, and the loop goes on.
    void errorsFromHandlersReachTheBox_data()
    {
        QTest::addColumn<bool>("standard");
        QTest::addColumn<bool>("posted");
        QTest::addColumn<QString>("shown");
        QTest::newRow("sent, std::exception") << true << false << "Kan niet openen.";
        QTest::newRow("posted, std::exception") << true << true << "Kan niet openen.";
        QTest::newRow("sent, anything else") << false << false << "Onbekende fout.";
        QTest::newRow("posted, anything else") << false << true << "Onbekende fout.";
    }

    void errorsFromHandlersReachTheBox()
    {
        QFETCH(bool, standard);
        QFETCH(bool, posted);
        QFETCH(QString, shown);

        FailingObject object;
        bool failed = false;
        object.fail = [&] {
            if (failed)
                return;
            failed = true; // only the first event fails
            if (standard)
                throw std::runtime_error("Kan niet openen");
            throw 42;
        };
        if (posted) {
            // Posted events belong to Qt's queue and are deleted by it, hence the new. Both are
            // queued before either is handled, so the second must outlive the failure of the
            // first.
            QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
            QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
            QCoreApplication::processEvents();
        } else {
            // A sent event stays with the sender, so one on the stack can be sent twice.
            QEvent event(QEvent::User);
            QCoreApplication::sendEvent(&object, &event);
            QCoreApplication::sendEvent(&object, &event);
        }
        // Two handled events show that delivery went on after the throw; the single text below
        // shows that the error was reported only once.
        QCOMPARE(object.handled, 2);
        QCOMPARE(app()->shown, QStringList{shown});
    }

    // The real box shows its text as it is: a file's name that looks like markup is no markup.
    void errorBoxShowsPlainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a tag in a name") << "The file \"/tmp/<b>x.wav\" could not be found";
        QTest::newRow("a whole document") << "<html><body><i>x</i></body></html>";
    }

    void errorBoxShowsPlainText()
    {
        QFETCH(QString, text);
        // Guards the test data: a text Qt would not take for markup anyway would prove nothing.
        QVERIFY(Qt::mightBeRichText(text));
        QString format, shown;
        // The box is modal: it is looked at, and closed, from its own event loop.
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // The timer keeps firing every 10 ms, so a tick before the box is open just waits for
            // the next.
            if (!box)
                return;
            // This is the object name Qt gives the text label inside its message box. If no such
            // label is found, the box's own properties are read instead.
            const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            format = QString::number(int(label ? label->textFormat() : box->textFormat()));
            shown = label ? label->text() : box->text();
            box->accept();
        });
        look.start(10);
        app()->realBox = true;
        // Does not return until the timer's function has accepted the box, so the timer has to be
        // running by now.
        TApplication::HandleException(std::make_exception_ptr(std::runtime_error(text.toStdString())));
        app()->realBox = false;
        // The format is kept as a string so that an empty one, left when no box was ever seen,
        // cannot pass for a real format.
        QCOMPARE(format, QString::number(int(Qt::PlainText)));
        QCOMPARE(shown, TApplication::ErrorText(text));
    }

    // Our controls hand a handler's error to the box themselves, before it reaches Qt's frames.
    void errorsFromOurControlsReachTheBox_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("a press on a file list") << "list";
        QTest::newRow("a click on a label") << "label";
    }

    void errorsFromOurControlsReachTheBox()
    {
        QFETCH(QString, control);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The list reads the current folder; in this empty one the press lands on no entry, and
        // must still emit.
        QVERIFY(QDir::setCurrent(folder.path()));
        QWidget window;
        window.resize(200, 200);
        int runs = 0;
        // Fails on the first run only, so the second click below can show that the control still
        // works.
        const auto handler = [&] {
            if (++runs == 1)
                throw std::runtime_error("Het apparaat weigert");
        };
        QWidget *target = nullptr;
        if (control == "list") {
            auto *list = new TFileListBox(&window);
            connect(list, &TFileListBox::MouseDown, this, handler);
            // Mouse events of a scrolling view arrive at its viewport, not at the view itself.
            target = list->viewport();
        } else {
            auto *label = new TLabel(&window);
            label->setCaption("INFO");
            connect(label, &TLabel::Click, this, handler);
            target = label;
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // With no last resort in notify(), an error the control did not hand over would travel
        // on to here.
        app()->catchInNotify = false;
        bool escaped = false;
        try {
            QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(3, 3));
        } catch (...) {
            escaped = true;
        }
        // Put back before the checks, because a failing check returns at once and would leave the
        // catch off for later tests.
        app()->catchInNotify = true;
        QVERIFY2(!escaped, "the error got past the control");
        QCOMPARE(app()->shown, QStringList{"Het apparaat weigert."});
        // The second click runs the handler without an error: two runs, and still one text.
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(runs, 2);
        QCOMPARE(app()->shown.size(), 1);
    }
};

RECORDING_APPLICATION_TEST_MAIN(BoxApplication, TestApplication)

#include "tst_tapplication.moc"
