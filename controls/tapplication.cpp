#include "tapplication.h"

#include <QFileInfo>
#include <QMessageBox>

namespace {

// What the error box says for an error that carries no text of its own.
const char *const kUnknownError = "Onbekende fout";

} // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    // The one place where an error that leaves a handler ends up: show it, go on.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
    }
    return true;
}

void TApplication::HandleException(std::exception_ptr error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        text = ErrorText(e);
    } catch (...) {
        text = ErrorText(QString::fromUtf8(kUnknownError));
    }
    if (auto *application = qobject_cast<TApplication *>(QCoreApplication::instance()))
        application->ShowException(text);
    else
        qCritical("%s", qPrintable(text));
}

QString TApplication::Title() const
{
    QString program = QCoreApplication::applicationFilePath();
    if (program.isEmpty() && !QCoreApplication::arguments().isEmpty())
        program = QCoreApplication::arguments().constFirst();
    return TitleOf(program);
}

QString TApplication::TitleOf(const QString &programFile)
{
    const QString name = QFileInfo(programFile).fileName();
    const QString stem = name.left(name.indexOf(QLatin1Char('.')));
    return stem.left(1) + stem.mid(1).toLower();
}

QString TApplication::ErrorText(const std::exception &error)
{
    return ErrorText(QString::fromUtf8(error.what()));
}

QString TApplication::ErrorText(const QString &text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void TApplication::ShowException(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, Title(), QString(), QMessageBox::Ok,
                    QApplication::activeWindow());
    // The text often holds a file's path: "<b>x.wav" is a name, not markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.exec();
}
