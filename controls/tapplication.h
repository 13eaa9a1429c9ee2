#pragma once

#include <QApplication>
#include <exception>

// The application object. An exception that leaves an event handler ends up here, in one
// place, shown in the error box, and the event loop goes on. Anything thrown that is not a
// std::exception is shown with a text of its own.
//
// Our controls run their handlers through RunHandler() (below), which hands an error to
// HandleException() before it can unwind through Qt's widget code: that code is built without
// exception support, so an exception passing through it leaks what those frames held. notify()
// catches whatever still gets past, as a last resort.
class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Shows error in the error box of the running TApplication and returns; with no
    // TApplication running, the text goes to the log instead.
    static void HandleException(std::exception_ptr error);

    // The program file's name up to its first full stop, every character after the first in
    // lower case; the caption of the error box.
    QString Title() const;
    // The same rule for any program file's path.
    static QString TitleOf(const QString &programFile);

    // The error's text, with a full stop appended when the text is not empty and its last
    // character sorts after "." (so a text ending in ".", " ", "!" or ")" gets none).
    static QString ErrorText(const std::exception &error);
    static QString ErrorText(const QString &text);

protected:
    // Shows the modal error box: the text (always plain text), the error icon, OK, Title() as
    // caption.
    // Tests override this so that they do not block on a modal loop.
    virtual void ShowException(const QString &text);
};

// Runs an event handler; an error that leaves it goes to the application's error box.
template <typename Handler>
void RunHandler(Handler &&handler)
{
    try {
        handler();
    } catch (...) {
        TApplication::HandleException(std::current_exception());
    }
}
